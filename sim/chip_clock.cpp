// SPDX-License-Identifier: GPL-3.0-or-later
// The clock the simulated chip runs at: the board's own figure, or what its
// fuses select where that is one of the chip's internal oscillators (whose
// frequency the data sheet gives); a crystal's frequency is the board's
// business, and without one the chip is taken to run at 1 MHz.
#include "board.h"

constexpr uint32_t UNKNOWN_KHZ = 1000;

static uint32_t khz_of_fuses(clock_fuses fuses, uint8_t low) {
    unsigned cksel = low & 0x0F;
    uint32_t divider = (low & 0x80) ? 1 : 8; // CKDIV8, where the part has it
    switch (fuses) {
    case CLOCK_MEGA8:
        return cksel >= 1 && cksel <= 4 ? 1000u << (cksel - 1) : UNKNOWN_KHZ;
    case CLOCK_MEGA48:
        return cksel == 2 ? 8000 / divider : cksel == 3 ? 128 / divider : UNKNOWN_KHZ;
    case CLOCK_TINY2313:
        return cksel == 4   ? 8000 / divider
               : cksel == 2 ? 4000 / divider
               : cksel == 6 ? 128 / divider
                            : UNKNOWN_KHZ;
    case CLOCK_TINY24:
        return cksel == 2 ? 8000 / divider : cksel == 4 ? 128 / divider : UNKNOWN_KHZ;
    case CLOCK_TINY25:
        return cksel == 1 ? 16000 / divider : khz_of_fuses(CLOCK_TINY24, low);
    case CLOCK_TINY13: {
        // Two clock select bits; CKDIV8 is bit 4.
        uint32_t by = (low & 0x10) ? 1 : 8;
        unsigned select = low & 0x03;
        return select == 1   ? 4800 / by
               : select == 2 ? 9600 / by
               : select == 3 ? 128 / by
                             : UNKNOWN_KHZ;
    }
    case CLOCK_UNGIVEN:
        break;
    }
    return UNKNOWN_KHZ;
}

uint32_t chip_clock_khz(const sim_board_state& board) {
    if (board.clock_khz != 0)
        return board.clock_khz;
    return khz_of_fuses(board.part->row->clock, board.fuses[0]);
}
