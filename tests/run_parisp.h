// Runs the real parisp program (or romconv) in a child process and collects
// what it did: standard output, standard error and exit status, with
// standard input fed from a string. Also a temporary folder per test for
// boards and files, and readers of what a board's trace and file show.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal when killed
};

// Runs parisp with args (argv[0] is "parisp") in folder cwd.
run_result run_parisp(const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& cwd = ".");
// The same with another argv[0].
run_result run_parisp_as(const std::string& argv0, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& cwd = ".");
// Any program by its path.
run_result run_program(const std::string& exe, const std::string& argv0,
                       const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& cwd = ".");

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

// Counts the lines of text that equal line exactly.
int count_lines(const std::string& text, const std::string& line);

std::vector<std::string> lines_of(const std::string& text);
// The instructions sent to the chip on LPT1, rebuilt from a board's trace:
// MOSI taken at each rising edge of SCK, 32 bits to an instruction, "cc hh ll dd".
std::vector<std::string> sent_instructions(const std::string& trace);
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
