// SPDX-License-Identifier: GPL-3.0-or-later
// Reading Intel HEX files: one record a line, ':' and then pairs of hex
// digits: byte count, address (two bytes), type, the data, checksum. Data
// (00), end of file (01), extended segment address (02) and extended linear
// address (04) records are taken; start addresses (03, 05) say nothing about
// memory and are passed over.
#include "files.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

namespace {

enum record_type {
    DATA = 0,
    END = 1,
    SEGMENT = 2,
    START_SEGMENT = 3,
    LINEAR = 4,
    START_LINEAR = 5,
};

constexpr size_t FIXED_DIGITS = 10; // count, address, type and checksum

struct hex_file {
    const char* name;
    int line;
    byte_image* bytes;
    uint64_t base; // from the last extended address record
    bool ended;    // the end of file record has been read
};

int odd_character(const hex_file* h, size_t column, unsigned char odd) {
    const message_channel& c = *h->bytes->channel;
    if (isprint(odd))
        say_err(c, "Odd character at %s line %d: '%c' in column %zu\n", h->name, h->line, odd,
                column);
    else
        say_err(c, "Odd character at %s line %d: 0x%02x in column %zu\n", h->name, h->line, odd,
                column);
    return 0;
}

int bad_length(const hex_file* h, int type, int count, int expected) {
    const message_channel& c = *h->bytes->channel;
    say_err(c, "Bad record at %s line %d: type %02x needs %d data bytes, not %d\n", h->name,
            h->line, type, expected, count);
    return 0;
}

int take_data(hex_file* h, uint16_t offset, const uint8_t* data, int count) {
    std::string where = std::string("at ") + h->name + " line " + std::to_string(h->line);
    for (int i = 0; i < count; i++)
        if (!place_byte(h->bytes, h->base + offset + i, data[i], where.c_str()))
            return 0;
    return 1;
}

// One record without the white space around it; column is where it starts.
int take_record(hex_file* h, const unsigned char* text, size_t length, size_t column) {
    const message_channel& c = *h->bytes->channel;
    if (text[0] != ':')
        return odd_character(h, column, text[0]);
    for (size_t i = 1; i < length; i++)
        if (hex_digit_value(text[i]) < 0)
            return odd_character(h, column + i, text[i]);
    size_t digits = length - 1;
    size_t needed = FIXED_DIGITS;
    if (digits >= 2)
        needed += 2 * static_cast<size_t>(hex_digit_value(text[1]) << 4 | hex_digit_value(text[2]));
    if (digits != needed) {
        say_err(c, "%s line at %s line %d: %zu hex digits, the record needs %zu\n",
                digits < needed ? "Short" : "Long", h->name, h->line, digits, needed);
        return 0;
    }
    uint8_t record[FIXED_DIGITS / 2 + 255];
    uint8_t sum = 0;
    for (size_t i = 0; i < digits / 2; i++) {
        record[i] = static_cast<uint8_t>(hex_digit_value(text[1 + 2 * i]) << 4 |
                                         hex_digit_value(text[2 + 2 * i]));
        sum = static_cast<uint8_t>(sum + record[i]);
    }
    int count = record[0];
    uint16_t offset = static_cast<uint16_t>(record[1] << 8 | record[2]);
    int type = record[3];
    const uint8_t* data = record + 4;
    if (sum != 0) {
        uint8_t checksum = record[4 + count];
        say_err(c, "Bad checksum at %s line %d: 0x%02x (expected 0x%02x)\n", h->name, h->line,
                checksum, static_cast<uint8_t>(checksum - sum));
        return 0;
    }
    switch (type) {
    case DATA:
        return take_data(h, offset, data, count);
    case END:
        if (count != 0)
            return bad_length(h, type, count, 0);
        h->ended = true;
        return 1;
    case SEGMENT:
    case LINEAR:
        if (count != 2)
            return bad_length(h, type, count, 2);
        h->base = static_cast<uint64_t>(data[0] << 8 | data[1]) << (type == SEGMENT ? 4 : 16);
        return 1;
    case START_SEGMENT:
    case START_LINEAR:
        return 1;
    default:
        say_err(c, "Unknown record type at %s line %d: %02x\n", h->name, h->line, type);
        return 0;
    }
}

} // namespace

bool read_hex_image(const memory_geometry& g, const message_channel& c, const char* name,
                    const unsigned char* bytes, size_t size, mem_buffer* image) {
    auto placed = std::make_unique<byte_image>();
    begin_byte_image(g, c, placed.get(), image);
    hex_file h = {.name = name, .line = 0, .bytes = placed.get(), .base = 0, .ended = false};
    // Lines end with a line feed; a Ctrl-Z ends the file, as in text image files.
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && bytes[end] != '\n' && bytes[end] != 0x1A)
            end++;
        if (h.line < INT_MAX)
            h.line++;
        size_t first = at, last = end;
        while (first < last && isspace(bytes[first]))
            first++;
        while (last > first && isspace(bytes[last - 1]))
            last--;
        if (first < last) {
            if (h.ended) {
                say_err(c, "Record after the end of file record at %s line %d\n", name, h.line);
                return false;
            }
            if (!take_record(&h, bytes + first, last - first, first - at + 1))
                return false;
        }
        if (end == size || bytes[end] == 0x1A)
            break;
        at = end + 1;
    }
    if (!h.ended) {
        say_err(c, "No end of file record in %s\n", name);
        return false;
    }
    return true;
}
