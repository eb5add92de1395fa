// SPDX-License-Identifier: GPL-3.0-or-later
// The chip's memories as the session reaches them: bytes and words written
// and read back, pages, burns of an image, reads into an image, listings and
// verifies, and what the routines know of each memory of the part in use.
#pragma once

#include "files.h"
#include "image.h"
#include "session.h"

#include <cstdint>

// A file routine's end as a request takes it: 1 done, 0 failed. A routine
// that a signal stopped has failed quietly; the driver ends the run when it
// next looks.
int file_done(file_status status);

// The memories of the session's part; nullptr for a kind that is neither.
const memory_desc* memory_of(const isp_session& s, int kind);
// The same for the file readers and writers, which also know BYTES_MEM.
const memory_desc* file_memory_of(const isp_session& s, int kind);

// --------------------------------------------------------- device memories
int prog_mem_byte(isp_session& s, int kind, int adr_hi, int adr_lo, int data);
// A flash word at address (below the part's top), checked by reading it
// back: 1, or 0 after the failure message.
int prog_flash_word(isp_session& s, uint32_t address, uint16_t word);
// The write-verification failure of one byte of a byte kind.
void report_write_failure(const isp_session& s, int kind, unsigned address, int read, int wanted);
// A page of a page-mode part's flash: the words to write, and of each which
// halves (1 low byte, 2 high byte, 0 none).
constexpr int PAGE_WORDS_MAX = PART_PAGE_WORDS_MAX;
struct page_load {
    uint32_t first; // word address of the page's first word
    uint16_t words[PAGE_WORDS_MAX];
    uint8_t halves[PAGE_WORDS_MAX];
};
// The first byte that did not read back as written.
struct write_failure {
    int kind; // FLASH_LOW or FLASH_HIGH
    unsigned address;
    int read, wanted;
};
// Loads the given halves into the page buffer, writes the page, waits for
// it and reads the halves back: 1, or 0 with the first that differs in
// *failure (not reported: a burn prints its progress dots first).
int write_page(isp_session& s, const page_load* page, write_failure* failure);
int burn_memory(isp_session& s, int kind); // the session's image
int burn_image(isp_session& s, int kind, const mem_buffer* image);
void read_flash_range(isp_session& s, uint32_t lo, uint32_t hi);  // into the session's image
void read_eeprom_range(isp_session& s, uint32_t lo, uint32_t hi); // into the session's image
void read_memory_range(isp_session& s, int kind, uint32_t lo, uint32_t hi, mem_buffer* image);
uint16_t read_memory_cell(isp_session& s, int kind, uint32_t address); // a word or a byte
void list_flash(isp_session& s, uint32_t lo, uint32_t hi);
void list_eeprom(isp_session& s, uint32_t lo, uint32_t hi);

// Compares every entry that image gives with the chip: the differences (up
// to 10) on standard error, then the verdict. 1 when all agree.
int verify_image(isp_session& s, int kind, const mem_buffer* image);
// Reads the file into an image of its own (the session's image stays as it
// is), puts the chip in programming mode and verifies it: 1, 0 when they
// differ or the file could not be read, -1 when the chip could not be
// enabled (after the messages).
int verify_file(isp_session& s, int kind, const char* path);
int verify_file_as(isp_session& s, int kind, const char* path,
                   image_format format); // a format named
// The same for an image already taken from its file (name in messages).
int verify_given(isp_session& s, int kind, const char* name, const mem_buffer* image);
