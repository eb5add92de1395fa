// SPDX-License-Identifier: GPL-3.0-or-later
// Writing Intel HEX: the given bytes of an image in ascending data records
// of up to 16 bytes, each run of consecutive bytes cut from its start, then
// the end of file record. Bytes from 64 KiB on follow an extended linear
// address record (type 04) that gives the upper 16 bits of their addresses.
// Upper-case digits and CR LF line ends, as the tool chain writes them.
#include "files.h"

#include <cstdio>

namespace {

constexpr int RECORD_BYTES = 16;

int write_record(FILE* f, uint16_t address, int type, const uint8_t* data, int count) {
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    if (fprintf(f, ":%02X%04X%02X", count, address, type) < 0)
        return 0;
    for (int i = 0; i < count; i++) {
        sum += data[i];
        if (fprintf(f, "%02X", data[i]) < 0)
            return 0;
    }
    return fprintf(f, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF) >= 0;
}

struct record_run {
    FILE* f;
    uint32_t start;
    uint8_t data[RECORD_BYTES];
    int count;
    uint32_t upper; // the upper 16 bits of the addresses the records give
};

int flush(record_run* run) {
    int ok = run->count == 0 ||
             write_record(run->f, static_cast<uint16_t>(run->start), 0x00, run->data, run->count);
    run->count = 0;
    return ok;
}

// A record never crosses a 64 KiB boundary: the byte after one starts a
// record of its own, after the extended address record.
int add_byte(record_run* run, uint32_t address, uint8_t value) {
    if (run->count > 0 && (run->count == RECORD_BYTES || address != run->start + run->count ||
                           (address >> 16) != run->upper))
        if (!flush(run))
            return 0;
    if ((address >> 16) != run->upper) {
        run->upper = address >> 16;
        const uint8_t upper[2] = {static_cast<uint8_t>(run->upper >> 8),
                                  static_cast<uint8_t>(run->upper)};
        if (!write_record(run->f, 0, 0x04, upper, 2))
            return 0;
    }
    if (run->count == 0)
        run->start = address;
    run->data[run->count++] = value;
    return 1;
}

} // namespace

bool write_hex_image(const memory_geometry& g, FILE* f, const mem_buffer* image) {
    bool flash = g.kind == FLASH_MEM;
    record_run run = {.f = f, .start = 0, .data = {}, .count = 0, .upper = 0};
    for (uint32_t a = 0; a < IMAGE_SIZE && a <= g.top; a++) {
        if (!image->given[a])
            continue;
        uint16_t cell = image->cells[a];
        if (flash ? !add_byte(&run, 2 * a, cell & 0xFF) || !add_byte(&run, 2 * a + 1, cell >> 8)
                  : !add_byte(&run, a, cell & 0xFF))
            return false;
    }
    return flush(&run) && write_record(f, 0, 0x01, nullptr, 0);
}
