// SPDX-License-Identifier: GPL-3.0-or-later
// The chip on the simulated board as seen through its serial programming
// interface: the lines, the byte framing and Programming Enable. What its
// instructions do to the memories, fuses and lock bits is chip_instructions.cpp.
// The memories and settings live in the board state (they outlast the run);
// what a power cycle forgets is the board's serial_interface, reset whole.
#include "board.h"

static void update_miso(sim_board& board) {
    serial_interface& chip = board.chip;
    bool driven = chip.programming && board.chip_present;
    chip.miso_or = (driven && board.miso != SIM_MISO_HIGH) ? 0x00 : 0x80;
    chip.miso_and = board.miso == SIM_MISO_LOW ? 0x00 : 0xFF;
}

static void reset_changed(sim_board& board, uint8_t value, uint64_t now) {
    serial_interface& chip = board.chip;
    chip.programming = false;
    if (value & RESET_BIT) {
        ++chip.reset_rises;
        chip.listen_from = SIM_NEVER;
        cells_reset(board, now);
    } else {
        // The fuses are taken as the chip comes into reset: a chip whose
        // fuses shut the serial interface out no longer listens.
        bool listens = board.chip_present && cells_serial_enabled(board);
        chip.listen_from = listens ? sim_later(now, board.reset_ticks) : SIM_NEVER;
        chip.shift = 0;
        chip.mosi = 0;
        // Counting from here is how the chip comes up out of step with the host.
        chip.bit_count = (8 - board.out_of_step) % 8;
        chip.byte_index = 0;
        chip.previous_byte = -1;
    }
    update_miso(board);
}

void chip_power_up(sim_board& board, uint64_t now) {
    board.chip = serial_interface{};
    cells_power_up(board);
    reset_changed(board, 0, now);
}

void chip_power_down(sim_board& board, uint64_t now) { cells_reset(board, now); }

static void byte_complete(sim_board& board, uint64_t now) {
    serial_interface& chip = board.chip;
    if (!chip.programming) {
        if (chip.previous_byte == 0xAC && chip.shift == 0x53) {
            // The register still holds 0x53: the host reads it back as the third reply byte.
            chip.programming = true;
            chip.instruction[0] = 0xAC;
            chip.instruction[1] = 0x53;
            chip.byte_index = 2;
            update_miso(board);
        } else {
            chip.previous_byte = chip.shift;
        }
        return;
    }
    chip.instruction[chip.byte_index++] = chip.shift;
    if (chip.byte_index == 3) {
        int data = cells_read(board, chip.instruction, now);
        if (data >= 0)
            chip.shift = static_cast<uint8_t>(data);
    } else if (chip.byte_index == 4) {
        cells_execute(board, chip.instruction, now);
        chip.byte_index = 0;
    }
}

// A slow chip misses a level of SCK that does not last sck-min-ticks: the edge
// that ends too short a level goes unseen, and the chip keeps the level it had.
static bool sck_edge_seen(sim_board& board, uint64_t now) {
    serial_interface& chip = board.chip;
    bool seen = chip.sck_since == SIM_NEVER || now - chip.sck_since >= board.sck_min_ticks;
    chip.sck_since = now;
    return seen;
}

// The chip takes the level of SCK in lines as its own, at tick at: a rising
// edge latches MOSI, a falling one shifts; not while it does not listen.
static void sck_taken(sim_board& board, uint8_t lines, uint64_t at, uint64_t now) {
    serial_interface& chip = board.chip;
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
        byte_complete(board, now);
    }
}

// The chip samples the line with its clock: a level it missed the start of
// is taken once the line has held it for sck-min-ticks (checked before the
// line next changes, every change of RESET included, so that the chip then
// listens or not as it did at that tick).
static void sck_caught_up(sim_board& board, uint64_t now) {
    const serial_interface& chip = board.chip;
    if ((chip.latch & SCK_BIT) == chip.sck_seen || chip.sck_since == SIM_NEVER ||
        now - chip.sck_since < board.sck_min_ticks)
        return;
    sck_taken(board, chip.latch, chip.sck_since + board.sck_min_ticks, now);
}

void chip_data_write(sim_board& board, uint8_t lines, uint64_t now) {
    cells_settle(board, now);
    sck_caught_up(board, now);
    serial_interface& chip = board.chip;
    uint8_t changed = chip.latch ^ lines;
    chip.latch = lines;
    if (changed & RESET_BIT)
        reset_changed(board, lines, now);
    if (!(changed & SCK_BIT) || !sck_edge_seen(board, now) || (lines & SCK_BIT) == chip.sck_seen)
        return;
    sck_taken(board, lines, now, now);
}

uint8_t chip_miso(const sim_board& board) {
    const serial_interface& chip = board.chip;
    return (((chip.shift | chip.miso_or) & chip.miso_and) >> 3) & MISO_BIT;
}

void chip_miso_setting_changed(sim_board& board) { update_miso(board); }

int chip_in_programming_mode(const sim_board& board) { return board.chip.programming ? 1 : 0; }

bool chip_reset_released(const sim_board& board) { return (board.chip.latch & RESET_BIT) != 0; }

uint64_t chip_reset_rises(const sim_board& board) { return board.chip.reset_rises; }
