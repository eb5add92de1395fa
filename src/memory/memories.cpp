// SPDX-License-Identifier: GPL-3.0-or-later
// The two memories of the part in use as the routines see them: their
// geometry (the files layer's, from the part), names, and the instructions
// that read and write them.
#include "chip_memory.h"

namespace {

struct memory_form {
    int kind;
    const char* name;
    uint8_t read_cmd[2];
    uint8_t write_cmd[2];
};

const memory_form memory_forms[] = {
    {.kind = FLASH_MEM, .name = "Flash", .read_cmd = {0x20, 0x28}, .write_cmd = {0x40, 0x48}},
    {.kind = EEPROM_MEM, .name = "EEPROM", .read_cmd = {0xA0, 0xA0}, .write_cmd = {0xC0, 0xC0}},
    {.kind = BYTES_MEM, .name = "bytes", .read_cmd = {0, 0}, .write_cmd = {0, 0}},
};

// adr_hi carries the address bits above the low byte: as many as the
// memory has (on flash of more than 64K words, the bits above adr_hi's
// reach the chip through Load Extended Address Byte).
void follow(const isp_session& s) {
    const part_desc* part = s.part;
    for (int i = 0; i < 3; i++) {
        const memory_form& form = memory_forms[i];
        memory_desc& m = s.memories[i];
        geometry_of(*part, form.kind, &m);
        m.name = form.name;
        m.address_mask = form.kind == BYTES_MEM ? 0 : static_cast<uint16_t>(m.top >> 8);
        for (int b = 0; b < 2; b++) {
            m.read_cmd[b] = form.read_cmd[b];
            m.write_cmd[b] = form.write_cmd[b];
        }
    }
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
