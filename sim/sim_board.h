// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board: a parallel-port cable with an AVR chip on it, kept in
// a text file between runs. It stands in for hardware and is reached by the
// program only through the port access table that sim_board_open returns.
#pragma once

#include "cable.h"
#include "ports.h"

#include <csignal>
#include <cstddef>
#include <cstdint>

// Loads the board kept in path (a missing file is a fresh board) and takes
// the file's lock for this process. Returns the port access table, or
// nullptr with "PATH line N: WHAT" (or another one-line reason) in error.
// The table's close() writes the board back to path atomically.
const port_ops* sim_board_open(const char* path, char* error, size_t error_size);
// The part that a board opened from now on is made of when its file gives no
// setting (no file yet, or an empty one), by name in any case; nullptr or a
// name no part has: the default part, as at start.
void sim_board_fresh_part(const char* name);

// Opening a board while another is still open drops that one unsaved (its
// lock released, its trace discarded).

// When the host releases RESET at the end of the run, a board with run-ms
// runs its chip in close(); a nonzero *stop (a signal the program caught)
// ends that run early, the board saved as the chip left it.
void sim_board_watch(const volatile std::sig_atomic_t* stop);

// ---- for tests and benchmarks: look at and steer the board directly ----
// They show the board last opened, and still do after its close().
enum sim_miso_mode { SIM_MISO_CHIP = 0, SIM_MISO_LOW = 1, SIM_MISO_HIGH = 2 };
void sim_board_set_miso(sim_miso_mode mode); // kept as the board's miso setting
uint64_t sim_board_clock();                  // ticks so far
// out and in calls since the open; a delay run counts once, one of count <= 0 not at all
uint64_t sim_board_accesses();
// The cells include work that has completed by the board's clock (an erase
// takes effect when it has run its time).
uint16_t sim_board_flash(uint32_t word); // word address below the part's size; 0xFFFF beyond
uint8_t sim_board_eeprom(uint16_t addr); // byte address below the part's size; 0xFF beyond
int sim_board_lock();                    // 0, 1 (LB1) or 2 (LB1 and LB2)
// The lock byte as Read Lock Bits (58 00) gives it on the page-mode parts,
// boot lock bits included; -1 on the classic parts.
int sim_board_lock_byte();
int sim_board_in_programming_mode();
const char* sim_board_part();     // the part's name, as in the part setting
int sim_board_fuse(int index);    // fuse byte 0 low, 1 high, 2 extended; -1: the part has none
uint64_t sim_board_page_writes(); // Write Program Memory Page instructions taken since the open
// High bytes loaded into the page buffer without their word's low byte, and
// writes spoiled by an instruction sent while they ran, since the open.
uint64_t sim_board_lone_high_bytes();
uint64_t sim_board_spoiled_writes();
