// SPDX-License-Identifier: GPL-3.0-or-later
// Putting the bytes of a byte-addressed file (Intel HEX, ELF, raw binary)
// into a memory image of words or bytes, with the limit of the memory and
// a check that no byte is given two different values.
#include "files.h"

#include <cstdio>

void begin_byte_image(const memory_geometry& g, const message_channel& c, byte_image* bytes,
                      mem_buffer* image) {
    bytes->channel = &c;
    bytes->kind = g.kind;
    bytes->image = image;
    bytes->last = g.kind == FLASH_MEM ? 2u * g.top + 1 : g.top;
    for (uint8_t& h : bytes->halves)
        h = 0;
    erase_image(image);
}

bool place_byte(byte_image* bytes, uint64_t address, uint8_t value, const char* where) {
    const message_channel& c = *bytes->channel;
    bool flash = bytes->kind == FLASH_MEM;
    bool eeprom = bytes->kind == EEPROM_MEM;
    uint64_t at_byte = eeprom && address >= EEPROM_SPACE ? address - EEPROM_SPACE : address;
    if (at_byte > bytes->last) {
        say_err(c, "Data beyond the memory %s: byte address 0x%llx (%s ends at 0x%x)\n", where,
                static_cast<unsigned long long>(address),
                flash    ? "program memory"
                : eeprom ? "EEPROM"
                         : "a file of byte values",
                static_cast<unsigned>(bytes->last));
        return false;
    }
    uint32_t at = static_cast<uint32_t>(flash ? at_byte / 2 : at_byte);
    int shift = flash && (at_byte & 1) ? 8 : 0;
    uint8_t half = shift ? 2 : 1;
    uint16_t cell = bytes->image->cells[at];
    uint8_t earlier = static_cast<uint8_t>(cell >> shift);
    if (bytes->halves[at] & half) {
        if (earlier == value)
            return true;
        say_err(c, "Conflicting data %s: byte address 0x%llx was given 0x%02x before, now 0x%02x\n",
                where, static_cast<unsigned long long>(address), earlier, value);
        return false;
    }
    bytes->halves[at] |= half;
    give_entry(bytes->image, at,
               flash ? static_cast<uint16_t>((cell & ~(0xFF << shift)) | (value << shift)) : value);
    return true;
}
