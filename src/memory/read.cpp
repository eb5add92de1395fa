// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the chip's memories into the image, and listing them as dumps.
// A read instruction's answer arrives in s.r4 of the same exchange.
#include "chip_memory.h"

#include <cstdio>

namespace {

// Flash word addresses above 16 bits take their block from Load Extended
// Address Byte.
uint16_t read_flash_word(isp_session& s, uint32_t a) {
    const memory_desc* m = memory_of(s, FLASH_MEM);
    select_flash_block(s, a);
    if (s.debug)
        say_out(s, "%4.4x : ", a);
    send_instruction(s, m->read_cmd[1], (a >> 8) & 0xFF, a & 0xFF, 0x00);
    if (s.debug)
        say_out(s, "%2.2x ", s.r4);
    uint16_t word = static_cast<uint16_t>(s.r4 << 8);
    send_instruction(s, m->read_cmd[0], (a >> 8) & 0xFF, a & 0xFF, 0x00);
    if (s.debug)
        say_out(s, "%2.2x\n", s.r4);
    return word | s.r4;
}

uint8_t read_eeprom_byte(isp_session& s, uint32_t a) {
    if (s.debug)
        say_out(s, "%4.4x : ", a);
    send_instruction(s, memory_of(s, EEPROM_MEM)->read_cmd[0], a >> 8, a & 0xFF, 0x00);
    if (s.debug)
        say_out(s, "%2.2x ", s.r4);
    return s.r4;
}

} // namespace

uint16_t read_memory_cell(isp_session& s, int kind, uint32_t address) {
    return kind == FLASH_MEM ? read_flash_word(s, address) : read_eeprom_byte(s, address);
}

void read_memory_range(isp_session& s, int kind, uint32_t lo, uint32_t hi, mem_buffer* image) {
    image->lo = lo;
    image->hi = hi;
    for (uint32_t a = lo; a <= hi; a++)
        image->cells[a] = read_memory_cell(s, kind, a);
}

void read_flash_range(isp_session& s, uint32_t lo, uint32_t hi) {
    read_memory_range(s, FLASH_MEM, lo, hi, &s.image);
}

void read_eeprom_range(isp_session& s, uint32_t lo, uint32_t hi) {
    read_memory_range(s, EEPROM_MEM, lo, hi, &s.image);
}

// Lines start at lo, not at a multiple of 8, each with up to 8 words.
void list_flash(isp_session& s, uint32_t lo, uint32_t hi) {
    for (uint32_t a = lo; a <= hi; a++)
        s.image.cells[a] = read_flash_word(s, a);
    uint32_t n = 0;
    for (uint32_t a = lo; a <= hi; a++, n++) {
        if (n % 8 == 0)
            say_out(s, "\n%4.4x :", a);
        say_out(s, " %04x", s.image.cells[a]);
    }
    say_out(s, "\n");
}

void list_eeprom(isp_session& s, uint32_t lo, uint32_t hi) {
    const int read_cmd = memory_of(s, EEPROM_MEM)->read_cmd[0];
    uint32_t n = 0;
    for (uint32_t a = lo; a <= hi; a++, n++) {
        send_instruction(s, read_cmd, a >> 8, a & 0xFF, 0x00);
        if (n % 16 == 0)
            say_out(s, "\n%3.3x :", a);
        say_out(s, " %02x", s.r4);
    }
    say_out(s, "\n");
}
