// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board kept by one process for others that drive it (the
// virtual port): the keeper holds the board file locked for as long as it
// keeps the board, and hands the board out and takes it back as the text of
// its file; a driver opens a board of its own on that text.
#pragma once

#include "sim_board.h"

#include <cstddef>
#include <cstdint>
#include <string>

// ---- the keeper
// Loads the board kept in path (a missing file is a fresh board), takes the
// file's lock and checks that its trace can be opened: the board, or nullptr
// with the message. Dropping it lets the lock go.
sim_board_ptr sim_board_keep(const char* path, std::string* err);
// Replaces the board with text (from sim_board_text); on failure the board is
// left as it was. False with the message.
bool sim_board_take_text(sim_board& board, const std::string& text, std::string* err);
// Writes the board back to its file atomically; the lock stays held.
bool sim_board_save(sim_board& board, std::string* err);

// ---- both sides
std::string sim_board_text(const sim_board& board); // the board as its file holds it
void sim_board_set_clock(sim_board& board, uint64_t ticks);

// ---- a driver
// The board given as the text of the file at path (named in messages; a
// relative trace is taken from its folder), powered up. Neither the file nor
// its lock is touched: its port's close() ends the trace and saves nothing.
sim_board_ptr sim_board_open_text(const char* path, const std::string& text, std::string* err);
// The I/O base of the port the cable is plugged into (LPT1's without a cable).
uint16_t sim_board_cable_base(const sim_board& board);
