// SPDX-License-Identifier: GPL-3.0-or-later
// How many factory calibration bytes each part's internal RC oscillator
// keeps for Read Calibration Byte (0x38 0x00 b 0x00). Kept apart from the
// rows of the part table: all but a few parts have one, so the few are
// named here and the rows stay as they are.
#include "part.h"

#include <cstring>

namespace {

// The page-mode parts with more than one byte, one for each frequency the
// oscillator is calibrated at, in the order b reads them. The counts are
// the data sheets' for the ATmega8/8A, 16 and 128, and those of the
// application note AVR053 for the ATtiny13 and 2313; for the ATtiny25, 4313
// and 828, whose data sheets were not at hand, the vendor's device
// descriptions give them (and give one byte for the families left at one,
// from the ATtiny24 to the ATmega128RFA1). The ATtiny1634's description
// gives none: it is taken as its generation (the ATtiny441/841) has it, an
// 8 MHz and a 32 kHz oscillator. The other ATmega parts of the 1, 2, 4, 8
// MHz oscillator follow the ATmega8.
struct calibration_count {
    const char* part; // the row's name
    int bytes;
};
// clang-format off
const calibration_count several_bytes[] = {
    // 1, 2, 4 and 8 MHz.
    {"atmega8", 4}, {"atmega8515", 4}, {"atmega8535", 4}, {"atmega16", 4},
    {"atmega32", 4}, {"atmega64", 4}, {"atmega128", 4},
    // 9.6 and 4.8 MHz.
    {"attiny13", 2},
    // 8 and 4 MHz.
    {"attiny2313", 2}, {"attiny4313", 2},
    // 8 MHz, and 6.4 MHz in ATtiny15 compatibility mode.
    {"attiny25", 2}, {"attiny45", 2}, {"attiny85", 2},
    // Two, as its description gives, without saying for what.
    {"attiny828", 2},
    // 8 MHz and 32 kHz (by family, above).
    {"attiny1634", 2},
};
// clang-format on

} // namespace

// Every other page-mode part calibrates one oscillator (8 MHz on most). The
// AT90S parts have no calibrated oscillator to read.
int calibration_bytes(const part_desc* part) {
    if (part->page_words == 0)
        return 0;
    for (const calibration_count& c : several_bytes)
        if (strcmp(c.part, part->name) == 0)
            return c.bytes;
    return 1;
}
