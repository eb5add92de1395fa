// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board kept by one process for others that drive it (the
// virtual port): the keeper holds the board file locked for as long as it
// keeps the board, and hands the board out and takes it back as the text of
// its file; a driver opens its port table on that text.
#pragma once

#include "sim_board.h"

#include <cstddef>
#include <cstdint>
#include <string>

// ---- the keeper
// Loads the board kept in path (a missing file is a fresh board), takes the
// file's lock and checks that its trace can be opened. 0 with the message.
int sim_board_keep(const char* path, char* error, size_t error_size);
// Replaces the board with text (from sim_board_text); on failure the board is
// left as it was. 0 with the message.
int sim_board_take_text(const std::string& text, char* error, size_t error_size);
// Writes the board back to its file atomically; the lock stays held.
int sim_board_save(char* error, size_t error_size);
void sim_board_let_go(); // drops the lock

// ---- both sides
std::string sim_board_text(); // the board as its file holds it
void sim_board_set_clock(uint64_t ticks);

// ---- a driver
// The board given as the text of the file at path (named in messages; a
// relative trace is taken from its folder), powered up. Neither the file nor
// its lock is touched: close() ends the trace and saves nothing.
const port_ops* sim_board_open_text(const char* path, const std::string& text, char* error,
                                    size_t error_size);
// The I/O base of the port the cable is plugged into (LPT1's without a cable).
uint16_t sim_board_cable_base();
