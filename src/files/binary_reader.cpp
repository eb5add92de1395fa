// Reading raw binary files: byte n of the file is the byte at address n.
#include "parisp.h"

#include <cstdio>

int read_binary_image(int kind, const char* name, const unsigned char* bytes, size_t size,
                      mem_buffer* image) {
    static byte_image placed;
    begin_byte_image(&placed, kind, image);
    for (size_t at = 0; at < size; at++) {
        uint8_t earlier = 0;
        if (put_image_byte(&placed, at, bytes[at], &earlier) != BYTE_PUT) {
            fprintf(stderr, "Binary file %s is too long: %zu bytes, %s holds %u\n", name, size,
                    byte_memory_name(kind), static_cast<unsigned>(placed.last) + 1);
            return 0;
        }
    }
    return 1;
}
