// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board: a parallel-port cable with an AVR chip on it, kept in
// a text file between runs. It stands in for hardware and is reached by the
// program only through the port access table of its port. A board is an
// object: one process may have several open, each with its own file.
#pragma once

#include "cable.h"
#include "ports.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct sim_board;
// Drops a board unsaved: its lock released, its trace discarded. Its port's
// close() is what saves it.
struct sim_board_drop {
    void operator()(sim_board* board) const;
};
using sim_board_ptr = std::unique_ptr<sim_board, sim_board_drop>;

// Loads the board kept in path (a missing file is a fresh board) and takes
// the file's lock for as long as the board is kept. A file that gives no
// setting (none yet, or an empty one) is a board of the part fresh_part
// names, in any case; nullptr or a name no part has: the default part.
// Returns the board, powered up, or nullptr with "PATH line N: WHAT" (or
// another one-line reason) in *err. Its port's close() writes the board back
// to path atomically.
sim_board_ptr sim_board_open(const char* path, const char* fresh_part, std::string* err);
// The board's three parallel ports, one of them (or none) with the cable.
port_handle sim_board_port(sim_board& board);

// When the host releases RESET at the end of the run, a board with run-ms
// runs its chip in close(); a nonzero *stop (a signal the program caught)
// ends that run early, the board saved as the chip left it.
void sim_board_watch(sim_board& board, const volatile std::sig_atomic_t* stop);

// ---- for tests and benchmarks: look at and steer a board directly ----
// They show the board as it is, after its port's close() too.
enum sim_miso_mode { SIM_MISO_CHIP = 0, SIM_MISO_LOW = 1, SIM_MISO_HIGH = 2 };
void sim_board_set_miso(sim_board& board, sim_miso_mode mode); // kept as its miso setting
uint64_t sim_board_clock(const sim_board& board);              // ticks so far
// out and in calls since the open; a delay run counts once, one of count <= 0 not at all
uint64_t sim_board_accesses(const sim_board& board);
// The cells include work that has completed by the board's clock (an erase
// takes effect when it has run its time).
uint16_t sim_board_flash(sim_board& board, uint32_t word); // below the part's size; 0xFFFF beyond
uint8_t sim_board_eeprom(sim_board& board, uint16_t addr); // below the part's size; 0xFF beyond
int sim_board_lock(sim_board& board);                      // 0, 1 (LB1) or 2 (LB1 and LB2)
// The lock byte as Read Lock Bits (58 00) gives it on the page-mode parts,
// boot lock bits included; -1 on the classic parts.
int sim_board_lock_byte(sim_board& board);
int sim_board_in_programming_mode(const sim_board& board);
const char* sim_board_part(const sim_board& board); // the part's name, as in the part setting
// Fuse byte 0 low, 1 high, 2 extended; -1: the part has none.
int sim_board_fuse(sim_board& board, int index);
// Write Program Memory Page instructions taken since the open.
uint64_t sim_board_page_writes(const sim_board& board);
// High bytes loaded into the page buffer without their word's low byte, and
// writes spoiled by an instruction sent while they ran, since the open.
uint64_t sim_board_lone_high_bytes(const sim_board& board);
uint64_t sim_board_spoiled_writes(const sim_board& board);
