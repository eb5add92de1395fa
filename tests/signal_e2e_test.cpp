// SPDX-License-Identifier: GPL-3.0-or-later
// The ends of a run that the user did not ask for, end to end: a signal, a
// reader of standard output that went away, a standard output that cannot
// be written. Each must end the run through its exit path (RESET left as
// the options say, the board saved) with a status that tells what happened.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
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
    {"help to a full standard output",
     {"--help"},
     false,
     1,
     "parisp: cannot write standard output: No space left on device\n",
     "",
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
        write_file(dir.path("long.rom"), full_program_rom(0x1234));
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
    write_file(dir.path("long.rom"), full_program_rom(0x1234));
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

// What stands at the other end of a FIFO while the program waits on it.
enum fifo_peer {
    ENDLESS_WRITER, // writes records for ever
    NO_WRITER,      // the program's open for reading waits
    NO_READER,      // the program's open for writing waits
    STALLED_READER, // opened, a small buffer, never read: the program's writes wait
};

struct wait_case {
    const char* what;
    int sig;
    const char* name;
    fifo_peer peer;
    std::vector<std::string> args; // after -lp first.rom, which shows when the wait is near
};

const wait_case wait_cases[] = {
    {"an image that never ends", SIGTERM, "SIGTERM", ENDLESS_WRITER, {"-lp", "fifo"}},
    {"an image FIFO that no one writes", SIGHUP, "SIGHUP", NO_WRITER, {"-le", "fifo"}},
    {"a save to a FIFO that no one reads", SIGINT, "SIGINT", NO_READER, {"-se", "fifo"}},
    {"a save to a FIFO that is not read", SIGINT, "SIGINT", STALLED_READER, {"-sp", "fifo"}},
};

// Puts the peer in place; returns a child to kill at the end, or -1, and
// the descriptor the test holds in *held (-1 for none).
pid_t start_peer(fifo_peer peer, const std::string& fifo, int* held) {
    *held = -1;
    if (peer == STALLED_READER) {
        *held = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        fcntl(*held, F_SETPIPE_SZ, 4096);
    }
    if (peer != ENDLESS_WRITER)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        // Large writes keep the pipe full, so that the reader never waits.
        int fd = open(fifo.c_str(), O_WRONLY);
        std::string records;
        while (records.size() < 65536)
            records += "000000:1234\n";
        while (fd >= 0 && write(fd, records.data(), records.size()) > 0) {
        }
        _exit(0);
    }
    return child;
}

// A run that waits on a FIFO ends at a signal like any other: through the
// exit path, with the line that says so and no report of a file error, and
// no temporary file left.
TEST(Signals, EndLongWaitsOnFiles) {
    for (const wait_case& c : wait_cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir;
        // Flash ending at its last word: a save of 49 kB.
        write_file(dir.path("b.sim"), "trace t.txt\nflash 000fff:0000\n");
        write_file(dir.path("first.rom"), "000000:1234\n");
        ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
        int held;
        pid_t peer = start_peer(c.peer, dir.path("fifo"), &held);
        std::vector<std::string> args = {"-sim", "b.sim", "-lp", "first.rom"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int status;
        std::string output;
        {
            background_run run(args, dir.dir);
            ASSERT_TRUE(run.wait_for_output("writing Flash memory (0-0)\n.", 20)) << run.output();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            run.send(c.sig);
            status = run.wait_for_exit(20);
            output = run.output();
        }
        if (peer > 0) {
            kill(peer, SIGKILL);
            waitpid(peer, nullptr, 0);
        }
        if (held >= 0)
            close(held);
        EXPECT_EQ(status, 128 + c.sig);
        EXPECT_TRUE(ends_with(output, "\nparisp: interrupted (" + std::string(c.name) +
                                          "); the chip may be partly programmed\n"))
            << output;
        EXPECT_EQ(output.find("Cannot"), std::string::npos) << output;
        EXPECT_EQ(count_lines(read_file(dir.path("b.sim")), "flash 000000:1234"), 1);
        EXPECT_EQ(last_line(read_file(dir.path("t.txt"))).rfind("W 378 00", 0), 0u);
        EXPECT_EQ(files_in(dir.dir),
                  (std::vector<std::string>{"b.sim", "fifo", "first.rom", "t.txt"}));
    }
}

} // namespace
