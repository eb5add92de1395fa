// SPDX-License-Identifier: GPL-3.0-or-later
// parisp: in-circuit programmer for AVR microcontrollers on a PC parallel port.
// The driver's header (the option loop, the menu, the console and the end of
// a run), the only part of the program that prints on its own and ends the
// process; it includes the headers of the layers the driver stands on. No
// module below the driver includes it.
#pragma once

#include "cable.h"
#include "chip_memory.h"
#include "entry.h"
#include "files.h"
#include "host_ports.h"
#include "image.h"
#include "part.h"
#include "ports.h"
#include "runner.h"
#include "session.h"
#include "sim_board.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// ----------------------------------------------------------- the driver
extern const char* prog_name; // argv[0] without directories

// The driver's own notes (program name, failed options, console input) back
// to how a process starts; a run's session starts new with each run.
void reset_program_state();
// How the driver ends a run from wherever it is: end_run unwinds to
// parisp_main, which leaves RESET as the run asks, lets the port go and
// returns status.
struct run_end {
    int status;
};
[[noreturn]] void end_run(int status);
[[noreturn]] void print_usage(const isp_session& s);
int get_mem_range(const isp_session& s, const char* label, const char* start_text,
                  const char* end_text, int16_t radix, uint32_t min, uint32_t max,
                  uint32_t* start_out, uint32_t* end_out);
void interactive_mode(isp_session& s);
// The chip in programming mode, or the run ended with status 1 after the
// messages.
void enable_or_end(isp_session& s);

// The memory options of the command line. memory_option carries out option
// with the arguments after argv[*next] and moves *next past them; 0 when
// option is not one of them. A failed load, burn or save sets
// memory_option_failed and the run goes on.
int memory_option(isp_session& s, const char* option, int argc, char** argv, int* next);
// The arguments the memory option takes after it; -1 when it is none of them.
int memory_option_arguments(const char* option);
extern int memory_option_failed;
void note_memory_result(int ok);
void settle_part(isp_session& s); // under -part auto: the chip woken to settle the part // a memory
                                  // option that failed (0) makes the run's status 1
// The options that take one argument, besides the memory options.
bool takes_one_argument(const char* option);

// -sim: the board kept in path put in the place of the host's ports; the
// board goes to *board, which keeps it for the run (the session only drives
// it). One that has no file yet is made of the part fresh_part names
// (nullptr, or no part's name: the default part). 1, or 0 after the message.
int use_simulated_board(isp_session& s, sim_board_ptr* board, const char* path,
                        const char* fresh_part = nullptr);

// A -U of the command line, checked before any option is carried out: its
// fields, and what its file gave (read whole) checked against the part.
struct checked_operation {
    int at = 0;                         // argv index of its argument
    std::string file;                   // the file field ("-": standard input or output)
    memory_request request = {};        // its file points into file (or names the stream)
    std::vector<unsigned char> content; // the file as it was read
    bool content_read = false;
    memory_input input; // what the file gave, checked against checked_part
    bool input_taken = false;
    // The part the input was checked against; nullptr: taken again at its
    // turn against the part then in use (-part auto).
    const part_desc* checked_part = nullptr;
};
struct checked_operations {
    std::vector<std::unique_ptr<checked_operation>> list;
    int data_fd = -1; // standard output, kept for the data of reads into "-"
};
// Checks every -U of the command line: 1, or the run ended with status 1
// after the message. A file that an earlier option writes is checked at
// its turn. A read into "-" leaves standard output to the data: the run's
// messages go to standard error.
int check_memory_operations(isp_session& s, int argc, char** argv, checked_operations* out);
// Carries out a checked -U at its turn.
void memory_operation_option(isp_session& s, const checked_operation& o);

// Console input: every line the menu and its prompts take. read_line prints
// prompt, then reads like fgets from standard input: at most size - 1
// characters, up to and including a line feed; 0 at end of input.
// read_whole_line also drops what is left of an over-long line and reports
// it through *cut. Both end the run through its end when an interrupt
// arrives while they wait. When standard input and output are a terminal, a
// new line is typed with editing and history (the line editor shows the
// prompt); otherwise the prompt is printed and the input read as it comes.
int read_line(const char* prompt, char* buf, int size);
int read_whole_line(const char* prompt, char* buf, int size, int* cut);

// The line editor (GNU Readline), driven by the console's wait. 1 when
// standard input and output are a terminal.
int line_editing();
void editor_prompt(const char* prompt); // shows it; the keys that follow edit a new line
// Takes the keys standard input has ready: 1 with the line typed (and its
// line feed) in *line, -1 at end of input, 0 while the line goes on.
int editor_keys(std::string* line);
void editor_stop(); // the terminal back as it was, the line left unfinished
// Forgets what was read ahead, any end of input, an open line and any signal.
void reset_console_input();
// SIGINT, SIGTERM, SIGHUP and SIGPIPE are recorded by their handler and end
// the run where the program next looks: the end of the run still leaves
// RESET as it should.
void install_signal_handlers();
extern volatile std::sig_atomic_t pending_signal; // set by the handler
// end_run(128 + signal), after a line on standard error that says so (none
// for SIGPIPE), begun on a line of its own.
[[noreturn]] void end_on_signal();
// 1 while standard output ends inside a line: progress dots, or a prompt
// waiting for its answer.
extern int output_line_open;
// Flushes standard output at the end of the run: 0 when all of it was
// written, else the status the run must end with (1 after a message, or
// 128 + SIGPIPE when its reader went away).
int output_end_status();
// Prints text on standard output with every byte outside printable ASCII as
// \xNN, for lines that show what the user's input held.
void print_visible(const char* text);
// Cheap enough for the exchange loop: one load of a flag.
inline void check_signals() {
    if (pending_signal != 0)
        end_on_signal();
}
