// The chips this cable programs: one row per part with its device codes,
// memory sizes, flash page size, the write and erase times of its data sheet
// (microseconds), how it tells that a write is over, and its lock and fuse
// bytes. Which part a run uses is its session's.
#include "part.h"

#include <strings.h>

namespace {

// The serial programming interface is not disabled by any fuse these parts
// reach through it except the ones named here: SPIEN (high byte, bit 5) on
// every part, RSTDISBL and DWEN where the part has them.
const fuse_layout tiny2313_fuses = {.bytes = 3,
                                    .valid = {0xFF, 0xFF, 0x01},
                                    .spien = {FUSE_HIGH, 0x20},
                                    .rstdisbl = {FUSE_HIGH, 0x01},
                                    .dwen = {FUSE_HIGH, 0x80}};
const fuse_layout mega48_fuses = {.bytes = 3,
                                  .valid = {0xFF, 0xFF, 0x01},
                                  .spien = {FUSE_HIGH, 0x20},
                                  .rstdisbl = {FUSE_HIGH, 0x80},
                                  .dwen = {FUSE_HIGH, 0x40}};
// atmega88, atmega168 (boot loader fuses in the extended byte) and
// atmega328p (BODLEVEL there): three extended bits either way.
const fuse_layout mega88_fuses = {.bytes = 3,
                                  .valid = {0xFF, 0xFF, 0x07},
                                  .spien = {FUSE_HIGH, 0x20},
                                  .rstdisbl = {FUSE_HIGH, 0x80},
                                  .dwen = {FUSE_HIGH, 0x40}};
const fuse_layout mega8_fuses = {.bytes = 2,
                                 .valid = {0xFF, 0xFF, 0x00},
                                 .spien = {FUSE_HIGH, 0x20},
                                 .rstdisbl = {FUSE_HIGH, 0x80}};
// atmega8515, atmega8535 (compatibility mode fuse in bit 7 of the high
// byte), atmega16 and atmega32 (JTAG fuses there): neither reset disable nor
// debugWIRE.
const fuse_layout mega16_fuses = {
    .bytes = 2, .valid = {0xFF, 0xFF, 0x00}, .spien = {FUSE_HIGH, 0x20}};

// at90s2323, at90s4434, at90s8535: FSTRT (a short start-up time);
// at90s2343: RCEN (the internal RC oscillator), a clock source. SPIEN reads
// in bit 5 but the serial interface cannot change it.
const fuse_layout fstrt_fuse = {.bytes = 1,
                                .classic = true,
                                .valid = {0x21, 0x00, 0x00},
                                .spien = {FUSE_LOW, 0x20},
                                .clock = {FUSE_LOW, 0x00}};
const fuse_layout rcen_fuse = {.bytes = 1,
                               .classic = true,
                               .valid = {0x21, 0x00, 0x00},
                               .spien = {FUSE_LOW, 0x20},
                               .clock = {FUSE_LOW, 0x01}};

// The classic parts: their serial wait tables were not at hand; they keep
// the waits this program has always used (a byte 10 ms, Chip Erase 40 ms,
// lock bits 8 ms), longer than any figure of their newer neighbours.
constexpr part_desc classic(const char* name, uint8_t c1, uint8_t c2, uint16_t words,
                            uint16_t eeprom, const fuse_layout* fuses = nullptr) {
    return {.name = name,
            .codes = {0x1E, c1, c2},
            .flash_words = words,
            .eeprom_bytes = eeprom,
            .page_words = 0,
            .flash_write_us = 10000,
            .eeprom_write_us = 10000,
            .erase_us = 40000,
            .lock_write_us = 8000,
            .ready_poll = false,
            .lock = LOCK_MODE,
            .fuses = fuses};
}

// The page-mode parts: t_WD_FLASH (a page) and t_WD_FUSE are 4.5 ms on all
// of them; t_WD_EEPROM and t_WD_ERASE differ.
constexpr part_desc paged(const char* name, uint8_t c1, uint8_t c2, uint16_t words, uint16_t eeprom,
                          uint16_t page, uint32_t eeprom_us, uint32_t erase_us, bool poll,
                          uint8_t lock_bits, const fuse_layout& fuses) {
    return {.name = name,
            .codes = {0x1E, c1, c2},
            .flash_words = words,
            .eeprom_bytes = eeprom,
            .page_words = page,
            .flash_write_us = 4500,
            .eeprom_write_us = eeprom_us,
            .erase_us = erase_us,
            .lock_write_us = 4500,
            .ready_poll = poll,
            .lock = LOCK_BYTE,
            .lock_bits = lock_bits,
            .fuses = &fuses};
}

constexpr bool same_name(const char* a, const char* b) {
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

} // namespace

// Poll RDY/BSY only where the part's own instruction table lists it; the
// others are waited for. The attiny2313 and atmega48 have no boot lock bits.
constexpr part_desc part_table[] = {
    classic("at90s1200", 0x90, 0x01, 512, 64),
    classic("at90s2313", 0x91, 0x01, 1024, 128),
    classic("at90s2323", 0x91, 0x02, 1024, 128, &fstrt_fuse),
    classic("at90s2343", 0x91, 0x03, 1024, 128, &rcen_fuse),
    classic("at90s4414", 0x92, 0x01, 2048, 256),
    classic("at90s4434", 0x92, 0x02, 2048, 256, &fstrt_fuse),
    classic("at90s8515", 0x93, 0x01, 4096, 512),
    classic("at90s8535", 0x93, 0x03, 4096, 512, &fstrt_fuse),
    paged("attiny2313", 0x91, 0x0A, 1024, 128, 16, 4000, 4000, true, 0x03, tiny2313_fuses),
    paged("atmega48", 0x92, 0x05, 2048, 256, 32, 3600, 9000, true, 0x03, mega48_fuses),
    paged("atmega8", 0x93, 0x07, 4096, 512, 32, 9000, 9000, false, 0x3F, mega8_fuses),
    paged("atmega8515", 0x93, 0x06, 4096, 512, 32, 9000, 9000, false, 0x3F, mega16_fuses),
    paged("atmega8535", 0x93, 0x08, 4096, 512, 32, 9000, 9000, false, 0x3F, mega16_fuses),
    paged("atmega88", 0x93, 0x0A, 4096, 512, 32, 3600, 9000, true, 0x3F, mega88_fuses),
    paged("atmega16", 0x94, 0x03, 8192, 512, 64, 9000, 9000, false, 0x3F, mega16_fuses),
    paged("atmega168", 0x94, 0x06, 8192, 512, 64, 3600, 9000, true, 0x3F, mega88_fuses),
    paged("atmega32", 0x95, 0x02, 16384, 1024, 64, 9000, 9000, false, 0x3F, mega16_fuses),
    paged("atmega328p", 0x95, 0x0F, 16384, 1024, 64, 3600, 9000, true, 0x3F, mega88_fuses),
};
const int part_count = sizeof part_table / sizeof part_table[0];
const part_desc* const default_part = &part_table[6];
static_assert(same_name(part_table[6].name, "at90s8515"));

const part_desc* find_part(const char* name) {
    for (const part_desc& p : part_table)
        if (strcasecmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

const part_desc* part_with_codes(const uint8_t codes[3]) {
    for (const part_desc& p : part_table)
        if (p.codes[0] == codes[0] && p.codes[1] == codes[1] && p.codes[2] == codes[2])
            return &p;
    return nullptr;
}
