// SPDX-License-Identifier: GPL-3.0-or-later
// Verifying the chip against a file: every entry the file gives read back
// and compared, whichever run or tool wrote the chip.
#include "chip_memory.h"

#include <cstdio>
#include <memory>

namespace {

constexpr int SHOWN_DIFFERENCES = 10;

} // namespace

int verify_image(isp_session& s, int kind, const mem_buffer* image) {
    const memory_desc* m = memory_of(s, kind);
    if (!m) {
        say_err(s, "Error! verify_image: bad type (0x%x)!\n", kind);
        return 0;
    }
    bool flash = kind == FLASH_MEM;
    int compared = 0, differing = 0;
    for (uint32_t a = 0; a < IMAGE_SIZE && a <= m->top; a++) {
        if (!image->given[a])
            continue;
        // An EEPROM burn writes the low byte of an entry, so that is what counts.
        uint16_t file = flash ? image->cells[a] : image->cells[a] & 0xFF;
        uint16_t chip = read_memory_cell(s, kind, a);
        compared++;
        if (chip == file)
            continue;
        if (differing++ < SHOWN_DIFFERENCES)
            say_err(s,
                    flash ? "Verify error at 0x%03x: chip 0x%04x, file 0x%04x\n"
                          : "Verify error at 0x%03x: chip 0x%02x, file 0x%02x\n",
                    a, chip, file);
    }
    const char* memory = flash ? "Program memory" : "EEPROM";
    if (differing == 0) {
        say_out(s, "%s verified (%ld-%ld)\n", memory, range_shown(image->lo),
                range_shown(image->hi));
        return 1;
    }
    say_err(s, "%s verify failed: %d of %d %s differ\n", memory, differing, compared,
            flash ? "words" : "bytes");
    name_part_after_failure(s);
    explain_lock_after_failure(s);
    return 0;
}

// A file that gives no cell (an empty one, /dev/null) has nothing to
// compare: a verify of it is no pass. Like a verify that found differences,
// it is reported once the chip is in programming mode.
int verify_file(isp_session& s, int kind, const char* path) {
    return verify_file_as(s, kind, path, image_format::unnamed);
}

int verify_file_as(isp_session& s, int kind, const char* path, image_format format) {
    const memory_desc* m = memory_of(s, kind);
    if (!m) {
        say_err(s, "Error! verify_image: bad type (0x%x)!\n", kind);
        return 0;
    }
    auto file_image = std::make_unique<mem_buffer>();
    erase_image(file_image.get());
    if (!file_done(load_image_file(*m, file_channel(s), s.stop, path, format, file_image.get())))
        return 0;
    return verify_given(s, kind, path, file_image.get());
}

int verify_given(isp_session& s, int kind, const char* name, const mem_buffer* image) {
    if (!enable_programming(s))
        return -1;
    bool gives = false;
    for (int a = 0; a < IMAGE_SIZE && !gives; a++)
        gives = image->given[a] != 0;
    if (!gives) {
        say_err(s, "Nothing to verify: %s gives no %s data\n", name,
                kind == FLASH_MEM ? "program memory" : "EEPROM");
        return 0;
    }
    return verify_image(s, kind, image);
}
