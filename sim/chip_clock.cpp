// SPDX-License-Identifier: GPL-3.0-or-later
// The clock the simulated chip runs at: the board's own figure, or what its
// fuses select where that is one of the chip's internal oscillators (whose
// frequency the data sheet gives); a crystal's frequency is the board's
// business, and without one the chip is taken to run at 1 MHz.
#include "board.h"

constexpr uint32_t UNKNOWN_KHZ = 1000;

static uint32_t khz_of_fuses(sim_clock_fuses fuses, uint8_t low) {
    unsigned cksel = low & 0x0F;
    uint32_t divider = (low & 0x80) ? 1 : 8; // CKDIV8, where the part has it
    switch (fuses) {
    case SIM_CLOCK_MEGA8:
        return cksel >= 1 && cksel <= 4 ? 1000u << (cksel - 1) : UNKNOWN_KHZ;
    case SIM_CLOCK_MEGA48:
        return cksel == 2 ? 8000 / divider : cksel == 3 ? 128 / divider : UNKNOWN_KHZ;
    case SIM_CLOCK_TINY2313:
        return cksel == 4   ? 8000 / divider
               : cksel == 2 ? 4000 / divider
               : cksel == 6 ? 128 / divider
                            : UNKNOWN_KHZ;
    case SIM_CLOCK_NONE:
        break;
    }
    return UNKNOWN_KHZ;
}

uint32_t chip_clock_khz() {
    if (board.clock_khz != 0)
        return board.clock_khz;
    return khz_of_fuses(board.part->clock_fuses, board.fuses[0]);
}
