// SPDX-License-Identifier: GPL-3.0-or-later
// The part table: the facts of every chip this cable programs (device
// codes, memory sizes, flash page, the data sheets' write and erase waits,
// Poll RDY/BSY, lock and fuse layout, I/O ports, what its clock fuses
// select), one row per chip, shared by the program and the simulated board.
// The board keeps only what a simulated chip needs beyond these facts in a
// table of its own, keyed by the same rows.
#pragma once

#include <cstddef>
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

// What the clock select bits (CKSEL) of a part's low fuse byte mean, so far
// as they name a frequency: that of one of the chip's own oscillators. A
// crystal's or an external clock's frequency is the board's business.
enum clock_fuses {
    CLOCK_UNGIVEN,  // not given here: the fuses name no frequency the board takes
    CLOCK_MEGA8,    // CKSEL 1 to 4: the calibrated RC oscillator at 1, 2, 4 or 8 MHz
    CLOCK_MEGA48,   // CKSEL 2: RC 8 MHz, 3: 128 kHz; CKDIV8 (bit 7) programmed: / 8
    CLOCK_TINY2313, // CKSEL 4: RC 8 MHz, 2: RC 4 MHz, 6: 128 kHz; CKDIV8 as above
    CLOCK_TINY24,   // CKSEL 2: RC 8 MHz, 4: 128 kHz; CKDIV8 as above
    CLOCK_TINY25,   // as CLOCK_TINY24, and CKSEL 1: the PLL's 16 MHz
    CLOCK_TINY13,   // CKSEL 1: RC 4.8 MHz, 2: RC 9.6 MHz, 3: 128 kHz; CKDIV8 (bit 4) as above
};

// The I/O ports of a part: the pins each port has (bit n: pin n), 0 for a
// port it lacks. AVRs name their ports A to L, without I.
struct part_ports {
    uint8_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, j = 0, k = 0, l = 0;
};
constexpr char PART_PORT_NAMES[] = "ABCDEFGHJKL";
constexpr int PART_PORTS = sizeof PART_PORT_NAMES - 1;
// The pins of the port PART_PORT_NAMES[index].
uint8_t part_port_pins(const part_ports& ports, int index);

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
    part_ports ports = {};              // as avr-libc's header gives them (a test holds them)
    clock_fuses clock = CLOCK_UNGIVEN;
};
extern const part_desc part_table[];
extern const int part_count;
extern const part_desc* const default_part; // at90s8515, the chip of the program's first days
// The row of a name (its own or one in also) or of its short id (below), in
// any case; nullptr when none has it.
const part_desc* find_part(const char* name);
// The short id of a name, as users of other AVR programmers type it: an
// ATmega's name with "m" for "atmega" (m328p), an ATtiny's with "t" for
// "attiny" (t85), an AT90S's digits alone (8515), in lower case. 0 for the
// names of the other families (at90usb82), which have none, or when it does
// not fit.
int part_short_id(const char* name, char* id, size_t size);
// Room for any name of the table, or its short id, and its end.
constexpr size_t PART_NAME_SIZE = 32;
const part_desc* part_with_codes(const uint8_t codes[3]);
// How many factory calibration bytes of the part's internal RC oscillator
// Read Calibration Byte (0x38 0x00 b 0x00) gives, b counting from 0: 1, 2
// or 4 on the page-mode parts, 0 on the AT90S parts, which lack the
// instruction.
int calibration_bytes(const part_desc* part);
constexpr int PART_CALIBRATION_BYTES_MAX = 4;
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
