// SPDX-License-Identifier: GPL-3.0-or-later
// The chip on the simulated board running the program burned into it, when
// the host releases RESET at the end of a run. The rest of the board sees
// only this header: the simulator library behind it stays in chip_run.cpp,
// and a build without it has chip_run_none.cpp, which runs nothing.
#pragma once

#include "board.h"

#include <csignal>

// ---- chip_run.cpp (or chip_run_none.cpp): the simulator
bool chip_run_built(); // false: this build has no simulator
// The simulator has a core for part, with the part's memories.
bool chip_run_has_core(const sim_part* part);
// Runs the board's chip from its reset for board.run_ms of its time: its
// flash, EEPROM and fuses as the board holds them, at chip_clock_khz(), its
// pins, UART0 output and input through run_files.cpp (opened). The cells the
// program writes go back into the board, and board.clock moves on by the
// time it ran (1 tick = 1 us). A program that crashes, sleeps with
// interrupts off, or is stopped by *stop becoming nonzero, ends the run
// early: 0 with "BOARD: WHAT" naming the time and the program counter; the
// board holds what it did until then.
int chip_run(const char* board_path, const volatile std::sig_atomic_t* stop, char* error,
             size_t error_size);

// ---- run_files.cpp: the files of a run (board.vcd, board.uart, board.uart_in)
// Opens those the board names, beside board_path: 0 with "PATH line N: WHAT".
// The waveform is emptied only when the chip runs.
int run_files_open(const char* board_path, char* error, size_t error_size);
void run_files_discard(); // closes them, whatever is unwritten
// The waveform, for the run starting now: emptied; -1 when the board names none.
int run_files_vcd(std::string* path);
// The next byte of uart-in for UART0's receiver, -1 at its end (or without one).
int run_files_uart_in();
void run_files_uart_out(uint8_t byte); // a byte the program sent on UART0
// Writes what is left and closes them; 0 with the message of the first file
// that could not be written or read.
int run_files_close(char* error, size_t error_size);

// ---- vcd.cpp: the waveform of the chip's pins, in the Value Change Dump format
// Starts one on fd (path for messages): the module scope, its signals (one
// bit each), all 'z' at time 0. Times are in nanoseconds.
void vcd_start(int fd, const std::string& path, const std::string& scope,
               const std::string& comment, const std::string* signals, size_t count);
void vcd_change(uint64_t ns, size_t signal, char value); // '0', '1' or 'z'; times only rise
// The end of the run at ns; writes what is left. 0 with the message when the
// file could not be written. The descriptor stays open.
int vcd_end(uint64_t ns, char* error, size_t error_size);
