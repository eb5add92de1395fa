// The chips the simulated board can carry: sizes and device codes as the
// AVR headers give them (the AT90S4434's codes as its data sheet gives them),
// serial programming times, instruction set and fuses as the data sheets do.
#include "board.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr sim_fuse_bit LOW(int bit) { return {0, static_cast<uint8_t>(bit)}; }
constexpr sim_fuse_bit HIGH(int bit) { return {1, static_cast<uint8_t>(bit)}; }

// The classic parts whose serial interface reaches a fuse byte: SPIEN (bit 5,
// read only) and FSTRT or RCEN (bit 0), both as shipped (FSTRT/RCEN
// unprogrammed); the other bits read 1.
constexpr sim_part with_fuse(sim_part part) {
    part.family = SIM_AT90S_FUSE;
    part.fuse_bytes = 1;
    part.fuse_factory[0] = 0xDF;
    part.fuse_mask[0] = 0x21;
    part.spien = LOW(5);
    return part;
}

// What every page-mode part at hand shares: page and fuse writes of 4.5 ms,
// a page being written reads 0xFF, SPIEN in bit 5 of the high fuse byte.
constexpr sim_part paged(sim_part part) {
    part.family = SIM_PAGED;
    part.flash_ticks = 4500;
    part.fuse_ticks = 4500;
    part.flash_busy_read = 0xFF;
    part.spien = HIGH(5);
    return part;
}

// The ATmega48/88/168/328P (one data sheet): Poll RDY/BSY, EEPROM bytes of
// 3.6 ms, three fuse bytes with RSTDISBL, DWEN and EESAVE in the high byte.
constexpr sim_part mega48_family(sim_part part) {
    part = paged(part);
    part.eeprom_ticks = 3600;
    part.polls = true;
    part.fuse_bytes = 3;
    part.rstdisbl = HIGH(7);
    part.dwen = HIGH(6);
    part.eesave = HIGH(3);
    part.clock_fuses = SIM_CLOCK_MEGA48;
    part.ports[0] = {'B', 0xFF};
    part.ports[1] = {'C', 0x7F};
    part.ports[2] = {'D', 0xFF};
    return part;
}

// The ATmega8, 8515, 8535, 16 and 32: EEPROM bytes of 9 ms, boot lock bits,
// a low and a high fuse byte with EESAVE in bit 3 of the high byte.
constexpr sim_part mega8_family(sim_part part) {
    part = paged(part);
    part.eeprom_ticks = 9000;
    part.lock_mask = 0x3F;
    part.fuse_bytes = 2;
    part.eesave = HIGH(3);
    part.clock_fuses = SIM_CLOCK_MEGA8;
    return part;
}

// The 40-pin ATmegas: ports A to D with all eight pins each.
constexpr sim_part forty_pins(sim_part part) {
    for (int i = 0; i < 4; ++i)
        part.ports[i] = {static_cast<char>('A' + i), 0xFF};
    return part;
}

} // namespace

static constinit const sim_part PARTS[] = {
    {.name = "at90s1200", .codes = {0x1E, 0x90, 0x01}, .flash_words = 512, .eeprom_bytes = 64},
    {.name = "at90s2313", .codes = {0x1E, 0x91, 0x01}, .flash_words = 1024, .eeprom_bytes = 128},
    with_fuse({.name = "at90s2323",
               .codes = {0x1E, 0x91, 0x02},
               .flash_words = 1024,
               .eeprom_bytes = 128}),
    with_fuse({.name = "at90s2343",
               .codes = {0x1E, 0x91, 0x03},
               .flash_words = 1024,
               .eeprom_bytes = 128}),
    {.name = "at90s4414", .codes = {0x1E, 0x92, 0x01}, .flash_words = 2048, .eeprom_bytes = 256},
    with_fuse({.name = "at90s4434",
               .codes = {0x1E, 0x92, 0x02},
               .flash_words = 2048,
               .eeprom_bytes = 256}),
    {.name = "at90s8515", .codes = {0x1E, 0x93, 0x01}, .flash_words = 4096, .eeprom_bytes = 512},
    with_fuse({.name = "at90s8535",
               .codes = {0x1E, 0x93, 0x03},
               .flash_words = 4096,
               .eeprom_bytes = 512}),
    paged({.name = "attiny2313",
           .codes = {0x1E, 0x91, 0x0A},
           .flash_words = 1024,
           .eeprom_bytes = 128,
           .page_words = 16,
           .eeprom_ticks = 4000,
           .erase_ticks = 4000,
           .polls = true,
           .fuse_bytes = 3,
           .fuse_factory = {0x64, 0xDF, 0xFF},
           .fuse_mask = {0xFF, 0xFF, 0x01},
           .rstdisbl = HIGH(0),
           .dwen = HIGH(7),
           .eesave = HIGH(6),
           .clock_fuses = SIM_CLOCK_TINY2313,
           .ports = {{'A', 0x07}, {'B', 0xFF}, {'D', 0x7F}}}),
    mega48_family({.name = "atmega48",
                   .codes = {0x1E, 0x92, 0x05},
                   .flash_words = 2048,
                   .eeprom_bytes = 256,
                   .page_words = 32,
                   .fuse_factory = {0x62, 0xDF, 0xFF},
                   .fuse_mask = {0xFF, 0xFF, 0x01}}),
    mega8_family({.name = "atmega8",
                  .codes = {0x1E, 0x93, 0x07},
                  .flash_words = 4096,
                  .eeprom_bytes = 512,
                  .page_words = 32,
                  .fuse_factory = {0xE1, 0xD9, 0xFF},
                  .rstdisbl = HIGH(7),
                  .ports = {{'B', 0xFF}, {'C', 0x7F}, {'D', 0xFF}}}),
    mega8_family({.name = "atmega8515",
                  .codes = {0x1E, 0x93, 0x06},
                  .flash_words = 4096,
                  .eeprom_bytes = 512,
                  .page_words = 32,
                  .fuse_factory = {0xE1, 0xD9, 0xFF},
                  .ports = {{'A', 0xFF}, {'B', 0xFF}, {'C', 0xFF}, {'D', 0xFF}, {'E', 0x07}}}),
    // No data sheet pages at hand: times and instruction set as the atmega8515
    // and its neighbours, the low fuse byte as its header has it.
    forty_pins(mega8_family({.name = "atmega8535",
                             .codes = {0x1E, 0x93, 0x08},
                             .flash_words = 4096,
                             .eeprom_bytes = 512,
                             .page_words = 32,
                             .fuse_factory = {0xC1, 0xD9, 0xFF}})),
    mega48_family({.name = "atmega88",
                   .codes = {0x1E, 0x93, 0x0A},
                   .flash_words = 4096,
                   .eeprom_bytes = 512,
                   .page_words = 32,
                   .lock_mask = 0x3F,
                   .fuse_factory = {0x62, 0xDF, 0xF9},
                   .fuse_mask = {0xFF, 0xFF, 0x07}}),
    forty_pins(mega8_family({.name = "atmega16",
                             .codes = {0x1E, 0x94, 0x03},
                             .flash_words = 8192,
                             .eeprom_bytes = 512,
                             .page_words = 64,
                             .polls = true,
                             .fuse_factory = {0xE1, 0x99, 0xFF}})),
    mega48_family({.name = "atmega168",
                   .codes = {0x1E, 0x94, 0x06},
                   .flash_words = 8192,
                   .eeprom_bytes = 512,
                   .page_words = 64,
                   .lock_mask = 0x3F,
                   .fuse_factory = {0x62, 0xDF, 0xF9},
                   .fuse_mask = {0xFF, 0xFF, 0x07}}),
    forty_pins(mega8_family({.name = "atmega32",
                             .codes = {0x1E, 0x95, 0x02},
                             .flash_words = 16384,
                             .eeprom_bytes = 1024,
                             .page_words = 64,
                             .fuse_factory = {0xE1, 0x99, 0xFF}})),
    mega48_family({.name = "atmega328p",
                   .codes = {0x1E, 0x95, 0x0F},
                   .flash_words = 16384,
                   .eeprom_bytes = 1024,
                   .page_words = 64,
                   .lock_mask = 0x3F,
                   .fuse_factory = {0x62, 0xD9, 0xFF},
                   .fuse_mask = {0xFF, 0xFF, 0x07}}),
};

const sim_part* sim_default_part() { return sim_part_named("at90s8515", 9); }

const sim_part* sim_part_named(const char* name, size_t length) {
    for (const sim_part& part : PARTS)
        if (strlen(part.name) == length && strncasecmp(part.name, name, length) == 0)
            return &part;
    return nullptr;
}

bool sim_part_has_boot_lock(const sim_part* part) {
    return part->family == SIM_PAGED && (part->lock_mask & 0x3C) != 0;
}
