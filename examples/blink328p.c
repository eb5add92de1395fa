// SPDX-License-Identifier: GPL-3.0-or-later
/* A LED on PB5 blinks once a second: half a second on, half a second off.
 * Timer 1 counts the half second and raises an interrupt that toggles the
 * pin; in between the CPU sleeps, as a battery-powered program would.
 *
 * Chip: ATmega328P with a 16 MHz crystal (its low fuse byte set for the
 * crystal, or clock-khz 16000 on a simulated board). Wiring: PB5 (pin 19 of
 * the DIP-28 package) through a 330 ohm resistor to the LED's anode, its
 * cathode to ground.
 */
#define F_CPU 16000000UL
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

ISR(TIMER1_COMPA_vect) {
    PINB = 1 << PB5; /* writing a 1 to PINB toggles the pin */
}

int main(void) {
    DDRB = 1 << PB5;
    OCR1A = F_CPU / 256 / 2 - 1;           /* half a second in steps of 256 cycles */
    TCCR1B = (1 << WGM12) | (1 << CS12);  /* count up to OCR1A (CTC), clock / 256 */
    TIMSK1 = 1 << OCIE1A;
    set_sleep_mode(SLEEP_MODE_IDLE);       /* the timer runs on while the CPU sleeps */
    sei();
    for (;;)
        sleep_mode();
}
