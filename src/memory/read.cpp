// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the chip's memories into the image, and listing them as dumps.
// A read instruction's answer arrives in r4 of the same exchange.
#include "parisp.h"

#include <cstdio>

namespace {

// Flash word addresses above 16 bits take their block from Load Extended
// Address Byte.
uint16_t read_flash_word(uint32_t a) {
    const memory_desc* m = memory_of(FLASH_MEM);
    select_flash_block(a);
    if (debug_mode)
        printf("%4.4x : ", a);
    send_instruction(m->read_cmd[1], (a >> 8) & 0xFF, a & 0xFF, 0x00);
    if (debug_mode)
        printf("%2.2x ", r4);
    uint16_t word = static_cast<uint16_t>(r4 << 8);
    send_instruction(m->read_cmd[0], (a >> 8) & 0xFF, a & 0xFF, 0x00);
    if (debug_mode)
        printf("%2.2x\n", r4);
    return word | r4;
}

uint8_t read_eeprom_byte(uint32_t a) {
    if (debug_mode)
        printf("%4.4x : ", a);
    send_instruction(memory_of(EEPROM_MEM)->read_cmd[0], a >> 8, a & 0xFF, 0x00);
    if (debug_mode)
        printf("%2.2x ", r4);
    return r4;
}

} // namespace

uint16_t read_memory_cell(int kind, uint32_t address) {
    return kind == FLASH_MEM ? read_flash_word(address) : read_eeprom_byte(address);
}

void read_memory_range(int kind, uint32_t lo, uint32_t hi, mem_buffer* image) {
    image->lo = lo;
    image->hi = hi;
    for (uint32_t a = lo; a <= hi; a++)
        image->cells[a] = read_memory_cell(kind, a);
}

void read_flash_range(uint32_t lo, uint32_t hi) {
    read_memory_range(FLASH_MEM, lo, hi, &shared_image);
}

void read_eeprom_range(uint32_t lo, uint32_t hi) {
    read_memory_range(EEPROM_MEM, lo, hi, &shared_image);
}

// Lines start at lo, not at a multiple of 8, each with up to 8 words.
void list_flash(uint32_t lo, uint32_t hi) {
    for (uint32_t a = lo; a <= hi; a++)
        mem_image[a] = read_flash_word(a);
    uint32_t n = 0;
    for (uint32_t a = lo; a <= hi; a++, n++) {
        if (n % 8 == 0)
            printf("\n%4.4x :", a);
        printf(" %04x", mem_image[a]);
    }
    printf("\n");
}

void list_eeprom(uint32_t lo, uint32_t hi) {
    const int read_cmd = memory_of(EEPROM_MEM)->read_cmd[0];
    uint32_t n = 0;
    for (uint32_t a = lo; a <= hi; a++, n++) {
        send_instruction(read_cmd, a >> 8, a & 0xFF, 0x00);
        if (n % 16 == 0)
            printf("\n%3.3x :", a);
        printf(" %02x", r4);
    }
    printf("\n");
}
