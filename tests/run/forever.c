// SPDX-License-Identifier: GPL-3.0-or-later
/* Never ends: busy in a loop, or (ASLEEP) asleep with interrupts on and
 * nothing to wake it. A pin shows that it started. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

int main(void) {
    DDRB = 1 << PB0;
#ifdef ASLEEP
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sei();
    for (;;)
        sleep_mode();
#else
    for (;;) {
    }
#endif
}
