// SPDX-License-Identifier: GPL-3.0-or-later
// Writing raw binary: every byte from address 0 to the last one given, the
// gaps filled with 0xFF (erased); program memory words low byte first.
#include "parisp.h"

#include <cstdio>

int write_binary_image(const isp_session& s, FILE* f, int kind, const mem_buffer* image) {
    uint32_t end = 0;
    for (uint32_t a = 0; a < IMAGE_SIZE && a <= file_memory_of(s, kind)->top; a++)
        if (image->given[a])
            end = a + 1;
    for (uint32_t a = 0; a < end; a++) {
        uint16_t cell = image->given[a] ? image->cells[a] : 0xFFFF;
        if (putc(cell & 0xFF, f) == EOF)
            return 0;
        if (kind == FLASH_MEM && putc(cell >> 8, f) == EOF)
            return 0;
    }
    return 1;
}
