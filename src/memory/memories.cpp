// SPDX-License-Identifier: GPL-3.0-or-later
// The two memories of the part in use as the routines see them: names,
// highest addresses, the records of their image files, and the instructions
// that read and write them.
#include "parisp.h"

namespace {

const memory_desc memory_forms[] = {
    {.kind = FLASH_MEM,
     .name = "Flash",
     .file_name = "Program memory ",
     .top = FLASH_TOP,
     .cell_max = 0xFFFF,
     .record = "%6.6x:%4.4x\n",
     .record_length = 11,
     .hi_width = 4,
     .address_mask = 0x0F,
     .read_cmd = {0x20, 0x28},
     .write_cmd = {0x40, 0x48}},
    {.kind = EEPROM_MEM,
     .name = "EEPROM",
     .file_name = "EEPROM ",
     .top = EEPROM_TOP,
     .cell_max = 0xFF,
     .record = "%4.4x:%2.2x\n",
     .record_length = 7,
     .hi_width = 2,
     .address_mask = 0x01,
     .read_cmd = {0xA0, 0xA0},
     .write_cmd = {0xC0, 0xC0}},
    {.kind = BYTES_MEM,
     .name = "bytes",
     .file_name = "",
     .top = IMAGE_SIZE - 1,
     .cell_max = 0xFF,
     .record = "%4.4x:%2.2x\n",
     .record_length = 7,
     .hi_width = 2,
     .address_mask = 0,
     .read_cmd = {0, 0},
     .write_cmd = {0, 0}},
};

// adr_hi carries the address bits above the low byte: as many as the
// memory has (on flash of more than 64K words, the bits above adr_hi's
// reach the chip through Load Extended Address Byte).
void follow(const isp_session& s) {
    const part_desc* part = s.part;
    s.memories[0] = memory_forms[0];
    s.memories[1] = memory_forms[1];
    s.memories[2] = memory_forms[2];
    s.memories[0].top = part->flash_words - 1;
    s.memories[0].address_mask = static_cast<uint16_t>((part->flash_words - 1) >> 8);
    s.memories[1].top = part->eeprom_bytes - 1u;
    s.memories[1].address_mask = static_cast<uint16_t>((part->eeprom_bytes - 1) >> 8);
    s.memories_of = part;
}

} // namespace

// The descriptors follow the session's part, whenever it changes.
const memory_desc* memory_of(const isp_session& s, int kind) {
    if (s.memories_of != s.part)
        follow(s);
    for (const memory_desc& m : s.memories)
        if (m.kind == kind && kind != BYTES_MEM)
            return &m;
    return nullptr;
}

const memory_desc* file_memory_of(const isp_session& s, int kind) {
    if (kind != BYTES_MEM)
        return memory_of(s, kind);
    if (s.memories_of != s.part)
        follow(s);
    return &s.memories[2];
}
