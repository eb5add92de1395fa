// SPDX-License-Identifier: GPL-3.0-or-later
/* The example program: a LED blinks a pattern that is kept in EEPROM, so the
 * pattern can be changed with parisp (-ae, or -le with another EEPROM file)
 * without building the program again.
 *
 * Chip: AT90S8515 with a 4 MHz crystal. Wiring: PB0 (pin 1 of the DIP-40
 * package) through a 330 ohm resistor to the LED's anode, its cathode to
 * ground, so the LED is lit while PB0 is high.
 *
 * EEPROM (5 bytes, one struct so that their addresses are fixed): at 0 the
 * length of a step in ms, at 1 to 4 the pattern bytes, shown in turn, each
 * from its lowest bit, a 1 lighting the LED for one step.
 */
#define F_CPU 4000000UL
#include <avr/eeprom.h>
#include <avr/io.h>
#include <stdint.h>
#include <util/delay.h>

struct settings {
    uint8_t step_ms;
    uint8_t pattern[4];
};

struct settings EEMEM settings = {100, {0x55, 0x0f, 0x33, 0xff}};

int main(void) {
    DDRB = 1 << PB0;
    for (;;) {
        /* Read again on every round: a change shows without a reset. */
        uint8_t ms = eeprom_read_byte(&settings.step_ms);
        for (uint8_t i = 0; i < sizeof settings.pattern; i++) {
            uint8_t bits = eeprom_read_byte(&settings.pattern[i]);
            for (uint8_t b = 0; b < 8; b++) {
                PORTB = (bits >> b) & 1;
                for (uint8_t t = 0; t < ms; t++)
                    _delay_ms(1); /* a constant delay: _delay_ms needs one */
            }
        }
    }
}
