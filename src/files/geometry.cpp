// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry of each memory a file holds, from the part: the records of
// its text image files and its highest address.
#include "files.h"

namespace {

const memory_geometry forms[] = {
    {.kind = FLASH_MEM,
     .file_name = "Program memory ",
     .top = 0, // the part's
     .cell_max = 0xFFFF,
     .record = "%6.6x:%4.4x\n",
     .record_length = 11,
     .hi_width = 4},
    {.kind = EEPROM_MEM,
     .file_name = "EEPROM ",
     .top = 0, // the part's
     .cell_max = 0xFF,
     .record = "%4.4x:%2.2x\n",
     .record_length = 7,
     .hi_width = 2},
    // The bytes of a fuse, the lock byte, the signature or the calibration
    // bytes reach as far as any image, so that a file of the wrong size is
    // counted, not cut.
    {.kind = BYTES_MEM,
     .file_name = "",
     .top = IMAGE_SIZE - 1,
     .cell_max = 0xFF,
     .record = "%4.4x:%2.2x\n",
     .record_length = 7,
     .hi_width = 2},
};

} // namespace

bool geometry_of(const part_desc& part, int kind, memory_geometry* g) {
    for (const memory_geometry& form : forms) {
        if (form.kind != kind)
            continue;
        *g = form;
        if (kind == FLASH_MEM)
            g->top = part.flash_words - 1;
        else if (kind == EEPROM_MEM)
            g->top = part.eeprom_bytes - 1u;
        return true;
    }
    return false;
}
