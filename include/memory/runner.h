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
#include <memory>
#include <vector>

struct isp_session;

// The memories besides FLASH_MEM and EEPROM_MEM (image.h). MEMORY_FUSES
// stands for every fuse byte and the lock byte at once (a listing). The
// signature and the calibration bytes are read only.
constexpr int MEMORY_LFUSE = 110;
constexpr int MEMORY_HFUSE = 111;
constexpr int MEMORY_EFUSE = 112;
constexpr int MEMORY_LOCK = 113;
constexpr int MEMORY_FUSES = 114;
constexpr int MEMORY_SIGNATURE = 115;
constexpr int MEMORY_CALIBRATION = 116;

enum memory_operation {
    OP_LOAD,   // load the file and burn what it gives (no verify); on lock: write it
    OP_WRITE,  // load the file, burn what it gives, then verify it (a fuse: read back)
    OP_READ,   // read the memory into the file
    OP_VERIFY, // compare the memory with the file
    OP_LIST,   // show the memory on standard output
    OP_ALTER,  // write one cell
};

// What a write or a verify takes from its file (or its list of values):
// program memory and EEPROM an image of the entries it gives, the other
// memories their bytes.
struct memory_input {
    std::unique_ptr<mem_buffer> image;
    std::vector<uint8_t> bytes;
};

struct memory_request {
    int memory; // FLASH_MEM, EEPROM_MEM or MEMORY_*
    memory_operation op;
    // The file, or the values' text for image_format::immediate; with stream, the
    // name that stands for the stream in messages.
    const char* file = nullptr;
    image_format format = image_format::unnamed; // unnamed: by the file's name, else its content
    int stream = -1;          // >= 0: the file is this descriptor (standard input or output)
    uint32_t lo = RANGE_NONE; // OP_READ, OP_LIST: the range; RANGE_NONE: the whole memory
    uint32_t hi = RANGE_NONE;
    uint32_t address = 0, value = 0; // OP_ALTER; a fuse or lock write's byte (immediate)
    bool keep_in_image = false;      // OP_ALTER: the session's image takes the value too
    bool confirmed = false; // a fuse write: the caller has confirmed the codes and the value
    // A write or verify: what its file gives, taken beforehand (nullptr: the
    // runner takes it itself), or the file's bytes, read beforehand and
    // taken now against the part in use.
    const memory_input* input = nullptr;
    const std::vector<unsigned char>* content = nullptr;
};

// Carries out the request: 1 when it was done, 0 when it failed (after the
// messages), -1 when the chip could not be put into programming mode. A
// file to load or a value to check is taken before the chip is woken, so
// that a bad file leaves a chip that was not yet in use untouched.
int run_memory_request(isp_session& s, const memory_request& r);

// Takes what a write or verify of r writes or compares: its file (or
// stream) read whole, or its list of values, checked against the part in
// use (addresses within the memory; a fuse, the lock byte, the signature
// and the calibration bytes exactly as many bytes as they have, from
// address 0). 1, or 0 after the message.
int take_memory_input(const isp_session& s, const memory_request& r, memory_input* in);

// The memory a name stands for ("flash", "eeprom", "lfuse", "hfuse",
// "efuse", "lock", "signature", "calibration"); -1 for any other name.
int memory_named(const char* name);
const char* memory_name(int memory);
// The memories of one byte or a few, read and written whole: the fuses, the
// lock byte, the signature and the calibration bytes.
bool is_byte_memory(int memory);
bool is_read_only(int memory); // the signature and the calibration bytes
// The bytes such a memory has on the part in use; 0 where it has none.
int byte_memory_size(const isp_session& s, int memory);
// A byte as the immediate format and the fuse files give it: a number in
// C notation (0x.., 0.., decimal) from 0 to 255 and nothing after it but
// white space. 1, or 0 when text is none.
int parse_byte_value(const char* text, uint8_t* value);
