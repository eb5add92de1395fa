// SPDX-License-Identifier: GPL-3.0-or-later
// Reading raw binary files: byte n of the file is the byte at address n.
#include "parisp.h"

#include <memory>
#include <string>

int read_binary_image(const isp_session& s, int kind, const char* name, const unsigned char* bytes,
                      size_t size, mem_buffer* image) {
    auto placed = std::make_unique<byte_image>();
    if (!begin_byte_image(s, placed.get(), kind, image, "read_binary_image"))
        return 0;
    std::string where = std::string("in ") + name;
    for (size_t at = 0; at < size; at++)
        if (!place_byte(placed.get(), at, bytes[at], where.c_str()))
            return 0;
    return 1;
}
