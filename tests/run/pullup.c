// SPDX-License-Identifier: GPL-3.0-or-later
/* PB5 an output, driven low; PB0 an input with its pull-up on; the other
 * pins inputs, floating. Then it runs on doing nothing. */
#include <avr/io.h>

int main(void) {
    DDRB = 0x20;
    PORTB = 0x01;
    for (;;) {
    }
}
