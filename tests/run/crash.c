// SPDX-License-Identifier: GPL-3.0-or-later
/* Writes 0x5a to EEPROM byte 0, then ends badly from the function "stop",
 * which the link puts at byte address 0x1000: JUMP jumps to word 0x4000,
 * past the end of the flash of 16384 words; otherwise it sleeps with
 * interrupts off (the SLEEP instruction at 0x1002), which nothing can end. */
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/sleep.h>

__attribute__((section(".stop"), noinline, noreturn)) static void stop(void) {
#ifdef JUMP
    __asm__ volatile("ijmp" : : "z"(0x4000));
#else
    __asm__ volatile("cli\n\tsleep");
#endif
    __builtin_unreachable();
}

int main(void) {
    eeprom_write_byte((uint8_t*)0, 0x5A);
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sleep_enable();
    stop();
}
