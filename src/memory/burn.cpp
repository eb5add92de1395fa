// Writing the chip's memories one byte at a time, each write checked by
// reading the cell back until it shows the new value (data polling).
#include "parisp.h"

#include <cstdio>

namespace {

struct byte_kind {
    int write_cmd;
    int read_cmd;
    int address_mask; // bits of adr_hi the memory decodes
    const char* name;
};

const byte_kind* find_byte_kind(int kind) {
    static const byte_kind kinds[] = {
        {0x40, 0x20, 0x0F, "flash memory low"},
        {0x48, 0x28, 0x0F, "flash memory high"},
        {0xC0, 0xA0, 0x01, "EEPROM memory"},
    };
    if (kind < FLASH_LOW || kind > EEPROM_BYTE)
        return nullptr;
    return &kinds[kind - FLASH_LOW];
}

} // namespace

// A cell reads 0x7F (flash) or 0xFF (EEPROM) while it is being written, so
// those two values cannot be told from "not done yet": they get a fixed wait
// and then one read, which still catches a cell that did not take them (a
// bad cell, unerased flash, a locked chip). Debug mode polls only a few
// times to keep its trace short, so it waits the fixed wait before polling.
int prog_mem_byte(int kind, int adr_hi, int adr_lo, int data) {
    const byte_kind* k = find_byte_kind(kind);
    if (!k) {
        fprintf(stderr, "Error! prog_mem_byte: bad type (0x%x)!\n", kind);
        return -1;
    }
    int d = data & 0xFF;
    int h = adr_hi & k->address_mask;
    send_instruction(k->write_cmd, h, adr_lo, d);
    port_delay(1);
    bool unpollable = d == 0xFF || d == 0x7F;
    if (unpollable || debug_mode)
        port_delay(4);
    // The limit, then one read more; a single read after the fixed wait.
    int reads = unpollable ? 1 : (debug_mode ? 2 : 10000) + 1;
    for (int i = 0; i < reads; i++) {
        send_instruction(k->read_cmd, h, adr_lo, 0x00);
        if (r4 == d)
            return d;
    }
    fprintf(stderr, "Error! Write to %s byte 0x%03x failed! (0x%x!=0x%x)\n", k->name,
            (h << 8) | (adr_lo & 0xFF), r4, d);
    return -1;
}

namespace {

// One cell of the image into the chip: a flash word low byte first, or the
// low byte of an EEPROM entry.
bool burn_cell(int kind, uint32_t a, uint16_t w) {
    int hi = (a >> 8) & 0xFF;
    int lo = a & 0xFF;
    if (kind == FLASH_MEM)
        return prog_mem_byte(FLASH_LOW, hi, lo, w & 0xFF) != -1 &&
               prog_mem_byte(FLASH_HIGH, hi, lo, (w >> 8) & 0xFF) != -1;
    return prog_mem_byte(EEPROM_BYTE, hi, lo, w & 0xFF) != -1;
}

} // namespace

int burn_memory(int kind) { return burn_image(kind, &shared_image); }

int burn_image(int kind, const mem_buffer* image) {
    const memory_desc* m = memory_of(kind);
    if (!m) {
        fprintf(stderr, "Error! burn_memory: bad type (0x%x)!\n", kind);
        return 0;
    }
    printf("writing %s memory (%d-%d)\n", m->name, static_cast<int16_t>(image->lo),
           static_cast<int16_t>(image->hi));
    fflush(stdout);
    if (image->hi > m->top) {
        fprintf(stderr, "Error! Flash memory buffer not in range %d...%d!!\n", 0, m->top);
        return 0;
    }
    // Only the cells the load gave are written: a gap of the range holds
    // whatever an earlier load or read left in the image, which is no part of
    // this file. The dots still count every address of the range.
    int count = 0;
    for (uint32_t a = image->lo; a <= image->hi; a++) {
        if (image->given[a] && !burn_cell(kind, a, image->cells[a])) {
            // No line end: the failure message follows the dots on the line.
            fflush(stdout);
            output_line_open = 0;
            return 0;
        }
        if (count % 100 == 0) {
            printf(".");
            fflush(stdout);
            output_line_open = 1;
        }
        count++;
    }
    printf("\n");
    output_line_open = 0;
    return 1;
}
