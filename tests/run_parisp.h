// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real parisp program (or romconv) in a child process and collects
// what it did: standard output, standard error and exit status, with
// standard input fed from a string. Also a temporary folder per test for
// boards and files, and readers of what a board's trace and file show.
#pragma once

#include "cable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal when killed
};

// How a run is set up, beyond its arguments.
struct run_options {
    std::string input = "";         // standard input
    std::string cwd = ".";          // the folder it runs in
    std::string argv0 = "parisp";   // its argv[0]
    std::string program = "";       // another program's path (romconv); empty: parisp
    std::string stdout_path = "";   // standard output to this file (/dev/full), not collected
    bool stdout_broken = false;     // standard output a pipe whose reader has gone
    long long file_size_limit = -1; // RLIMIT_FSIZE in bytes (writes past it fail), -1: none
    bool as_nobody = false;         // run as user nobody when the tests run as root
    // Bounds on a run that must stay small whatever its input: RLIMIT_AS in
    // bytes (an allocation past it fails; not applied under AddressSanitizer,
    // which reserves terabytes of address space) and RLIMIT_CPU in seconds
    // (SIGXCPU ends the run past it, status 152). -1: none.
    long long address_space_limit = -1;
    long cpu_seconds = -1;
    // Standard streams the run starts without: bit 0 input, 1 output, 2 error.
    int closed_streams = 0;
    // A set-user-ID root program run by the user uid (group gid).
    bool setuid_root = false;
    unsigned uid = 0, gid = 0;
    // Standard output and error on one terminal (a pseudo-terminal, line
    // ends left as written), as a user sees them: out holds both in the
    // order they came, err stays empty. Standard input is still input.
    bool terminal = false;
};

run_result run_parisp_with(const std::vector<std::string>& args, const run_options& options);
// Whether a run can have a terminal: a machine or chroot without /dev/pts
// mounted has no pseudo-terminals.
bool terminals_available();
// Runs parisp with args (argv[0] is "parisp") in folder cwd.
run_result run_parisp(const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& cwd = ".");
// The same with another argv[0].
run_result run_parisp_as(const std::string& argv0, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& cwd = ".");

// The same as a set-user-ID root program run by the user uid (group gid):
// real ids the user's, effective and saved user id 0. Only root can do this.
run_result run_parisp_setuid_root(unsigned uid, unsigned gid, const std::vector<std::string>& args,
                                  const std::string& cwd);

// A fresh folder under /tmp, removed with its contents at destruction.
struct temp_folder {
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// The names in a folder, sorted (hidden ones too: a temporary file left over shows).
std::vector<std::string> files_in(const std::string& dir);

// Counts the lines of text that equal line exactly.
int count_lines(const std::string& text, const std::string& line);
std::vector<std::string> lines_of(const std::string& text);
std::string last_line(const std::string& text); // the last that is not empty
// A program memory image with every word set to word: a burn or a listing
// of it runs long.
std::string full_program_rom(unsigned word);

// parisp running in the background on pipes, so that a test can wait for a
// prompt and act while the program waits. Standard error joins standard
// output. Every wait has a deadline; a run still alive at the end is killed.
class background_run {
  public:
    background_run(const std::vector<std::string>& args, const std::string& cwd,
                   bool input_closed = false);
    ~background_run();
    background_run(const background_run&) = delete;
    background_run& operator=(const background_run&) = delete;

    // True once the output holds text.
    bool wait_for_output(const std::string& text, int seconds);
    void type(const std::string& text);
    void send(int sig);
    // The exit status, or -1 when the run had to be killed at the deadline.
    int wait_for_exit(int seconds);
    const std::string& output() const { return text_; }

  private:
    bool shows(const std::string& text) const;
    // Reads what the program writes within ms milliseconds: 1 when something
    // came, 0 when nothing did, -1 once its output is closed.
    int read_some(int ms);

    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool ended_ = false;
    std::string text_;
};

// The instructions sent to the chip on LPT1 (or the port at base), rebuilt
// from a board's trace through the cable's row of the cable table: MOSI
// taken at each rising edge of SCK, 32 bits to an instruction, "cc hh ll dd".
std::vector<std::string> sent_instructions(const std::string& trace,
                                           const cable_desc& cable = parisp_cable,
                                           uint16_t base = 0x378);
// The same with the tick (port accesses and delay reads since the trace
// began) of the rising SCK edge of each one's last bit.
struct timed_instruction {
    std::string text;
    uint64_t tick;
};
std::vector<timed_instruction> timed_instructions(const std::string& trace,
                                                  const cable_desc& cable = parisp_cable,
                                                  uint16_t base = 0x378);
// A board's trace as the chip's lines saw it, whatever the cable: each write
// to the cable's port that carries a line of it as the lines' state after it
// ("reset sck=0 mosi=1", "run ...", "off" first where a buffer is disabled),
// each read of its control register as "delay"; "xN" after N of the same in
// a row. Every other access is left out, so that two cables' runs compare.
std::vector<std::string> line_story(const std::string& trace,
                                    const cable_desc& cable = parisp_cable, uint16_t base = 0x378);
// The write instructions among them (everything but the reads).
std::vector<std::string> writes_of(const std::vector<std::string>& sent);
// The memory records of a board file, "flash AAAAAA:WWWW" and "eeprom AAAA:BB".
std::vector<std::string> records_of(const std::string& board);

using named_files = std::vector<std::pair<std::string, std::string>>; // name, text

// A test that runs the program on a simulated board in a folder of its own,
// with files beside the board and its access trace on.
class board_test : public ::testing::Test {
  protected:
    // Starts over in an empty folder (for each case of a table).
    void fresh() { folder = std::make_unique<temp_folder>(); }
    // A fresh board with its trace on, plus settings.
    void board(const std::string& settings = "");
    void file(const std::string& name, const std::string& text) { write_file(path(name), text); }
    // An empty folder with a fresh board and these files.
    void start(const std::string& settings, const named_files& texts);
    std::string path(const std::string& name) const { return folder->path(name); }
    // The program with -sim b.sim before args.
    run_result run(std::vector<std::string> args, const std::string& input = "");
    std::string trace() { return read_file(path("t.txt")); }
    std::vector<std::string> sent() { return sent_instructions(trace()); }
    std::vector<std::string> records() { return records_of(read_file(path("b.sim"))); }

    std::unique_ptr<temp_folder> folder = std::make_unique<temp_folder>();
};
