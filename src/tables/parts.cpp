// SPDX-License-Identifier: GPL-3.0-or-later
// The chips this cable programs: one row per part with its device codes,
// memory sizes, flash page size, the write and erase waits of its data sheet
// (microseconds), how it tells that a write is over, and its lock and fuse
// bytes; and the AVRs that take another programming interface. The sizes,
// codes and fuse layouts are those of avr-libc's headers, where the data
// sheets do not say otherwise (a test holds the table to the headers).
#include "part.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The serial programming interface is not disabled by any fuse these parts
// reach through it except the ones named here: SPIEN on every part,
// RSTDISBL and DWEN where the part has them.
const fuse_layout attiny13_fuses = {.bytes = 2,
                                    .valid = {0xFF, 0x1F, 0x00},
                                    .spien = {FUSE_LOW, 0x80},
                                    .rstdisbl = {FUSE_HIGH, 0x01},
                                    .dwen = {FUSE_HIGH, 0x08},
                                    .clock = {FUSE_LOW, 0x03},
                                    .eesave = {FUSE_LOW, 0x40}};
const fuse_layout attiny2313_fuses = {.bytes = 3,
                                      .valid = {0xFF, 0xFF, 0x01},
                                      .spien = {FUSE_HIGH, 0x20},
                                      .rstdisbl = {FUSE_HIGH, 0x01},
                                      .dwen = {FUSE_HIGH, 0x80},
                                      .eesave = {FUSE_HIGH, 0x40}};
// The ATtiny24/44/84, 25/45/85, 261/461/861, 43U, 48/88, 87/167 and the
// ATmega48 and 48P: SELFPRGEN alone in the extended byte.
const fuse_layout attiny24_fuses = {.bytes = 3,
                                    .valid = {0xFF, 0xFF, 0x01},
                                    .spien = {FUSE_HIGH, 0x20},
                                    .rstdisbl = {FUSE_HIGH, 0x80},
                                    .dwen = {FUSE_HIGH, 0x40},
                                    .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout attiny828_fuses = {.bytes = 3,
                                     .valid = {0xF3, 0xFF, 0xF7},
                                     .spien = {FUSE_HIGH, 0x20},
                                     .rstdisbl = {FUSE_HIGH, 0x80},
                                     .dwen = {FUSE_HIGH, 0x40},
                                     .clock = {FUSE_LOW, 0x33},
                                     .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout attiny1634_fuses = {.bytes = 3,
                                      .valid = {0xDF, 0xFF, 0x1F},
                                      .spien = {FUSE_HIGH, 0x20},
                                      .rstdisbl = {FUSE_HIGH, 0x80},
                                      .dwen = {FUSE_HIGH, 0x40},
                                      .clock = {FUSE_LOW, 0x1F},
                                      .eesave = {FUSE_HIGH, 0x08}};
// atmega88, atmega168 (boot loader fuses in the extended byte) and
// atmega328p (BODLEVEL there): three extended bits either way.
const fuse_layout atmega88_fuses = {.bytes = 3,
                                    .valid = {0xFF, 0xFF, 0x07},
                                    .spien = {FUSE_HIGH, 0x20},
                                    .rstdisbl = {FUSE_HIGH, 0x80},
                                    .dwen = {FUSE_HIGH, 0x40},
                                    .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout atmega8_fuses = {.bytes = 2,
                                   .valid = {0xFF, 0xFF, 0x00},
                                   .spien = {FUSE_HIGH, 0x20},
                                   .rstdisbl = {FUSE_HIGH, 0x80},
                                   .eesave = {FUSE_HIGH, 0x08}};
// atmega8515, atmega8535 (compatibility mode fuse in bit 7 of the high
// byte), atmega16 and atmega32 (JTAG fuses there): neither reset disable nor
// debugWIRE.
const fuse_layout atmega8515_fuses = {.bytes = 2,
                                      .valid = {0xFF, 0xFF, 0x00},
                                      .spien = {FUSE_HIGH, 0x20},
                                      .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout atmega64_fuses = {.bytes = 3,
                                    .valid = {0xFF, 0xFF, 0x03},
                                    .spien = {FUSE_HIGH, 0x20},
                                    .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout atmega162_fuses = {.bytes = 3,
                                     .valid = {0xFF, 0xFF, 0x1E},
                                     .spien = {FUSE_HIGH, 0x20},
                                     .eesave = {FUSE_HIGH, 0x08}};
// The JTAG parts with BODLEVEL in the extended byte: ATmega164..1284,
// 640..2561.
const fuse_layout atmega164a_fuses = {.bytes = 3,
                                      .valid = {0xFF, 0xFF, 0x07},
                                      .spien = {FUSE_HIGH, 0x20},
                                      .eesave = {FUSE_HIGH, 0x08}};
// The ATmega165/169 and their A and P revisions: RSTDISBL in bit 0 of the
// extended byte, below BODLEVEL2..0.
const fuse_layout atmega169_fuses = {.bytes = 3,
                                     .valid = {0xFF, 0xFF, 0x0F},
                                     .spien = {FUSE_HIGH, 0x20},
                                     .rstdisbl = {FUSE_EXTENDED, 0x01},
                                     .eesave = {FUSE_HIGH, 0x08}};
// The ATmega325..6490: RSTDISBL in bit 0 of the extended byte, below
// BODLEVEL1..0.
const fuse_layout atmega325_fuses = {.bytes = 3,
                                     .valid = {0xFF, 0xFF, 0x07},
                                     .spien = {FUSE_HIGH, 0x20},
                                     .rstdisbl = {FUSE_EXTENDED, 0x01},
                                     .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout atmega649p_fuses = {.bytes = 3,
                                      .valid = {0xFF, 0xFF, 0x06},
                                      .spien = {FUSE_HIGH, 0x20},
                                      .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout atmega8u2_fuses = {.bytes = 3,
                                     .valid = {0xFF, 0xFF, 0x0F},
                                     .spien = {FUSE_HIGH, 0x20},
                                     .rstdisbl = {FUSE_HIGH, 0x40},
                                     .dwen = {FUSE_HIGH, 0x80},
                                     .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout atmega16u4_fuses = {.bytes = 3,
                                      .valid = {0xFF, 0xFF, 0x0F},
                                      .spien = {FUSE_HIGH, 0x20},
                                      .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout at90can32_fuses = {.bytes = 3,
                                     .valid = {0xFF, 0xFF, 0x0E},
                                     .spien = {FUSE_HIGH, 0x20},
                                     .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout at90pwm2_fuses = {.bytes = 3,
                                    .valid = {0xFF, 0xFF, 0xF7},
                                    .spien = {FUSE_HIGH, 0x20},
                                    .rstdisbl = {FUSE_HIGH, 0x80},
                                    .dwen = {FUSE_HIGH, 0x40},
                                    .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout at90pwm81_fuses = {.bytes = 3,
                                     .valid = {0xFF, 0xFF, 0xFF},
                                     .spien = {FUSE_HIGH, 0x20},
                                     .rstdisbl = {FUSE_HIGH, 0x80},
                                     .dwen = {FUSE_HIGH, 0x40},
                                     .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout at90pwm161_fuses = {.bytes = 3,
                                      .valid = {0xFF, 0xFF, 0xFF},
                                      .spien = {FUSE_HIGH, 0x20},
                                      .rstdisbl = {FUSE_HIGH, 0x80},
                                      .dwen = {FUSE_HIGH, 0x40},
                                      .clock = {FUSE_LOW, 0x3F},
                                      .eesave = {FUSE_HIGH, 0x08}};
const fuse_layout atmega16m1_fuses = {.bytes = 3,
                                      .valid = {0xFF, 0xFF, 0x3F},
                                      .spien = {FUSE_HIGH, 0x20},
                                      .rstdisbl = {FUSE_HIGH, 0x80},
                                      .dwen = {FUSE_HIGH, 0x40},
                                      .eesave = {FUSE_HIGH, 0x08}};
// The ATmega128RFA1 and the RFR2 parts: CKSEL and SUT in one field.
const fuse_layout atmega128rfa1_fuses = {.bytes = 3,
                                         .valid = {0xFF, 0xFF, 0x07},
                                         .spien = {FUSE_HIGH, 0x20},
                                         .clock = {FUSE_LOW, 0x3F},
                                         .eesave = {FUSE_HIGH, 0x08}};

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

// The I/O ports of each package, as avr-libc's headers give them (a test
// holds each row to its header).
// AT90S1200, AT90S2313.
constexpr part_ports at90s1200_ports = {.b = 0xFF, .d = 0x7F};
constexpr part_ports at90s2323_ports = {.b = 0x07};
constexpr part_ports at90s2343_ports = {.b = 0x1F};
// The 40-pin parts: AT90S4414..8535, ATmega8535, 16, 32, 164..1284.
constexpr part_ports forty_pin_ports = {.a = 0xFF, .b = 0xFF, .c = 0xFF, .d = 0xFF};
// ATtiny13, 25/45/85.
constexpr part_ports attiny13_ports = {.b = 0x3F};
constexpr part_ports attiny2313_ports = {.a = 0x07, .b = 0xFF, .d = 0x7F};
constexpr part_ports attiny24_ports = {.a = 0xFF, .b = 0x0F};
// ATtiny261/461/861, 43U, 87/167.
constexpr part_ports attiny261_ports = {.a = 0xFF, .b = 0xFF};
constexpr part_ports attiny48_ports = {.a = 0x0F, .b = 0xFF, .c = 0xFF, .d = 0xFF};
constexpr part_ports attiny828_ports = {.a = 0xFF, .b = 0xFF, .c = 0xFF, .d = 0x0F};
constexpr part_ports attiny1634_ports = {.a = 0xFF, .b = 0x0F, .c = 0x3F};
// ATmega8, 48..328.
constexpr part_ports atmega48_ports = {.b = 0xFF, .c = 0x7F, .d = 0xFF};
// ATmega8515, 162.
constexpr part_ports atmega8515_ports = {.a = 0xFF, .b = 0xFF, .c = 0xFF, .d = 0xFF, .e = 0x07};
// ATmega64, 128, the 64-pin LCD family 165..649, AT90CAN.
constexpr part_ports atmega64_ports = {
    .a = 0xFF, .b = 0xFF, .c = 0xFF, .d = 0xFF, .e = 0xFF, .f = 0xFF, .g = 0x1F};
// ATmega3250..6490, 100 pins.
constexpr part_ports atmega3250_ports = {.a = 0xFF,
                                         .b = 0xFF,
                                         .c = 0xFF,
                                         .d = 0xFF,
                                         .e = 0xFF,
                                         .f = 0xFF,
                                         .g = 0x1F,
                                         .h = 0xFF,
                                         .j = 0x7F};
// ATmega640, 1280, 2560.
constexpr part_ports atmega640_ports = {.a = 0xFF,
                                        .b = 0xFF,
                                        .c = 0xFF,
                                        .d = 0xFF,
                                        .e = 0xFF,
                                        .f = 0xFF,
                                        .g = 0x3F,
                                        .h = 0xFF,
                                        .j = 0xFF,
                                        .k = 0xFF,
                                        .l = 0xFF};
// ATmega1281, 2561, 128RFA1.
constexpr part_ports atmega1281_ports = {
    .a = 0xFF, .b = 0xFF, .c = 0xFF, .d = 0xFF, .e = 0xFF, .f = 0xFF, .g = 0x3F};
// ATmega8U2..32U2, AT90USB82/162.
constexpr part_ports atmega8u2_ports = {.b = 0xFF, .c = 0xF7, .d = 0xFF};
constexpr part_ports atmega16u4_ports = {.b = 0xFF, .c = 0xC0, .d = 0xFF, .e = 0x44, .f = 0xF3};
// ATmega32U6, AT90USB646..1287.
constexpr part_ports at90usb646_ports = {
    .a = 0xFF, .b = 0xFF, .c = 0xFF, .d = 0xFF, .e = 0xFF, .f = 0xFF};
// AT90PWM2/3, 2B/3B, 216/316, the M1 and C1 parts.
constexpr part_ports at90pwm2_ports = {.b = 0xFF, .c = 0xFF, .d = 0xFF, .e = 0x07};
// AT90PWM81/161.
constexpr part_ports at90pwm81_ports = {.b = 0xFF, .d = 0xFF, .e = 0x07};
// The RFR2 parts.
constexpr part_ports atmega64rfr2_ports = {
    .a = 0xFF, .b = 0xFF, .c = 0xFF, .d = 0xFF, .e = 0xFF, .f = 0xFF, .g = 0xFF};

// The classic parts: their serial wait tables were not at hand; they keep
// the waits this program has always used (a byte 10 ms, Chip Erase 40 ms,
// lock bits 8 ms), longer than any figure of their newer neighbours.
constexpr part_desc classic(const char* name, uint8_t c1, uint8_t c2, uint16_t words,
                            uint16_t eeprom, const part_ports& ports,
                            const fuse_layout* fuses = nullptr) {
    return {.name = name,
            .also = nullptr,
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
            .fuses = fuses,
            .ports = ports};
}

// The waits of a page-mode family, t_WD_FLASH (a page), t_WD_EEPROM (a
// byte), t_WD_ERASE and t_WD_FUSE (also the lock byte), and whether its
// instruction table has Poll RDY/BSY. Where data sheet revisions differ the
// longer wait is taken; where a family's own figures were not at hand it
// takes the longest of its neighbours and waits instead of polling.
struct page_family {
    uint32_t flash_us, eeprom_us, erase_us, fuse_us;
    bool poll;
};
// ATtiny13/13A, 24/44/84(A), 25/45/85, 261/461/861(A), 2313/2313A/4313, 43U:
// the newer revisions give Chip Erase 9.0 ms where the first gave 4.0 ms.
constexpr page_family TINY = {4500, 4000, 9000, 4500, true};
// ATtiny48/88, 87/167, 828, 1634: as TINY, waited for.
constexpr page_family TINY_NF = {4500, 4000, 9000, 4500, false};
// ATmega48/88/168/328 and their A, P and PA revisions.
constexpr page_family MEGA48 = {4500, 3600, 9000, 4500, true};
// ATmega8/8A, 8515, 8535, 32/32A: no Poll RDY/BSY.
constexpr page_family MEGA8 = {4500, 9000, 9000, 4500, false};
// ATmega16/16A: as MEGA8, with Poll RDY/BSY.
constexpr page_family MEGA16 = {4500, 9000, 9000, 4500, true};
// ATmega128/128A (the A's data sheet: 5, 10 and 10 ms) and the ATmega162,
// whose figures were not at hand.
constexpr page_family MEGA128 = {5000, 10000, 10000, 4500, false};
// ATmega164/324/644/1284 and their A, P and PA revisions (one revision gives
// EEPROM bytes 3.6 ms, the others 9.0 ms).
constexpr page_family MEGA164 = {4500, 9000, 9000, 4500, true};
// ATmega8U2/16U2/32U2, AT90USB82/162, ATmega16U4/32U4.
constexpr page_family MEGA_U4 = {4500, 9000, 9000, 4500, true};
// ATmega64/64A and the families whose own figures were not at hand
// (165/169..6490, 640..2561, 32U6, AT90USB646..1287, AT90CAN, AT90PWM2/3,
// 2B/3B, 216/316, the M1 and C1 parts): the ATmega figures, waited for.
constexpr page_family MEGA_NF = {4500, 9000, 9000, 4500, false};
// AT90PWM81/161.
constexpr page_family PWM81 = {4500, 3600, 9000, 4500, false};
// ATmega64/128/256 RFR2 and 644/1284/2564 RFR2.
constexpr page_family RFR2 = {4500, 13000, 18500, 4500, true};
// ATmega128RFA1: the RFR2 figures, waited for.
constexpr page_family RFA1 = {4500, 13000, 18500, 4500, false};

constexpr part_desc paged(const char* name, const char* also, uint8_t c1, uint8_t c2,
                          uint32_t words, uint16_t eeprom, uint16_t page, const page_family& family,
                          uint8_t lock_bits, const fuse_layout& fuses, const part_ports& ports,
                          clock_fuses clock = CLOCK_UNGIVEN) {
    return {.name = name,
            .also = also,
            .codes = {0x1E, c1, c2},
            .flash_words = words,
            .eeprom_bytes = eeprom,
            .page_words = page,
            .flash_write_us = family.flash_us,
            .eeprom_write_us = family.eeprom_us,
            .erase_us = family.erase_us,
            .lock_write_us = family.fuse_us,
            .ready_poll = family.poll,
            .lock = LOCK_BYTE,
            .lock_bits = lock_bits,
            .fuses = &fuses,
            .ports = ports,
            .clock = clock};
}

constexpr bool same_name(const char* a, const char* b) {
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

// name is one of the space-separated words of list.
bool among(const char* name, const char* list) {
    size_t length = strlen(name);
    for (const char* at = list; at && *at;) {
        const char* end = strchr(at, ' ');
        size_t word = end ? static_cast<size_t>(end - at) : strlen(at);
        if (word == length && strncasecmp(at, name, length) == 0)
            return true;
        at = end ? end + 1 : nullptr;
    }
    return false;
}

// The families whose names have a short id, as users of other AVR
// programmers type them: the name's prefix gives way to the id's, and what
// follows, which begins with a digit, stays (atmega328p m328p, attiny85 t85,
// at90s8515 8515). Full names all begin with "at" and ids never do, and
// each family's ids have a prefix of their own, so an id names one name.
struct short_family {
    const char* name_prefix;
    const char* id_prefix;
};
constexpr short_family SHORT_FAMILIES[] = {{"atmega", "m"}, {"attiny", "t"}, {"at90s", ""}};

bool starts_with_digit(const char* text) { return *text >= '0' && *text <= '9'; }

// The name a short id stands for, in full; false when text is no
// short id (or the name would not fit).
bool name_of_short_id(const char* text, char* full, size_t size) {
    for (const short_family& f : SHORT_FAMILIES) {
        size_t prefix = strlen(f.id_prefix);
        const char* rest = text + prefix;
        if (strncasecmp(text, f.id_prefix, prefix) != 0 || !starts_with_digit(rest))
            continue;
        return static_cast<size_t>(snprintf(full, size, "%s%s", f.name_prefix, rest)) < size;
    }
    return false;
}

} // namespace

// The lock byte has boot lock bits (0x3F) where the part has a boot section.
// The codes of the ATmega164A (1e 94 0f) and 164P (1e 94 0a) are their data
// sheets'; avr-libc has them the other way round. The AT90PWM2/3 and
// AT90USB82 codes are their data sheets' (avr-libc gives none). What the
// clock fuses select is given for the ATtiny13, 24/44/84, 25/45/85,
// 2313/4313 and the ATmega8, 8515, 8535, 16, 32, 64, 128, 48..328,
// 164..1284 and 640..2561; on the others they name no frequency here.
constexpr part_desc part_table[] = {
    classic("at90s1200", 0x90, 0x01, 512, 64, at90s1200_ports),
    classic("at90s2313", 0x91, 0x01, 1024, 128, at90s1200_ports),
    classic("at90s2323", 0x91, 0x02, 1024, 128, at90s2323_ports, &fstrt_fuse),
    classic("at90s2343", 0x91, 0x03, 1024, 128, at90s2343_ports, &rcen_fuse),
    classic("at90s4414", 0x92, 0x01, 2048, 256, forty_pin_ports),
    classic("at90s4434", 0x92, 0x02, 2048, 256, forty_pin_ports, &fstrt_fuse),
    classic("at90s8515", 0x93, 0x01, 4096, 512, forty_pin_ports),
    classic("at90s8535", 0x93, 0x03, 4096, 512, forty_pin_ports, &fstrt_fuse),
    paged("attiny13", "attiny13a", 0x90, 0x07, 512, 64, 16, TINY, 0x03, attiny13_fuses,
          attiny13_ports, CLOCK_TINY13),
    paged("attiny2313", "attiny2313a", 0x91, 0x0A, 1024, 128, 16, TINY, 0x03, attiny2313_fuses,
          attiny2313_ports, CLOCK_TINY2313),
    paged("attiny4313", nullptr, 0x92, 0x0D, 2048, 256, 32, TINY, 0x03, attiny2313_fuses,
          attiny2313_ports, CLOCK_TINY2313),
    paged("attiny24", "attiny24a", 0x91, 0x0B, 1024, 128, 16, TINY, 0x03, attiny24_fuses,
          attiny24_ports, CLOCK_TINY24),
    paged("attiny44", "attiny44a", 0x92, 0x07, 2048, 256, 32, TINY, 0x03, attiny24_fuses,
          attiny24_ports, CLOCK_TINY24),
    paged("attiny84", "attiny84a", 0x93, 0x0C, 4096, 512, 32, TINY, 0x03, attiny24_fuses,
          attiny24_ports, CLOCK_TINY24),
    paged("attiny25", nullptr, 0x91, 0x08, 1024, 128, 16, TINY, 0x03, attiny24_fuses,
          attiny13_ports, CLOCK_TINY25),
    paged("attiny45", nullptr, 0x92, 0x06, 2048, 256, 32, TINY, 0x03, attiny24_fuses,
          attiny13_ports, CLOCK_TINY25),
    paged("attiny85", nullptr, 0x93, 0x0B, 4096, 512, 32, TINY, 0x03, attiny24_fuses,
          attiny13_ports, CLOCK_TINY25),
    paged("attiny261", "attiny261a", 0x91, 0x0C, 1024, 128, 16, TINY, 0x03, attiny24_fuses,
          attiny261_ports),
    paged("attiny461", "attiny461a", 0x92, 0x08, 2048, 256, 32, TINY, 0x03, attiny24_fuses,
          attiny261_ports),
    paged("attiny861", "attiny861a", 0x93, 0x0D, 4096, 512, 32, TINY, 0x03, attiny24_fuses,
          attiny261_ports),
    paged("attiny43u", nullptr, 0x92, 0x0C, 2048, 64, 32, TINY, 0x03, attiny24_fuses,
          attiny261_ports),
    paged("attiny48", nullptr, 0x92, 0x09, 2048, 64, 32, TINY_NF, 0x03, attiny24_fuses,
          attiny48_ports),
    paged("attiny88", nullptr, 0x93, 0x11, 4096, 64, 32, TINY_NF, 0x03, attiny24_fuses,
          attiny48_ports),
    paged("attiny87", nullptr, 0x93, 0x87, 4096, 512, 64, TINY_NF, 0x03, attiny24_fuses,
          attiny261_ports),
    paged("attiny167", nullptr, 0x94, 0x87, 8192, 512, 64, TINY_NF, 0x03, attiny24_fuses,
          attiny261_ports),
    paged("attiny828", nullptr, 0x93, 0x14, 4096, 256, 32, TINY_NF, 0x3F, attiny828_fuses,
          attiny828_ports),
    paged("attiny1634", nullptr, 0x94, 0x12, 8192, 256, 16, TINY_NF, 0x03, attiny1634_fuses,
          attiny1634_ports),
    paged("atmega48", "atmega48a", 0x92, 0x05, 2048, 256, 32, MEGA48, 0x03, attiny24_fuses,
          atmega48_ports, CLOCK_MEGA48),
    paged("atmega48p", "atmega48pa", 0x92, 0x0A, 2048, 256, 32, MEGA48, 0x03, attiny24_fuses,
          atmega48_ports, CLOCK_MEGA48),
    paged("atmega88", "atmega88a", 0x93, 0x0A, 4096, 512, 32, MEGA48, 0x3F, atmega88_fuses,
          atmega48_ports, CLOCK_MEGA48),
    paged("atmega88p", "atmega88pa", 0x93, 0x0F, 4096, 512, 32, MEGA48, 0x3F, atmega88_fuses,
          atmega48_ports, CLOCK_MEGA48),
    paged("atmega168", "atmega168a", 0x94, 0x06, 8192, 512, 64, MEGA48, 0x3F, atmega88_fuses,
          atmega48_ports, CLOCK_MEGA48),
    paged("atmega168p", "atmega168pa", 0x94, 0x0B, 8192, 512, 64, MEGA48, 0x3F, atmega88_fuses,
          atmega48_ports, CLOCK_MEGA48),
    paged("atmega328", nullptr, 0x95, 0x14, 16384, 1024, 64, MEGA48, 0x3F, atmega88_fuses,
          atmega48_ports, CLOCK_MEGA48),
    paged("atmega328p", nullptr, 0x95, 0x0F, 16384, 1024, 64, MEGA48, 0x3F, atmega88_fuses,
          atmega48_ports, CLOCK_MEGA48),
    paged("atmega8", "atmega8a", 0x93, 0x07, 4096, 512, 32, MEGA8, 0x3F, atmega8_fuses,
          atmega48_ports, CLOCK_MEGA8),
    paged("atmega8515", nullptr, 0x93, 0x06, 4096, 512, 32, MEGA8, 0x3F, atmega8515_fuses,
          atmega8515_ports, CLOCK_MEGA8),
    paged("atmega8535", nullptr, 0x93, 0x08, 4096, 512, 32, MEGA8, 0x3F, atmega8515_fuses,
          forty_pin_ports, CLOCK_MEGA8),
    paged("atmega16", "atmega16a", 0x94, 0x03, 8192, 512, 64, MEGA16, 0x3F, atmega8515_fuses,
          forty_pin_ports, CLOCK_MEGA8),
    paged("atmega32", "atmega32a", 0x95, 0x02, 16384, 1024, 64, MEGA8, 0x3F, atmega8515_fuses,
          forty_pin_ports, CLOCK_MEGA8),
    paged("atmega64", "atmega64a", 0x96, 0x02, 32768, 2048, 128, MEGA_NF, 0x3F, atmega64_fuses,
          atmega64_ports, CLOCK_MEGA8),
    paged("atmega128", "atmega128a", 0x97, 0x02, 65536, 4096, 128, MEGA128, 0x3F, atmega64_fuses,
          atmega64_ports, CLOCK_MEGA8),
    paged("atmega162", nullptr, 0x94, 0x04, 8192, 512, 64, MEGA128, 0x3F, atmega162_fuses,
          atmega8515_ports),
    paged("atmega164a", nullptr, 0x94, 0x0F, 8192, 512, 64, MEGA164, 0x3F, atmega164a_fuses,
          forty_pin_ports, CLOCK_MEGA48),
    paged("atmega164p", "atmega164pa", 0x94, 0x0A, 8192, 512, 64, MEGA164, 0x3F, atmega164a_fuses,
          forty_pin_ports, CLOCK_MEGA48),
    paged("atmega324a", nullptr, 0x95, 0x15, 16384, 1024, 64, MEGA164, 0x3F, atmega164a_fuses,
          forty_pin_ports, CLOCK_MEGA48),
    paged("atmega324p", nullptr, 0x95, 0x08, 16384, 1024, 64, MEGA164, 0x3F, atmega164a_fuses,
          forty_pin_ports, CLOCK_MEGA48),
    paged("atmega324pa", nullptr, 0x95, 0x11, 16384, 1024, 64, MEGA164, 0x3F, atmega164a_fuses,
          forty_pin_ports, CLOCK_MEGA48),
    paged("atmega644", "atmega644a", 0x96, 0x09, 32768, 2048, 128, MEGA164, 0x3F, atmega164a_fuses,
          forty_pin_ports, CLOCK_MEGA48),
    paged("atmega644p", "atmega644pa", 0x96, 0x0A, 32768, 2048, 128, MEGA164, 0x3F,
          atmega164a_fuses, forty_pin_ports, CLOCK_MEGA48),
    paged("atmega1284", nullptr, 0x97, 0x06, 65536, 4096, 128, MEGA164, 0x3F, atmega164a_fuses,
          forty_pin_ports, CLOCK_MEGA48),
    paged("atmega1284p", nullptr, 0x97, 0x05, 65536, 4096, 128, MEGA164, 0x3F, atmega164a_fuses,
          forty_pin_ports, CLOCK_MEGA48),
    paged("atmega169", "atmega169a atmega169p atmega169pa atmega165", 0x94, 0x05, 8192, 512, 64,
          MEGA_NF, 0x3F, atmega169_fuses, atmega64_ports),
    paged("atmega165a", nullptr, 0x94, 0x10, 8192, 512, 64, MEGA_NF, 0x3F, atmega169_fuses,
          atmega64_ports),
    paged("atmega165p", "atmega165pa", 0x94, 0x07, 8192, 512, 64, MEGA_NF, 0x3F, atmega169_fuses,
          atmega64_ports),
    paged("atmega325", "atmega325a atmega325p", 0x95, 0x05, 16384, 1024, 64, MEGA_NF, 0x3F,
          atmega325_fuses, atmega64_ports),
    paged("atmega325pa", nullptr, 0x95, 0x0D, 16384, 1024, 64, MEGA_NF, 0x3F, atmega325_fuses,
          atmega64_ports),
    paged("atmega3250", "atmega3250a atmega3250p", 0x95, 0x06, 16384, 1024, 64, MEGA_NF, 0x3F,
          atmega325_fuses, atmega3250_ports),
    paged("atmega3250pa", nullptr, 0x95, 0x0E, 16384, 1024, 64, MEGA_NF, 0x3F, atmega325_fuses,
          atmega3250_ports),
    paged("atmega329", "atmega329a atmega329pa", 0x95, 0x03, 16384, 1024, 64, MEGA_NF, 0x3F,
          atmega325_fuses, atmega64_ports),
    paged("atmega329p", nullptr, 0x95, 0x0B, 16384, 1024, 64, MEGA_NF, 0x3F, atmega325_fuses,
          atmega64_ports),
    paged("atmega3290", "atmega3290a atmega3290p", 0x95, 0x04, 16384, 1024, 64, MEGA_NF, 0x3F,
          atmega325_fuses, atmega3250_ports),
    paged("atmega3290pa", nullptr, 0x95, 0x0C, 16384, 1024, 64, MEGA_NF, 0x3F, atmega325_fuses,
          atmega3250_ports),
    paged("atmega645", "atmega645a atmega645p", 0x96, 0x05, 32768, 2048, 128, MEGA_NF, 0x3F,
          atmega325_fuses, atmega64_ports),
    paged("atmega6450", "atmega6450a atmega6450p", 0x96, 0x06, 32768, 2048, 128, MEGA_NF, 0x3F,
          atmega325_fuses, atmega3250_ports),
    paged("atmega649", "atmega649a", 0x96, 0x03, 32768, 2048, 128, MEGA_NF, 0x3F, atmega325_fuses,
          atmega64_ports),
    paged("atmega649p", nullptr, 0x96, 0x0B, 32768, 2048, 128, MEGA_NF, 0x3F, atmega649p_fuses,
          atmega64_ports),
    paged("atmega6490", "atmega6490a atmega6490p", 0x96, 0x04, 32768, 2048, 128, MEGA_NF, 0x3F,
          atmega325_fuses, atmega3250_ports),
    paged("atmega640", nullptr, 0x96, 0x08, 32768, 4096, 128, MEGA_NF, 0x3F, atmega164a_fuses,
          atmega640_ports, CLOCK_MEGA48),
    paged("atmega1280", nullptr, 0x97, 0x03, 65536, 4096, 128, MEGA_NF, 0x3F, atmega164a_fuses,
          atmega640_ports, CLOCK_MEGA48),
    paged("atmega1281", nullptr, 0x97, 0x04, 65536, 4096, 128, MEGA_NF, 0x3F, atmega164a_fuses,
          atmega1281_ports, CLOCK_MEGA48),
    paged("atmega2560", nullptr, 0x98, 0x01, 131072, 4096, 128, MEGA_NF, 0x3F, atmega164a_fuses,
          atmega640_ports, CLOCK_MEGA48),
    paged("atmega2561", nullptr, 0x98, 0x02, 131072, 4096, 128, MEGA_NF, 0x3F, atmega164a_fuses,
          atmega1281_ports, CLOCK_MEGA48),
    paged("atmega8u2", nullptr, 0x93, 0x89, 4096, 512, 64, MEGA_U4, 0x3F, atmega8u2_fuses,
          atmega8u2_ports),
    paged("atmega16u2", nullptr, 0x94, 0x89, 8192, 512, 64, MEGA_U4, 0x3F, atmega8u2_fuses,
          atmega8u2_ports),
    paged("atmega32u2", nullptr, 0x95, 0x8A, 16384, 1024, 64, MEGA_U4, 0x3F, atmega8u2_fuses,
          atmega8u2_ports),
    paged("at90usb82", nullptr, 0x93, 0x82, 4096, 512, 64, MEGA_U4, 0x3F, atmega8u2_fuses,
          atmega8u2_ports),
    paged("at90usb162", nullptr, 0x94, 0x82, 8192, 512, 64, MEGA_U4, 0x3F, atmega8u2_fuses,
          atmega8u2_ports),
    paged("atmega16u4", nullptr, 0x94, 0x88, 8192, 512, 64, MEGA_U4, 0x3F, atmega16u4_fuses,
          atmega16u4_ports),
    paged("atmega32u4", nullptr, 0x95, 0x87, 16384, 1024, 64, MEGA_U4, 0x3F, atmega16u4_fuses,
          atmega16u4_ports),
    paged("atmega32u6", nullptr, 0x95, 0x88, 16384, 1024, 64, MEGA_NF, 0x3F, atmega16u4_fuses,
          at90usb646_ports),
    paged("at90usb646", "at90usb647", 0x96, 0x82, 32768, 2048, 128, MEGA_NF, 0x3F, atmega16u4_fuses,
          at90usb646_ports),
    paged("at90usb1286", "at90usb1287", 0x97, 0x82, 65536, 4096, 128, MEGA_NF, 0x3F,
          atmega16u4_fuses, at90usb646_ports),
    paged("at90can32", nullptr, 0x95, 0x81, 16384, 1024, 128, MEGA_NF, 0x3F, at90can32_fuses,
          atmega64_ports),
    paged("at90can64", nullptr, 0x96, 0x81, 32768, 2048, 128, MEGA_NF, 0x3F, at90can32_fuses,
          atmega64_ports),
    paged("at90can128", nullptr, 0x97, 0x81, 65536, 4096, 128, MEGA_NF, 0x3F, at90can32_fuses,
          atmega64_ports),
    paged("at90pwm2", "at90pwm3", 0x93, 0x81, 4096, 512, 32, MEGA_NF, 0x3F, at90pwm2_fuses,
          at90pwm2_ports),
    paged("at90pwm2b", "at90pwm3b at90pwm1", 0x93, 0x83, 4096, 512, 32, MEGA_NF, 0x3F,
          at90pwm2_fuses, at90pwm2_ports),
    paged("at90pwm81", nullptr, 0x93, 0x88, 4096, 512, 32, PWM81, 0x3F, at90pwm81_fuses,
          at90pwm81_ports),
    paged("at90pwm161", nullptr, 0x94, 0x8B, 8192, 512, 64, PWM81, 0x3F, at90pwm161_fuses,
          at90pwm81_ports),
    paged("at90pwm216", "at90pwm316", 0x94, 0x83, 8192, 512, 64, MEGA_NF, 0x3F, at90pwm2_fuses,
          at90pwm2_ports),
    paged("atmega16m1", nullptr, 0x94, 0x84, 8192, 512, 64, MEGA_NF, 0x3F, atmega16m1_fuses,
          at90pwm2_ports),
    paged("atmega32m1", nullptr, 0x95, 0x84, 16384, 1024, 64, MEGA_NF, 0x3F, atmega16m1_fuses,
          at90pwm2_ports),
    paged("atmega64m1", nullptr, 0x96, 0x84, 32768, 2048, 128, MEGA_NF, 0x3F, atmega16m1_fuses,
          at90pwm2_ports),
    paged("atmega32c1", nullptr, 0x95, 0x86, 16384, 1024, 64, MEGA_NF, 0x3F, atmega16m1_fuses,
          at90pwm2_ports),
    paged("atmega64c1", nullptr, 0x96, 0x86, 32768, 2048, 128, MEGA_NF, 0x3F, atmega16m1_fuses,
          at90pwm2_ports),
    paged("atmega128rfa1", nullptr, 0xA7, 0x01, 65536, 4096, 128, RFA1, 0x3F, atmega128rfa1_fuses,
          atmega1281_ports),
    paged("atmega64rfr2", nullptr, 0xA6, 0x02, 32768, 2048, 128, RFR2, 0x3F, atmega128rfa1_fuses,
          atmega64rfr2_ports),
    paged("atmega644rfr2", nullptr, 0xA6, 0x03, 32768, 2048, 128, RFR2, 0x3F, atmega128rfa1_fuses,
          atmega64rfr2_ports),
    paged("atmega128rfr2", nullptr, 0xA7, 0x02, 65536, 4096, 128, RFR2, 0x3F, atmega128rfa1_fuses,
          atmega64rfr2_ports),
    paged("atmega1284rfr2", nullptr, 0xA7, 0x03, 65536, 4096, 128, RFR2, 0x3F, atmega128rfa1_fuses,
          atmega64rfr2_ports),
    paged("atmega256rfr2", nullptr, 0xA8, 0x02, 131072, 8192, 128, RFR2, 0x3F, atmega128rfa1_fuses,
          atmega64rfr2_ports),
    paged("atmega2564rfr2", nullptr, 0xA8, 0x03, 131072, 8192, 128, RFR2, 0x3F, atmega128rfa1_fuses,
          atmega64rfr2_ports),
};
const int part_count = sizeof part_table / sizeof part_table[0];
const part_desc* const default_part = &part_table[6];
static_assert(same_name(part_table[6].name, "at90s8515"));

// A name of its own, or one of its others.
static const part_desc* find_full_name(const char* name) {
    for (const part_desc& p : part_table)
        if (strcasecmp(p.name, name) == 0 || among(name, p.also))
            return &p;
    return nullptr;
}

const part_desc* find_part(const char* name) {
    if (const part_desc* p = find_full_name(name))
        return p;
    char full[PART_NAME_SIZE];
    return name_of_short_id(name, full, sizeof full) ? find_full_name(full) : nullptr;
}

int part_short_id(const char* name, char* id, size_t size) {
    for (const short_family& f : SHORT_FAMILIES) {
        size_t prefix = strlen(f.name_prefix);
        const char* rest = name + prefix;
        if (strncasecmp(name, f.name_prefix, prefix) != 0 || !starts_with_digit(rest))
            continue;
        if (static_cast<size_t>(snprintf(id, size, "%s%s", f.id_prefix, rest)) >= size)
            return 0;
        for (char* c = id; *c; c++)
            *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
        return 1;
    }
    return 0;
}

const part_desc* part_with_codes(const uint8_t codes[3]) {
    for (const part_desc& p : part_table)
        if (p.codes[0] == codes[0] && p.codes[1] == codes[1] && p.codes[2] == codes[2])
            return &p;
    return nullptr;
}

// The reduced-core ATtiny take TPI, the ATxmega PDI, the newest ATtiny and
// ATmega and the AVR Dx/Ex parts UPDI.
const foreign_part foreign_parts[] = {
    {"attiny4", "TPI"},     {"attiny5", "TPI"},     {"attiny9", "TPI"},     {"attiny10", "TPI"},
    {"attiny20", "TPI"},    {"attiny40", "TPI"},    {"attiny102", "TPI"},   {"attiny104", "TPI"},
    {"atxmega*", "PDI"},    {"attiny202", "UPDI"},  {"attiny204", "UPDI"},  {"attiny212", "UPDI"},
    {"attiny214", "UPDI"},  {"attiny402", "UPDI"},  {"attiny404", "UPDI"},  {"attiny406", "UPDI"},
    {"attiny412", "UPDI"},  {"attiny414", "UPDI"},  {"attiny416", "UPDI"},  {"attiny417", "UPDI"},
    {"attiny424", "UPDI"},  {"attiny426", "UPDI"},  {"attiny427", "UPDI"},  {"attiny804", "UPDI"},
    {"attiny806", "UPDI"},  {"attiny807", "UPDI"},  {"attiny814", "UPDI"},  {"attiny816", "UPDI"},
    {"attiny817", "UPDI"},  {"attiny824", "UPDI"},  {"attiny826", "UPDI"},  {"attiny827", "UPDI"},
    {"attiny1604", "UPDI"}, {"attiny1606", "UPDI"}, {"attiny1607", "UPDI"}, {"attiny1614", "UPDI"},
    {"attiny1616", "UPDI"}, {"attiny1617", "UPDI"}, {"attiny1624", "UPDI"}, {"attiny1626", "UPDI"},
    {"attiny1627", "UPDI"}, {"attiny3216", "UPDI"}, {"attiny3217", "UPDI"}, {"attiny3224", "UPDI"},
    {"attiny3226", "UPDI"}, {"attiny3227", "UPDI"}, {"atmega808", "UPDI"},  {"atmega809", "UPDI"},
    {"atmega1608", "UPDI"}, {"atmega1609", "UPDI"}, {"atmega3208", "UPDI"}, {"atmega3209", "UPDI"},
    {"atmega4808", "UPDI"}, {"atmega4809", "UPDI"}, {"avr*", "UPDI"},
};
const int foreign_part_count = sizeof foreign_parts / sizeof foreign_parts[0];

uint8_t part_port_pins(const part_ports& ports, int index) {
    static constexpr uint8_t part_ports::*PINS[PART_PORTS] = {
        &part_ports::a, &part_ports::b, &part_ports::c, &part_ports::d,
        &part_ports::e, &part_ports::f, &part_ports::g, &part_ports::h,
        &part_ports::j, &part_ports::k, &part_ports::l};
    return index >= 0 && index < PART_PORTS ? ports.*PINS[index] : 0;
}

const char* foreign_interface(const char* name) {
    // A short id is told by the full name it stands for.
    char full[PART_NAME_SIZE];
    if (name_of_short_id(name, full, sizeof full))
        name = full;
    for (const foreign_part& f : foreign_parts) {
        size_t length = strlen(f.name);
        bool prefix = f.name[length - 1] == '*';
        if (prefix ? strncasecmp(f.name, name, length - 1) == 0 && strlen(name) >= length
                   : strcasecmp(f.name, name) == 0)
            return f.interface;
    }
    return nullptr;
}
