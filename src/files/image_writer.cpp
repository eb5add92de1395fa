// Writing a memory image as a program memory or EEPROM image file: a range
// of it, one record per address, or the entries a load gave.
#include "parisp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int write_data_file(int kind, const char* path, const uint16_t* image, uint16_t lo, uint16_t hi) {
    const memory_desc* m = memory_of(kind);
    if (!m) {
        fprintf(stderr, "Error! write_data_file: bad type (0x%x)!\n", kind);
        return 0;
    }
    FILE* f = fopen(path, "w");
    if (!f) {
        report_file_error("open output", path, errno);
        return 0;
    }
    int err = 0;
    for (uint32_t a = lo; a <= hi && a < IMAGE_SIZE && err == 0; a++)
        if (fprintf(f, m->record, a, image[a]) < 0)
            err = errno;
    if (fflush(f) != 0 && err == 0)
        err = errno;
    if (fclose(f) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        // A full disk must not be reported as a saved file.
        report_file_error("write output", path, err);
        return 0;
    }
    printf("%sfile %s written (%d-%d)\n", m->file_name, path, static_cast<int16_t>(range_lo),
           static_cast<int16_t>(range_hi));
    return 1;
}

// An EEPROM entry is written as the byte a burn would write, so that every
// record is one the reader takes.
int write_image_records(FILE* f, int kind, const mem_buffer* image) {
    const memory_desc* m = memory_of(kind);
    for (int a = 0; a < IMAGE_SIZE && a <= m->top; a++) {
        if (!image->given[a])
            continue;
        unsigned value = kind == EEPROM_MEM ? image->cells[a] & 0xFF : image->cells[a];
        if (fprintf(f, m->record, a, value) < 0)
            return 0;
    }
    return 1;
}
