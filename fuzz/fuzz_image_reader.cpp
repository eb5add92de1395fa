// SPDX-License-Identifier: GPL-3.0-or-later
// The image file readers (the program's own text images, Intel HEX, ELF and
// raw binary) on any bytes, for either memory of any part. What a reader
// takes must come back the same through a writer and the reader of what it
// wrote: the entries given, their values and the range.
#include "fuzz_session.h"

#include "parisp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The order is the seeds': their first byte picks a row.
struct round_trip {
    image_reader read;
    image_writer write;     // what the read image is written as
    image_reader read_back; // and read again with
    bool keeps_gaps;        // the written file gives only the entries given
};

// ELF has no writer: what an ELF file gives goes through Intel HEX.
const round_trip formats[] = {
    {read_text_image, write_text_records, read_text_image, true},
    {read_hex_image, write_hex_image, read_hex_image, true},
    {read_elf_image, write_hex_image, read_hex_image, true},
    {read_binary_image, write_binary_image, read_binary_image, false},
};

mem_buffer image, again;

void check_round_trip(const memory_geometry& g, const round_trip& f) {
    const int kind = g.kind;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out || !f.write(g, out, &image))
        fuzz_fail("the writer failed on an image its reader took");
    fclose(out);
    bool read = f.read_back(g, console_channel, "written",
                            reinterpret_cast<const unsigned char*>(text), size, &again);
    free(text);
    if (!read)
        fuzz_fail("the reader refuses what the writer wrote");
    // The bits an entry has, all set in an erased one.
    const uint16_t mask = kind == FLASH_MEM ? 0xFFFF : 0xFF;
    for (int a = 0; a < IMAGE_SIZE; a++) {
        if (image.given[a]) {
            if (!again.given[a] || (again.cells[a] & mask) != (image.cells[a] & mask))
                fuzz_fail("an entry given changed on its way through the writer");
        } else if (again.given[a] && (f.keeps_gaps || (again.cells[a] & mask) != mask)) {
            fuzz_fail("the written file gives an entry the image did not");
        }
    }
    if (f.keeps_gaps && (again.lo != image.lo || again.hi != image.hi))
        fuzz_fail("the range changed on its way through the writer");
}

} // namespace

// The first byte chooses the memory (bit 0), the format (bits 1 and 2) and
// the part (the rest); the file is the bytes after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int kind = data[0] & 1 ? EEPROM_MEM : FLASH_MEM;
    const round_trip& f = formats[(data[0] >> 1) & 3];
    const part_desc* part = &part_table[(data[0] >> 3) % part_count];
    fuzz_run([&] {
        memory_geometry g;
        geometry_of(*part, kind, &g);
        if (f.read(g, console_channel, "fuzzed", data + 1, size - 1, &image))
            check_round_trip(g, f);
    });
    return 0;
}
