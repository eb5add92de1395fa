// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the value lists that reads give scripts: the bytes of the entries
// given, in address order, a flash word as its low byte, then its high byte,
// on one line.
#include "files.h"

#include <cstdio>
#include <vector>

namespace {

bool write_list(const memory_geometry& g, FILE* f, const mem_buffer* image, value_base base) {
    std::vector<uint8_t> bytes;
    for (uint32_t a = 0; a < IMAGE_SIZE; a++) {
        if (!image->given[a])
            continue;
        bytes.push_back(static_cast<uint8_t>(image->cells[a]));
        if (g.kind == FLASH_MEM)
            bytes.push_back(static_cast<uint8_t>(image->cells[a] >> 8));
    }
    std::string text = format_value_list(bytes.data(), bytes.size(), base);
    return fwrite(text.data(), 1, text.size(), f) == text.size();
}

} // namespace

bool write_hex_list(const memory_geometry& g, FILE* f, const mem_buffer* image) {
    return write_list(g, f, image, value_base::hexadecimal);
}

bool write_decimal_list(const memory_geometry& g, FILE* f, const mem_buffer* image) {
    return write_list(g, f, image, value_base::decimal);
}

bool write_octal_list(const memory_geometry& g, FILE* f, const mem_buffer* image) {
    return write_list(g, f, image, value_base::octal);
}

bool write_binary_list(const memory_geometry& g, FILE* f, const mem_buffer* image) {
    return write_list(g, f, image, value_base::binary);
}
