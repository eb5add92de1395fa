// SPDX-License-Identifier: GPL-3.0-or-later
// The chip on the simulated board as seen through its serial programming
// interface: the lines, the byte framing and Programming Enable. What its
// instructions do to the memories, fuses and lock bits is chip_instructions.cpp.
// The memories and settings live in the board state (they outlast the run);
// this file keeps what a power cycle forgets, in one struct reset whole.
#include "board.h"

constexpr uint64_t NEVER = UINT64_MAX;

struct serial_interface {
    uint8_t latch = 0;            // the lines as last driven (RESET_BIT, SCK_BIT, MOSI_BIT)
    uint8_t sck_seen = 0;         // SCK as the chip takes it (SCK_BIT or 0)
    uint64_t sck_since = NEVER;   // tick SCK last changed on the line; NEVER: not since power-up
    uint64_t listen_from = NEVER; // first tick the interface listens (NEVER: it does not)
    uint8_t shift = 0;            // the serial shift register
    uint8_t mosi = 0;             // MOSI as latched at the last rising SCK edge
    int bit_count = 0;            // bits into the current byte
    bool programming = false;     // Programming Enable has taken since RESET went low
    uint64_t reset_rises = 0;     // times RESET was released since power-up
    int previous_byte = -1;       // last byte before programming mode; -1: none
    int byte_index = 0;           // instruction byte being received
    uint8_t instruction[4] = {};  // bytes of the instruction being received
    // The line: MISO = bit 7 of ((shift | miso_or) & miso_and).
    uint8_t miso_or = 0x80, miso_and = 0xFF;
};
static constinit serial_interface chip;

static void update_miso() {
    bool driven = chip.programming && board.chip_present;
    chip.miso_or = (driven && board.miso != SIM_MISO_HIGH) ? 0x00 : 0x80;
    chip.miso_and = board.miso == SIM_MISO_LOW ? 0x00 : 0xFF;
}

static void reset_changed(uint8_t value, uint64_t now) {
    chip.programming = false;
    if (value & RESET_BIT) {
        ++chip.reset_rises;
        chip.listen_from = NEVER;
        cells_reset(now);
    } else {
        // The fuses are taken as the chip comes into reset: a chip whose
        // fuses shut the serial interface out no longer listens.
        bool listens = board.chip_present && cells_serial_enabled();
        chip.listen_from = listens ? sim_later(now, board.reset_ticks) : NEVER;
        chip.shift = 0;
        chip.mosi = 0;
        // Counting from here is how the chip comes up out of step with the host.
        chip.bit_count = (8 - board.out_of_step) % 8;
        chip.byte_index = 0;
        chip.previous_byte = -1;
    }
    update_miso();
}

void chip_power_up(uint64_t now) {
    chip = serial_interface{};
    cells_power_up();
    reset_changed(0, now);
}

void chip_power_down(uint64_t now) { cells_reset(now); }

static void byte_complete(uint64_t now) {
    if (!chip.programming) {
        if (chip.previous_byte == 0xAC && chip.shift == 0x53) {
            // The register still holds 0x53: the host reads it back as the third reply byte.
            chip.programming = true;
            chip.instruction[0] = 0xAC;
            chip.instruction[1] = 0x53;
            chip.byte_index = 2;
            update_miso();
        } else {
            chip.previous_byte = chip.shift;
        }
        return;
    }
    chip.instruction[chip.byte_index++] = chip.shift;
    if (chip.byte_index == 3) {
        int data = cells_read(chip.instruction, now);
        if (data >= 0)
            chip.shift = static_cast<uint8_t>(data);
    } else if (chip.byte_index == 4) {
        cells_execute(chip.instruction, now);
        chip.byte_index = 0;
    }
}

// A slow chip misses a level of SCK that does not last sck-min-ticks: the edge
// that ends too short a level goes unseen, and the chip keeps the level it had.
static bool sck_edge_seen(uint64_t now) {
    bool seen = chip.sck_since == NEVER || now - chip.sck_since >= board.sck_min_ticks;
    chip.sck_since = now;
    return seen;
}

// The chip takes the level of SCK in lines as its own, at tick at: a rising
// edge latches MOSI, a falling one shifts; not while it does not listen.
static void sck_taken(uint8_t lines, uint64_t at, uint64_t now) {
    chip.sck_seen = lines & SCK_BIT;
    if (at < chip.listen_from)
        return;
    if (chip.sck_seen) {
        chip.mosi = (lines & MOSI_BIT) ? 1 : 0;
        return;
    }
    chip.shift = static_cast<uint8_t>((chip.shift << 1) | chip.mosi);
    if (++chip.bit_count == 8) {
        chip.bit_count = 0;
        byte_complete(now);
    }
}

// The chip samples the line with its clock: a level it missed the start of
// is taken once the line has held it for sck-min-ticks (checked before the
// line next changes, every change of RESET included, so that the chip then
// listens or not as it did at that tick).
static void sck_caught_up(uint64_t now) {
    if ((chip.latch & SCK_BIT) == chip.sck_seen || chip.sck_since == NEVER ||
        now - chip.sck_since < board.sck_min_ticks)
        return;
    sck_taken(chip.latch, chip.sck_since + board.sck_min_ticks, now);
}

void chip_data_write(uint8_t lines, uint64_t now) {
    cells_settle(now);
    sck_caught_up(now);
    uint8_t changed = chip.latch ^ lines;
    chip.latch = lines;
    if (changed & RESET_BIT)
        reset_changed(lines, now);
    if (!(changed & SCK_BIT) || !sck_edge_seen(now) || (lines & SCK_BIT) == chip.sck_seen)
        return;
    sck_taken(lines, now, now);
}

uint8_t chip_miso() { return (((chip.shift | chip.miso_or) & chip.miso_and) >> 3) & MISO_BIT; }

void chip_miso_setting_changed() { update_miso(); }

int chip_in_programming_mode() { return chip.programming ? 1 : 0; }

bool chip_reset_released() { return (chip.latch & RESET_BIT) != 0; }

uint64_t chip_reset_rises() { return chip.reset_rises; }
