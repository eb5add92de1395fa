// SPDX-License-Identifier: GPL-3.0-or-later
// The memory runner: every operation on a memory of the chip (load and
// burn, write and verify, read to a file, verify, list, alter) for program
// memory, EEPROM, the fuse bytes and the lock byte, as one request of
// (memory, operation, file, format). The command-line options and the menu
// commands are rows that fill in a request; the runner reports through the
// session's channel and returns a status.
#pragma once

#include "files.h"
#include "image.h"

#include <cstdint>

struct isp_session;

// The memories besides FLASH_MEM and EEPROM_MEM (image.h). MEMORY_FUSES
// stands for every fuse byte and the lock byte at once (a listing).
constexpr int MEMORY_LFUSE = 110;
constexpr int MEMORY_HFUSE = 111;
constexpr int MEMORY_EFUSE = 112;
constexpr int MEMORY_LOCK = 113;
constexpr int MEMORY_FUSES = 114;

enum memory_operation {
    OP_LOAD,   // load the file and burn what it gives (no verify); on lock: write it
    OP_WRITE,  // load the file, burn what it gives, then verify it (a fuse: read back)
    OP_READ,   // read the memory into the file
    OP_VERIFY, // compare the memory with the file
    OP_LIST,   // show the memory on standard output
    OP_ALTER,  // write one cell
};

// A format beyond image_format (files.h): the file field is the byte itself
// (fuses and lock); on a read it is the file that gets a line "0xNN".
constexpr int FORMAT_IMMEDIATE = 10;

struct memory_request {
    int memory; // FLASH_MEM, EEPROM_MEM or MEMORY_*
    memory_operation op;
    const char* file = nullptr;     // the file, or the value's text for FORMAT_IMMEDIATE
    int format = FORMAT_BY_CONTENT; // a read: FORMAT_BY_CONTENT picks by the file's extension
    uint32_t lo = RANGE_NONE;       // OP_READ, OP_LIST: the range; RANGE_NONE: the whole memory
    uint32_t hi = RANGE_NONE;
    uint32_t address = 0, value = 0; // OP_ALTER; a fuse or lock write's byte (FORMAT_IMMEDIATE)
    bool keep_in_image = false;      // OP_ALTER: the session's image takes the value too
    bool confirmed = false; // a fuse write: the caller has confirmed the codes and the value
};

// Carries out the request: 1 when it was done, 0 when it failed (after the
// messages), -1 when the chip could not be put into programming mode. A
// file to load or a value to check is taken before the chip is woken, so
// that a bad file leaves a chip that was not yet in use untouched.
int run_memory_request(isp_session& s, const memory_request& r);

// The memory a name stands for ("flash", "eeprom", "lfuse", "hfuse",
// "efuse", "lock"); -1 for any other name.
int memory_named(const char* name);
const char* memory_name(int memory);
// The format a file would be written in when none is named: Intel HEX for
// .hex and .ihx, raw binary for .bin and .raw, the text image for any other.
int format_by_extension(const char* path);
// A byte as the immediate format and the fuse files give it: a number in
// C notation (0x.., 0.., decimal) from 0 to 255 and nothing after it but
// white space. 1, or 0 when text is none.
int parse_byte_value(const char* text, uint8_t* value);

// Writes a byte string as the file path, whole (see file_save): 1, or 0
// after the message. Refuses the board file of the run.
int write_bytes_file(const isp_session& s, const char* path, const char* bytes, size_t size);
// An image in one format (FORMAT_TEXT: the range lo..hi as records; Intel
// HEX and raw binary: the entries it gives), then the "file ... written"
// line of a save.
int write_image_file(const isp_session& s, int kind, const char* path, int format,
                     const mem_buffer* image);

// The lock byte as the page-mode parts have it (lock bit 1 in bit 0, lock
// bit 2 in bit 1; 0 programmed), written to the part in use whatever its
// style; read back where the part lets it be read.
void write_lock_byte(isp_session& s, uint8_t value);
// 1 when the part in use shows its lock bits to a read; else 0 after saying so.
int lock_readable(const isp_session& s);
uint8_t read_lock_value(isp_session& s); // in the page-mode parts' layout
