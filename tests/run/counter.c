// SPDX-License-Identifier: GPL-3.0-or-later
/* Counts its resets in EEPROM byte 0 (erased, 0xff, counts as none), then
 * runs on doing nothing. */
#include <avr/eeprom.h>
#include <stdint.h>

int main(void) {
    uint8_t count = eeprom_read_byte((uint8_t*)0);
    eeprom_write_byte((uint8_t*)0, count == 0xFF ? 1 : count + 1);
    for (;;) {
    }
}
