// SPDX-License-Identifier: GPL-3.0-or-later
// Memory images: one entry per address of a chip's program memory or EEPROM,
// the memory and byte kinds, and what the routines know of each memory of
// the part in use.
#pragma once

#include "part.h"

#include <cstddef>
#include <cstdint>

constexpr int IMAGE_SIZE = PART_FLASH_WORDS_MAX; // entries: the words of the largest part
constexpr uint16_t FLASH_TOP = 4095; // the default part's highest program memory word address
constexpr uint16_t EEPROM_TOP = 511; // the default part's highest EEPROM byte address

// A memory image: one entry per address (a flash word, or an EEPROM byte in
// the low 8 bits), which entries the last load gave, and the inclusive range
// that the last load or read covered. A session has one image shared by its
// loads, reads and saves; a verify reads its file into an image of its own.
struct mem_buffer {
    uint16_t cells[IMAGE_SIZE];
    uint8_t given[IMAGE_SIZE]; // 1: a record of the last load set this entry
    uint32_t lo, hi;           // RANGE_NONE both: no range
};
// lo and hi of an image that no record reached; messages show it as -1.
constexpr uint32_t RANGE_NONE = 0xFFFFFFFF;
// An address of a range as the messages show it.
inline long range_shown(uint32_t address) {
    return address == RANGE_NONE ? -1 : static_cast<long>(address);
}

// Memory kinds and byte kinds.
constexpr int FLASH_MEM = 100;
constexpr int EEPROM_MEM = 101;
// The bytes a file gives for a fuse, the lock byte, the signature or the
// calibration bytes: read as EEPROM is, a byte an entry, wherever the part's
// memories end, so that a file of the wrong size is counted, not cut.
constexpr int BYTES_MEM = 120;
constexpr int FLASH_LOW = 1;
constexpr int FLASH_HIGH = 2;
constexpr int EEPROM_BYTE = 3;

// A memory as the file routines see it: what its records look like and
// where it ends. Built from the part (geometry_of, files.h), so that the
// readers and writers need nothing of a session.
struct memory_geometry {
    int kind;              // FLASH_MEM, EEPROM_MEM or BYTES_MEM
    const char* file_name; // "Program memory " or "EEPROM " before "file ... written"
    uint32_t top;          // highest address
    uint16_t cell_max;     // largest value a cell holds: 0xFFFF a word, 0xFF a byte
    const char* record;    // the record as written: "%6.6x:%4.4x\n"
    size_t record_length;  // characters of a record without its line end
    int hi_width;          // hex digits of the address field read as its high part
};

// What the routines need to know of a memory kind on the part in use: its
// geometry, its name in messages, and the instructions that read and write
// it.
struct memory_desc : memory_geometry {
    const char* name;      // "Flash" or "EEPROM"
    uint16_t address_mask; // bits of the address above its low byte the memory decodes
    uint8_t read_cmd[2];   // low byte, high byte (EEPROM: one byte)
    uint8_t write_cmd[2];  // on a page-mode part's flash: Load Program Memory Page
};

// The image a session starts with: every entry erased (0xFFFF) and none
// given, the range 0 to 0.
inline mem_buffer fresh_image() {
    mem_buffer image;
    for (int a = 0; a < IMAGE_SIZE; a++) {
        image.cells[a] = 0xFFFF;
        image.given[a] = 0;
    }
    image.lo = image.hi = 0;
    return image;
}
void erase_image(mem_buffer* image); // every entry 0xFFFF and unmarked, no range
// Sets the entry at, marks it given and widens the range to include it.
void give_entry(mem_buffer* image, uint32_t at, uint16_t value);
