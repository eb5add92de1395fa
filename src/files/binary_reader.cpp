// SPDX-License-Identifier: GPL-3.0-or-later
// Reading raw binary files: byte n of the file is the byte at address n.
#include "files.h"

#include <memory>
#include <string>

bool read_binary_image(const memory_geometry& g, const message_channel& c, const char* name,
                       const unsigned char* bytes, size_t size, mem_buffer* image) {
    auto placed = std::make_unique<byte_image>();
    begin_byte_image(g, c, placed.get(), image);
    std::string where = std::string("in ") + name;
    for (size_t at = 0; at < size; at++)
        if (!place_byte(placed.get(), at, bytes[at], where.c_str()))
            return false;
    return true;
}
