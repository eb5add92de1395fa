// SPDX-License-Identifier: GPL-3.0-or-later
// The part table: the facts of every chip this cable programs (device
// codes, memory sizes, flash page, the data sheets' write and erase waits,
// Poll RDY/BSY, lock and fuse layout), one row per chip, shared by the
// program and the simulated board. The board keeps only what a simulated
// chip needs beyond these facts in a table of its own, keyed by the same rows.
#pragma once

#include <cstdint>

// How a part takes its lock bits: the classic parts a mode in adr_hi of
// Write Lock Bits, the parts with fuses a lock byte in data.
enum lock_style { LOCK_MODE = 0, LOCK_BYTE = 1 };
enum fuse_byte { FUSE_LOW = 0, FUSE_HIGH = 1, FUSE_EXTENDED = 2, FUSE_BYTES = 3 };

// A bit of a fuse byte: its byte and its mask (0: the part has no such bit).
struct fuse_bit {
    int byte;
    uint8_t mask;
};

// The fuse bytes of a family of parts: which bits each byte has, and where
// the bits sit that decide whether the chip still answers this cable. Four
// AT90S parts have one fuse bit the cable reaches (FSTRT or RCEN, bit 0 of
// one byte, read with the lock bits and SPIEN); the ATtiny and ATmega parts
// have two or three whole bytes.
struct fuse_layout {
    int bytes;                  // 1 (low), 2 (and high) or 3 (and extended)
    bool classic = false;       // the AT90S fuse bit: read by 0x58, written by AC BE / AC BF
    uint8_t valid[FUSE_BYTES];  // bits each byte has; the others are written 1
    fuse_bit spien;             // serial programming enable: must stay programmed (0)
    fuse_bit rstdisbl = {0, 0}; // external reset disable: must stay unprogrammed (1)
    fuse_bit dwen = {0, 0};     // debugWIRE enable: must stay unprogrammed (1)
    fuse_bit clock = {0, 0x0F}; // the clock source: CKSEL3..0, or RCEN
    fuse_bit eesave = {0, 0};   // programmed (0): Chip Erase keeps the EEPROM
};

// One chip the cable programs. Times are the data sheets' microseconds,
// minimums to wait. Chips that differ only in name (an A or PA revision with
// the codes and memories of its elder) share a row: the first name is the
// row's, the others are in also.
struct part_desc {
    const char* name;
    const char* also;     // other names of the same chip, space separated; nullptr: none
    uint8_t codes[3];     // device codes (signature bytes)
    uint32_t flash_words; // program memory
    uint16_t eeprom_bytes;
    uint16_t page_words;      // 0: flash written byte by byte
    uint32_t flash_write_us;  // a byte, or a page
    uint32_t eeprom_write_us; // a byte
    uint32_t erase_us;        // Chip Erase
    uint32_t lock_write_us;   // lock bits and fuse bytes
    bool ready_poll;          // answers Poll RDY/BSY (0xF0)
    lock_style lock;
    uint8_t lock_bits = 0;              // LOCK_BYTE: the bits the lock byte has
    const fuse_layout* fuses = nullptr; // nullptr: no fuse bytes this cable reaches
};
extern const part_desc part_table[];
extern const int part_count;
extern const part_desc* const default_part; // at90s8515, the chip of the program's first days
// The row of a name (its own or one in also), in any case; nullptr when none has it.
const part_desc* find_part(const char* name);
const part_desc* part_with_codes(const uint8_t codes[3]);
// The largest program memory and EEPROM of any row.
constexpr uint32_t PART_FLASH_WORDS_MAX = 131072;
constexpr uint32_t PART_EEPROM_BYTES_MAX = 8192;
constexpr int PART_PAGE_WORDS_MAX = 128;

// AVRs that take no serial programming through this cable, with the
// interface they take instead ("TPI", "PDI" or "UPDI"). A name ending in '*'
// stands for every name it begins.
struct foreign_part {
    const char* name;
    const char* interface;
};
extern const foreign_part foreign_parts[];
extern const int foreign_part_count;
// The interface of an AVR this cable cannot program, in any case; nullptr
// for any other name.
const char* foreign_interface(const char* name);
