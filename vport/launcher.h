// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the parisp-vport launcher: the session folder that the
// command's processes find it through, and the board kept while it runs.
#pragma once

#include "sim_board.h"
#include "vport.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

extern const char* launcher_name; // argv[0] without folders, for messages

// ---- session.cpp
// Makes the session folder: the socket to listen on, the board's clock
// starting at ticks, base-addr for a port at base and, unless device_node is
// nullptr, the link to the device node's file. 0 with the message.
int session_create(uint16_t base, uint64_t ticks, const char* device_node, char* error,
                   size_t error_size);
const char* session_folder();
int session_listener();
vport_clock* session_clock();
void session_remove();

// ---- keeper.cpp
// Serves the command's processes the board, kept in the file board_path (an
// absolute path), until child ends; returns its wait status, *failed set
// when a save failed during the run. Signals arrive on the signalfd signals:
// SIGTERM and SIGHUP are passed on to child.
int keeper_serve(pid_t child, int signals, const char* board_path, sim_board& board, bool* failed);
