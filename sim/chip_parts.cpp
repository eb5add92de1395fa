// SPDX-License-Identifier: GPL-3.0-or-later
// The chips the simulated board can carry: every row of the part table, as
// the board sees it, with what the board adds to the row: the fuse bytes a
// chip leaves the factory with (avr-libc's defaults, which a test checks),
// its oscillator's calibration bytes, and the classic parts' own ticks.
#include "board.h"

#include <bit>
#include <cstring>
#include <strings.h>

// The page-mode rows by name; a row not listed leaves the factory with every
// fuse unprogrammed but SPIEN.
const sim_factory_fuses sim_factory_table[] = {
    {"attiny13", {0x6A, 0xFF}},
    {"attiny2313", {0x64, 0xDF, 0xFF}},
    {"attiny4313", {0x62, 0xDF, 0xFF}},
    {"attiny24", {0x62, 0xDF, 0xFF}},
    {"attiny44", {0x62, 0xDF, 0xFF}},
    {"attiny84", {0x62, 0xDF, 0xFF}},
    {"attiny25", {0x62, 0xDF, 0xFF}},
    {"attiny45", {0x62, 0xDF, 0xFF}},
    {"attiny85", {0x62, 0xDF, 0xFF}},
    {"attiny261", {0x62, 0xDF, 0xFF}},
    {"attiny461", {0x62, 0xDF, 0xFF}},
    {"attiny861", {0x62, 0xDF, 0xFF}},
    {"attiny43u", {0x62, 0xDF, 0xFF}},
    {"attiny48", {0x62, 0xDF, 0xFF}},
    {"attiny88", {0x62, 0xDF, 0xFF}},
    {"attiny87", {0x62, 0xDF, 0xFF}},
    {"attiny167", {0x62, 0xDF, 0xFF}},
    {"attiny828", {0x6E, 0xDF, 0xFF}},
    {"attiny1634", {0x62, 0xDF, 0xFF}},
    {"atmega48", {0x62, 0xDF, 0xFF}},
    {"atmega48p", {0x62, 0xDF, 0xFF}},
    {"atmega88", {0x62, 0xDF, 0xF9}},
    {"atmega88p", {0x62, 0xDF, 0xF9}},
    {"atmega168", {0x62, 0xDF, 0xF9}},
    {"atmega168p", {0x62, 0xDF, 0xF9}},
    {"atmega328", {0x62, 0xD9, 0xFF}},
    {"atmega328p", {0x62, 0xD9, 0xFF}},
    {"atmega8", {0xE1, 0xD9}},
    {"atmega8515", {0xE1, 0xD9}},
    {"atmega8535", {0xC1, 0xD9}},
    {"atmega16", {0xE1, 0x99}},
    {"atmega32", {0xE1, 0x99}},
    {"atmega64", {0xE1, 0x99, 0xFD}},
    {"atmega128", {0xE1, 0x99, 0xFD}},
    {"atmega162", {0x62, 0x99, 0xFF}},
    {"atmega164a", {0x42, 0x99, 0xFF}},
    {"atmega164p", {0x42, 0x99, 0xFF}},
    {"atmega324a", {0x62, 0x99, 0xFF}},
    {"atmega324p", {0x62, 0x99, 0xFF}},
    {"atmega324pa", {0x42, 0x99, 0xFF}},
    {"atmega644", {0x42, 0x99, 0xFF}},
    {"atmega644p", {0x42, 0x99, 0xFF}},
    {"atmega1284", {0x62, 0x99, 0xFF}},
    {"atmega1284p", {0x42, 0x9D, 0xFF}},
    {"atmega169", {0x62, 0x99, 0xFF}},
    {"atmega165a", {0x62, 0x99, 0xFF}},
    {"atmega165p", {0x62, 0x99, 0xFF}},
    {"atmega325", {0x62, 0x99, 0xFF}},
    {"atmega325pa", {0x62, 0x99, 0xFF}},
    {"atmega3250", {0x62, 0x99, 0xFF}},
    {"atmega3250pa", {0x62, 0x99, 0xFF}},
    {"atmega329", {0x62, 0x99, 0xFF}},
    {"atmega329p", {0x62, 0x99, 0xFF}},
    {"atmega3290", {0x62, 0x99, 0xFF}},
    {"atmega3290pa", {0x62, 0x99, 0xFF}},
    {"atmega645", {0x62, 0x99, 0xFF}},
    {"atmega6450", {0x62, 0x99, 0xFF}},
    {"atmega649", {0x62, 0x99, 0xFF}},
    {"atmega649p", {0x62, 0x99, 0xFF}},
    {"atmega6490", {0x62, 0x99, 0xFF}},
    {"atmega640", {0x62, 0x99, 0xFF}},
    {"atmega1280", {0x62, 0x99, 0xFF}},
    {"atmega1281", {0x62, 0x99, 0xFF}},
    {"atmega2560", {0x62, 0x99, 0xFF}},
    {"atmega2561", {0x62, 0x99, 0xFF}},
    {"atmega8u2", {0x41, 0xD9, 0xFF}},
    {"atmega16u2", {0x41, 0xD9, 0xFF}},
    {"atmega32u2", {0x41, 0xD9, 0xFF}},
    {"at90usb82", {0x5E, 0xD9, 0xF4}},
    {"at90usb162", {0x5E, 0xD9, 0xF4}},
    {"atmega16u4", {0x41, 0x99, 0xFF}},
    {"atmega32u4", {0x51, 0xDD, 0xFF}},
    {"atmega32u6", {0x41, 0x99, 0xFF}},
    {"at90usb646", {0x62, 0x99, 0xF3}},
    {"at90usb1286", {0x62, 0x99, 0xF3}},
    {"at90can32", {0x62, 0x99, 0xFF}},
    {"at90can64", {0x62, 0x99, 0xFF}},
    {"at90can128", {0x62, 0x99, 0xFF}},
    {"at90pwm2", {0x62, 0xDF, 0xF9}},
    {"at90pwm2b", {0x62, 0xDF, 0xF9}},
    {"at90pwm81", {0x62, 0xD9, 0xFF}},
    {"at90pwm161", {0x62, 0xD9, 0xFD}},
    {"at90pwm216", {0x62, 0xDF, 0xF9}},
    {"atmega16m1", {0x41, 0xD9, 0xF9}},
    {"atmega32m1", {0x41, 0xD9, 0xF9}},
    {"atmega64m1", {0x41, 0xD9, 0xF9}},
    {"atmega32c1", {0x41, 0xD9, 0xF9}},
    {"atmega64c1", {0x41, 0xD9, 0xF9}},
    {"atmega128rfa1", {0x62, 0x99, 0xFE}},
    {"atmega64rfr2", {0x62, 0x99, 0xFE}},
    {"atmega644rfr2", {0x62, 0x99, 0xFE}},
    {"atmega128rfr2", {0x62, 0x99, 0xFE}},
    {"atmega1284rfr2", {0x62, 0x99, 0xFE}},
    {"atmega256rfr2", {0x62, 0x99, 0xFE}},
    {"atmega2564rfr2", {0x62, 0x99, 0xFE}},
};
const int sim_factory_count = sizeof sim_factory_table / sizeof sim_factory_table[0];

namespace {

// The bit of a fuse of the row's layout; SIM_NO_FUSE where it has none.
sim_fuse_bit bit_of(fuse_bit fuse) {
    if (fuse.mask == 0)
        return SIM_NO_FUSE;
    return {static_cast<int8_t>(fuse.byte), static_cast<uint8_t>(std::countr_zero(fuse.mask))};
}

const uint8_t* factory_fuses_of(const char* name) {
    for (int i = 0; i < sim_factory_count; i++)
        if (strcmp(sim_factory_table[i].name, name) == 0)
            return sim_factory_table[i].fuses;
    return nullptr;
}

// Each real chip's calibration is its own; a board's chip leaves the
// factory with 5a for its first byte and each next one more, values that
// suit the 7-bit OSCCAL of the ATtiny13 and 2313 as well as the 8-bit one
// of the others. The board file's calibration setting gives other ones.
constexpr uint8_t FACTORY_CALIBRATION = 0x5A;

sim_part view_of(const part_desc& row) {
    sim_part part = {.row = &row,
                     .name = row.name,
                     .codes = {row.codes[0], row.codes[1], row.codes[2]},
                     .flash_words = static_cast<int>(row.flash_words),
                     .eeprom_bytes = row.eeprom_bytes};
    part.calibration_bytes = calibration_bytes(&row);
    for (int i = 0; i < part.calibration_bytes; i++)
        part.calibration_factory[i] = static_cast<uint8_t>(FACTORY_CALIBRATION + i);
    const fuse_layout* f = row.fuses;
    if (row.page_words == 0) {
        // The classic parts whose serial interface reaches a fuse byte:
        // SPIEN (bit 5, read only) and FSTRT or RCEN (bit 0), both as shipped
        // (FSTRT/RCEN unprogrammed); the other bits read 1.
        if (f) {
            part.family = SIM_AT90S_FUSE;
            part.fuse_bytes = 1;
            part.fuse_factory[0] = 0xDF;
            part.fuse_mask[0] = 0x21;
            part.spien = bit_of(f->spien);
        }
        return part;
    }
    // A page being written reads 0xFF.
    part.family = SIM_PAGED;
    part.page_words = row.page_words;
    part.flash_ticks = row.flash_write_us;
    part.eeprom_ticks = row.eeprom_write_us;
    part.erase_ticks = row.erase_us;
    part.fuse_ticks = row.lock_write_us;
    part.polls = row.ready_poll;
    part.flash_busy_read = 0xFF;
    part.lock_mask = row.lock_bits;
    part.fuse_bytes = f->bytes;
    const uint8_t* factory = factory_fuses_of(row.name);
    for (int i = 0; i < SIM_FUSE_BYTES; i++) {
        part.fuse_mask[i] = f->valid[i];
        part.fuse_factory[i] = factory ? factory[i] : 0xFF;
    }
    if (!factory)
        part.fuse_factory[f->spien.byte] &= static_cast<uint8_t>(~f->spien.mask);
    part.spien = bit_of(f->spien);
    part.rstdisbl = bit_of(f->rstdisbl);
    part.dwen = bit_of(f->dwen);
    part.eesave = bit_of(f->eesave);
    return part;
}

constexpr int VIEWS_MAX = 256;

struct board_parts {
    sim_part views[VIEWS_MAX];
    int count = 0;
    board_parts() {
        for (int i = 0; i < part_count && i < VIEWS_MAX; i++)
            views[count++] = view_of(part_table[i]);
    }
};

// Made once for the process, when first asked, and never written after: the
// part table's rows are constants, and so is what the board sees in them.
const board_parts& parts() {
    static const board_parts all;
    return all;
}

} // namespace

const sim_part* sim_default_part() { return sim_part_named("at90s8515", 9); }

// Any name of a row, its own or one of its others.
const sim_part* sim_part_named(const char* name, size_t length) {
    char text[32];
    if (length >= sizeof text)
        return nullptr;
    memcpy(text, name, length);
    text[length] = '\0';
    const part_desc* row = find_part(text);
    const board_parts& all = parts();
    for (int i = 0; row && i < all.count; i++)
        if (all.views[i].row == row)
            return &all.views[i];
    return nullptr;
}

bool sim_part_has_boot_lock(const sim_part* part) {
    return part->family == SIM_PAGED && (part->lock_mask & 0x3C) != 0;
}
