// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the chip's memories: one byte at a time, each write checked by
// reading the cell back until it shows the new value (data polling), or on
// a page-mode part's flash a page at a time through its page buffer.
#include "chip_memory.h"

#include <cstdio>

namespace {

struct byte_kind {
    int memory; // FLASH_MEM or EEPROM_MEM
    int half;   // 0 low byte, 1 high byte
    const char* name;
};

const byte_kind* find_byte_kind(int kind) {
    static const byte_kind kinds[] = {
        {FLASH_MEM, 0, "flash memory low"},
        {FLASH_MEM, 1, "flash memory high"},
        {EEPROM_MEM, 0, "EEPROM memory"},
    };
    if (kind < FLASH_LOW || kind > EEPROM_BYTE)
        return nullptr;
    return &kinds[kind - FLASH_LOW];
}

// Halves of one flash word through the page buffer (halves: 1 low, 2 high,
// 3 both): one page write, the rest of the buffer erased, which leaves the
// rest of the page as it is. 1, or 0 after the failure message.
int write_through_page(isp_session& s, uint32_t address, uint16_t word, int halves) {
    uint32_t page_words = s.part->page_words;
    page_load page = {};
    page.first = address & ~(page_words - 1);
    uint32_t i = address & (page_words - 1);
    page.words[i] = word;
    page.halves[i] = static_cast<uint8_t>(halves);
    write_failure failure;
    if (write_page(s, &page, &failure))
        return 1;
    report_write_failure(s, failure.kind, failure.address, failure.read, failure.wanted);
    return 0;
}

} // namespace

// Programming flash only clears bits: a cell that holds a 0 where the
// value has a 1 takes it only after a Chip Erase.
void report_write_failure(const isp_session& s, int kind, unsigned address, int read, int wanted) {
    say_err(s, "Error! Write to %s byte 0x%03x failed! (0x%x!=0x%x)\n", find_byte_kind(kind)->name,
            address, read, wanted);
    if (kind != EEPROM_BYTE && (~read & wanted & 0xFF) != 0)
        say_err(s, "(a write can only clear bits: erase the chip first, -ce)\n");
}

// A cell reads 0x7F (flash) or 0xFF (EEPROM) while it is being written, so
// those two values cannot be told from "not done yet": they get a fixed wait
// (the part's whole write time) and then one read, which still catches
// a cell that did not take them (a bad cell, unerased flash, a locked chip).
// Debug mode polls only a few times to keep its trace short, so it waits
// the fixed wait before polling. A part that answers Poll RDY/BSY is polled
// that way and then read back once.
int prog_mem_byte(isp_session& s, int kind, int adr_hi, int adr_lo, int data) {
    const byte_kind* k = find_byte_kind(kind);
    if (!k) {
        say_err(s, "Error! prog_mem_byte: bad type (0x%x)!\n", kind);
        return -1;
    }
    const memory_desc* m = memory_of(s, k->memory);
    int d = data & 0xFF;
    int h = adr_hi & m->address_mask;
    if (k->memory == FLASH_MEM && s.part->page_words != 0) {
        uint16_t word = static_cast<uint16_t>(k->half ? d << 8 | 0xFF : 0xFF00 | d);
        return write_through_page(s, static_cast<uint32_t>((h << 8) | (adr_lo & 0xFF)), word,
                                  k->half ? 2 : 1)
                   ? d
                   : -1;
    }
    send_command(s, m->write_cmd[k->half], h, adr_lo, d);
    uint32_t write_us = k->memory == FLASH_MEM ? s.part->flash_write_us : s.part->eeprom_write_us;
    int reads;
    if (s.part->ready_poll) {
        wait_for_write(s, write_us);
        reads = 1;
    } else {
        bool unpollable = d == 0xFF || d == 0x7F;
        if (unpollable || s.debug)
            port_wait_us(s, write_us);
        else
            port_delay(s, 1);
        // The limit, then one read more; a single read after the fixed wait.
        reads = unpollable ? 1 : (s.debug ? 2 : 10000) + 1;
    }
    for (int i = 0; i < reads; i++) {
        send_instruction(s, m->read_cmd[k->half], h, adr_lo, 0x00);
        if (s.r4 == d)
            return d;
    }
    report_write_failure(s, kind, static_cast<unsigned>((h << 8) | (adr_lo & 0xFF)), s.r4, d);
    return -1;
}

// On a page-mode part one page write takes both bytes; the other parts
// take the low byte and then the high byte, each polled.
int prog_flash_word(isp_session& s, uint32_t address, uint16_t word) {
    if (s.part->page_words != 0)
        return write_through_page(s, address, word, 3);
    int hi = static_cast<int>(address >> 8);
    int lo = address & 0xFF;
    return prog_mem_byte(s, FLASH_LOW, hi, lo, word & 0xFF) != -1 &&
           prog_mem_byte(s, FLASH_HIGH, hi, lo, (word >> 8) & 0xFF) != -1;
}

namespace {

// One cell of the image into the chip: a flash word low byte first, or the
// low byte of an EEPROM entry.
bool burn_cell(isp_session& s, int kind, uint32_t a, uint16_t w) {
    int hi = static_cast<int>(a >> 8);
    int lo = a & 0xFF;
    if (kind == FLASH_MEM)
        return prog_mem_byte(s, FLASH_LOW, hi, lo, w & 0xFF) != -1 &&
               prog_mem_byte(s, FLASH_HIGH, hi, lo, (w >> 8) & 0xFF) != -1;
    return prog_mem_byte(s, EEPROM_BYTE, hi, lo, w & 0xFF) != -1;
}

// The given words of the image from a to last (one page) into the chip.
bool burn_page(isp_session& s, const mem_buffer* image, uint32_t a, uint32_t last,
               write_failure* failure) {
    page_load page = {};
    page.first = a & ~(static_cast<uint32_t>(s.part->page_words) - 1);
    bool any = false;
    for (uint32_t w = a; w <= last; w++)
        if (image->given[w]) {
            page.words[w - page.first] = image->cells[w];
            page.halves[w - page.first] = 3;
            any = true;
        }
    return !any || write_page(s, &page, failure);
}

// A dot after the first address of the range and then after every 100th,
// for addresses a up to but not including end.
void progress(const isp_session& s, int* count, uint32_t a, uint32_t end) {
    for (; a < end; a++, (*count)++)
        if (*count % 100 == 0) {
            say_out(s, ".");
            say_flush(s);
        }
}

} // namespace

int burn_memory(isp_session& s, int kind) { return burn_image(s, kind, &s.image); }

int burn_image(isp_session& s, int kind, const mem_buffer* image) {
    const memory_desc* m = memory_of(s, kind);
    if (!m) {
        say_err(s, "Error! burn_memory: bad type (0x%x)!\n", kind);
        return 0;
    }
    say_out(s, "writing %s memory (%ld-%ld)\n", m->name, range_shown(image->lo),
            range_shown(image->hi));
    say_flush(s);
    if (image->hi > m->top) {
        say_err(s, "Error! Flash memory buffer not in range %d...%u!!\n", 0, m->top);
        return 0;
    }
    // Only the cells the load gave are written: a gap of the range holds
    // whatever an earlier load or read left in the image, which is no part of
    // this file. The dots still count every address of the range. A page-mode
    // part's flash is written a page at a time, pages without a given word
    // not at all.
    uint32_t page_words = kind == FLASH_MEM ? s.part->page_words : 0;
    int count = 0;
    for (uint32_t a = image->lo; a <= image->hi;) {
        uint32_t last = a;
        bool ok;
        if (page_words != 0) {
            last = a | (page_words - 1);
            if (last > image->hi)
                last = image->hi;
            write_failure failure;
            ok = burn_page(s, image, a, last, &failure);
            if (!ok) {
                progress(s, &count, a, failure.address);
                say_flush(s);
                report_write_failure(s, failure.kind, failure.address, failure.read,
                                     failure.wanted);
            }
        } else {
            ok = !image->given[a] || burn_cell(s, kind, a, image->cells[a]);
        }
        if (!ok) {
            // No line end: the failure message follows the dots on the line.
            say_flush(s);
            name_part_after_failure(s);
            explain_lock_after_failure(s);
            return 0;
        }
        progress(s, &count, a, last + 1);
        a = last + 1;
    }
    say_out(s, "\n");
    return 1;
}
