// SPDX-License-Identifier: GPL-3.0-or-later
// The chip on the simulated board running the program burned into it, when
// the host releases RESET at the end of a run. The rest of the board sees
// only this header: the simulator library behind it stays in chip_run.cpp,
// and a build without it has chip_run_none.cpp, which runs nothing.
#pragma once

#include "board.h"

#include <csignal>
#include <string>
#include <vector>

// ---- chip_run.cpp (or chip_run_none.cpp): the simulator
bool chip_run_built(); // false: this build has no simulator
// The simulator has a core for part, with the part's memories.
bool chip_run_has_core(const sim_part* part);
// Runs the board's chip from its reset for board.run_ms of its time: its
// flash, EEPROM and fuses as the board holds them, at chip_clock_khz(), its
// pins, UART0 output and input through the board's run files (opened). The
// cells the program writes go back into the board, and board.clock moves on
// by the time it ran (1 tick = 1 us). A program that crashes, sleeps with
// interrupts off, or is stopped by *board.stop becoming nonzero, ends the
// run early: false with "BOARD: WHAT" naming the time and the program
// counter; the board holds what it did until then.
bool chip_run(sim_board& board, std::string* err);

// ---- run_files.cpp: the files of a run (board.vcd, board.uart, board.uart_in)
// Opens those the board names, beside its file: false with "PATH line N:
// WHAT". The waveform is emptied only when the chip runs.
bool run_files_open(sim_board& board, std::string* err);
void run_files_discard(run_file_set& files); // closes them, whatever is unwritten
// The waveform, for the run starting now: emptied; -1 when the board names none.
int run_files_vcd(run_file_set& files, std::string* path);
// The next byte of uart-in for UART0's receiver, -1 at its end (or without one).
int run_files_uart_in(run_file_set& files);
void run_files_uart_out(run_file_set& files, uint8_t byte); // a byte the program sent on UART0
// Writes what is left and closes them; false with the message of the first
// file that could not be written or read.
bool run_files_close(run_file_set& files, std::string* err);

// ---- vcd.cpp: the waveform of the chip's pins, in the Value Change Dump format
// A waveform being written: changes that come at the same time are gathered
// and written through a fixed buffer.
constexpr size_t VCD_BUFFER_SIZE = 1 << 16;
struct vcd_writer {
    int fd = -1;
    std::string path;
    std::vector<std::string> ids; // each signal's identifier code
    std::vector<char> shown;      // the value last written
    std::vector<char> now;        // the value at pending_time
    std::vector<size_t> touched;  // the signals changed at pending_time
    uint64_t pending_time = UINT64_MAX;
    char buffer[VCD_BUFFER_SIZE];
    size_t used = 0;
    int write_errno = 0;
};
// Starts one on fd (path for messages): the module scope, its signals (one
// bit each), all 'z' at time 0. Times are in nanoseconds.
void vcd_start(vcd_writer& vcd, int fd, const std::string& path, const std::string& scope,
               const std::string& comment, const std::string* signals, size_t count);
// '0', '1' or 'z'; times only rise.
void vcd_change(vcd_writer& vcd, uint64_t ns, size_t signal, char value);
// The end of the run at ns; writes what is left. False with the message when
// the file could not be written. The descriptor stays open.
bool vcd_end(vcd_writer& vcd, uint64_t ns, std::string* err);
