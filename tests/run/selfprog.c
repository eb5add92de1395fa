// SPDX-License-Identifier: GPL-3.0-or-later
/* Writes its own flash: from the boot section (which the link puts at byte
 * address 0x7000), the page at byte address 0x1000 gets the words 0x1234,
 * 0x1236, ... Then runs on doing nothing. */
#include <avr/boot.h>
#include <avr/io.h>
#include <stdint.h>

__attribute__((section(".boot"), noinline)) static void write_page(void) {
    boot_page_erase(0x1000);
    boot_spm_busy_wait();
    for (uint16_t i = 0; i < SPM_PAGESIZE; i += 2)
        boot_page_fill(0x1000 + i, 0x1234 + i);
    boot_page_write(0x1000);
    boot_spm_busy_wait();
    boot_rww_enable();
}

int main(void) {
    write_page();
    for (;;) {
    }
}
