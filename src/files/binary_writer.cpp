// SPDX-License-Identifier: GPL-3.0-or-later
// Writing raw binary: every byte from address 0 to the last one given, the
// gaps filled with 0xFF (erased); program memory words low byte first.
#include "files.h"

#include <cstdio>

bool write_binary_image(const memory_geometry& g, FILE* f, const mem_buffer* image) {
    uint32_t end = 0;
    for (uint32_t a = 0; a < IMAGE_SIZE && a <= g.top; a++)
        if (image->given[a])
            end = a + 1;
    for (uint32_t a = 0; a < end; a++) {
        uint16_t cell = image->given[a] ? image->cells[a] : 0xFFFF;
        if (putc(cell & 0xFF, f) == EOF)
            return false;
        if (g.kind == FLASH_MEM && putc(cell >> 8, f) == EOF)
            return false;
    }
    return true;
}
