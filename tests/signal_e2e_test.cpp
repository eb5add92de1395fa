// The ends of a run that the user did not ask for, end to end: a signal, a
// reader of standard output that went away, a standard output that cannot
// be written. Each must end the run through its exit path (RESET left as
// the options say, the board saved) with a status that tells what happened.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

std::string last_line(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    return lines.empty() ? "" : lines.back();
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every word of program memory, so that a burn or a listing runs long.
std::string full_rom() {
    std::string text;
    char record[16];
    for (int a = 0; a < 4096; a++) {
        snprintf(record, sizeof record, "%6.6x:%4.4x\n", a, 0x1234);
        text += record;
    }
    return text;
}

struct output_case {
    const char* what;
    std::vector<std::string> args;
    bool broken; // standard output a pipe without reader, else /dev/full
    int status;
    std::string err;
    std::string trace_end; // the last access: RESET as the exit path left it
    bool burned;           // the first word of long.rom reached the chip
};

const output_case output_cases[] = {
    // The listing is read from the chip, then its output breaks the pipe;
    // a short one only when standard output is flushed at the end.
    {"a closed pipe during a listing after -en",
     {"-en", "-dp", "0", "4095"},
     true,
     141,
     "",
     "W 378 01",
     false},
    {"a closed pipe at the end of a run",
     {"-en", "-dp", "0", "7"},
     true,
     141,
     "",
     "W 378 01",
     false},
    // The burn's header breaks the pipe: not one byte is written, and the
    // -en after it is never reached.
    {"a closed pipe when a burn begins",
     {"-lp", "long.rom", "-en"},
     true,
     141,
     "",
     "W 378 00",
     false},
    {"a full standard output",
     {"-dd"},
     false,
     1,
     "parisp: cannot write standard output: No space left on device\n",
     "W 378 00",
     false},
    {"a full standard output after -en",
     {"-en", "-lp", "short.rom"},
     false,
     1,
     "parisp: cannot write standard output: No space left on device\n",
     "W 378 01",
     true},
};

TEST(BrokenOutput, EndsTheRunThroughItsExitPath) {
    for (const output_case& c : output_cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir;
        write_file(dir.path("b.sim"), "trace t.txt\n");
        write_file(dir.path("long.rom"), full_rom());
        write_file(dir.path("short.rom"), "000000:1234\n");
        std::vector<std::string> args = {"-sim", "b.sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_parisp_with(args, {.cwd = dir.dir,
                                              .stdout_path = c.broken ? "" : "/dev/full",
                                              .stdout_broken = c.broken});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::string board = read_file(dir.path("b.sim"));
        EXPECT_NE(board.find("\nclock "), std::string::npos) << "board not saved:\n" << board;
        EXPECT_EQ(count_lines(board, "flash 000000:1234"), c.burned ? 1 : 0);
        EXPECT_EQ(last_line(read_file(dir.path("t.txt"))).rfind(c.trace_end, 0), 0u);
    }
}

TEST(Signals, AnInterruptedBurnSaysSoOnALineOfItsOwn) {
    temp_folder dir;
    // Each flash byte takes a million ticks: the burn runs for many seconds.
    write_file(dir.path("b.sim"), "flash-ticks 1000000\ntrace t.txt\n");
    write_file(dir.path("long.rom"), full_rom());
    int status;
    std::string output;
    {
        background_run run({"-sim", "b.sim", "-lp", "long.rom"}, dir.dir);
        ASSERT_TRUE(run.wait_for_output("writing Flash memory (0-4095)\n.", 20)) << run.output();
        run.send(SIGINT);
        status = run.wait_for_exit(20);
        output = run.output();
    }
    EXPECT_EQ(status, 130);
    EXPECT_TRUE(ends_with(output, ".\nparisp: interrupted (SIGINT); the chip may be partly "
                                  "programmed\n"))
        << output;
    EXPECT_EQ(count_lines(read_file(dir.path("b.sim")), "flash 000000:1234"), 1);
    EXPECT_EQ(last_line(read_file(dir.path("t.txt"))).rfind("W 378 00", 0), 0u);
}

} // namespace
