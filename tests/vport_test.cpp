// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual port end to end: parisp-vport runs a client (vport_probe) that
// drives /dev/parport0 with raw ppdev calls, and the answers are checked
// against what the kernel's ppdev driver gives, against the board file and
// its access trace, and against the board's clock.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A step of the probe and the answer it must print.
using script = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> steps_of(const script& s) {
    std::vector<std::string> steps;
    for (const auto& [step, answer] : s)
        steps.push_back(step);
    return steps;
}

std::string output_of(const script& s) {
    std::string out;
    for (const auto& [step, answer] : s)
        out += step + " -> " + answer + "\n";
    return out;
}

// Enables programming over the parisp cable and writes 5a to EEPROM byte 0x10.
const script write_eeprom = {{"wiring:parisp", "ok"},
                             {"reset", "ok"},
                             {"spi:ac:53:00:00", "ff ff 53 00"},
                             {"spi:c0:00:10:5a", "00 c0 00 10"},
                             {"usleep:9000", "ok"}};

script operator+(script a, const script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class VirtualPort : public ::testing::Test {
  protected:
    std::unique_ptr<temp_folder> folder = std::make_unique<temp_folder>();

    void fresh() { folder = std::make_unique<temp_folder>(); }
    std::string path(const std::string& name) const { return folder->path(name); }
    std::string board() const { return read_file(path("b.sim")); }

    // COMMAND run under parisp-vport on b.sim, in the test's folder.
    run_result vport(const std::vector<std::string>& command) {
        std::vector<std::string> args = {"b.sim", "--"};
        args.insert(args.end(), command.begin(), command.end());
        return run_vport(args);
    }

    // parisp-vport with args, in the test's folder.
    run_result run_vport(const std::vector<std::string>& args, bool as_nobody = false) {
        return run_parisp_with(args, {.cwd = folder->dir,
                                      .argv0 = "parisp-vport",
                                      .program = PARISP_VPORT_EXE,
                                      .as_nobody = as_nobody});
    }

    run_result probe(const std::vector<std::string>& steps) {
        std::vector<std::string> command = {VPORT_PROBE_EXE};
        command.insert(command.end(), steps.begin(), steps.end());
        return vport(command);
    }

    // Writes b.sim and runs the script's steps; the probe must answer as it says.
    run_result run_script(const std::string& settings, const script& s) {
        write_file(path("b.sim"), settings);
        run_result r = probe(steps_of(s));
        EXPECT_EQ(r.out, output_of(s));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        return r;
    }
};

// ------------------------------------------------------------ the device

TEST_F(VirtualPort, RegisterAccessNeedsTheClaim) {
    run_script("", {{"open", "ok"},
                    {"rstatus", "EINVAL"},
                    {"rdata", "EINVAL"},
                    {"rcontrol", "EINVAL"},
                    {"wdata:00", "EINVAL"},
                    {"wcontrol:00", "EINVAL"},
                    {"fcontrol:01:01", "EINVAL"},
                    {"datadir:0", "EINVAL"},
                    {"negot:256", "EINVAL"},
                    {"yield", "EINVAL"},
                    {"release", "EINVAL"},
                    {"setmode:1", "ok"}, // the mode calls need no claim
                    {"getmode", "1"},
                    {"getmodes", "67"},
                    {"claim", "ok"},
                    {"claim", "EINVAL"},
                    {"rstatus", "30"},
                    {"yield", "ok"},
                    {"ioctl:5401", "EINVAL"}, // a terminal's request: not this driver's
                    {"release", "ok"},
                    {"release", "EINVAL"},
                    {"rstatus", "EINVAL"},
                    {"close", "ok"}});
}

TEST_F(VirtualPort, ExclusiveUseIsAskedForBeforeTheFirstClaim) {
    struct {
        const char* name;
        script s;
    } cases[] = {
        {"excl after the claim is too late",
         {{"open", "ok"},
          {"claim", "ok"},
          {"excl", "EINVAL"},
          {"release", "ok"},
          {"excl", "EINVAL"}}},
        {"an exclusive file keeps every other one out",
         {{"open", "ok"},
          {"excl", "ok"},
          {"claim", "ok"},
          {"excl", "ok"},
          {"open", "ok"},
          {"claim", "ENXIO"},
          {"use:1", "ok"},
          {"close", "ok"},
          {"use:2", "ok"},
          {"claim", "ok"}}},
        {"no exclusive file beside a registered one",
         {{"open", "ok"}, {"claim", "ok"}, {"open", "ok"}, {"excl", "ok"}, {"claim", "ENXIO"}}},
        {"shared files take turns",
         {{"open", "ok"},
          {"claim", "ok"},
          {"open", "ok"},
          {"claim", "EBUSY"},
          {"use:1", "ok"},
          {"release", "ok"},
          {"use:2", "ok"},
          {"claim", "ok"},
          {"rstatus", "30"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        run_script("", c.s);
    }
}

// The kernel keeps the control register's lines (bits 0 to 3) as written and
// answers reads from its copy; bit 5 (data direction) reaches the port
// through PPDATADIR or a write that sets it. The trace shows the register.
TEST_F(VirtualPort, ControlRegisterKeepsItsLinesAndAnswersFromTheKernelsCopy) {
    run_script("trace t.txt\n", {{"open", "ok"},
                                 {"claim", "ok"},
                                 {"rcontrol", "0c"},
                                 {"rstatus", "30"},
                                 {"wcontrol:02", "ok"}, // the cable's sense follows the loop
                                 {"rstatus", "10"},
                                 {"wcontrol:ff", "ok"},
                                 {"rcontrol", "0f"},
                                 {"fcontrol:03:01", "ok"},
                                 {"rcontrol", "0d"},
                                 {"fcontrol:00:02", "ok"},
                                 {"rcontrol", "0f"},
                                 {"datadir:0", "ok"},
                                 {"wdata:05", "ok"},
                                 {"rdata", "05"},
                                 {"close", "ok"}});
    EXPECT_EQ(read_file(path("t.txt")), "R 37a 0c\n"
                                        "R 379 30\n"
                                        "W 37a 02\n"
                                        "R 379 10\n"
                                        "W 37a 22\n" // PPWCONTROL 0xff: direction first,
                                        "W 37a 2f\n" // then the lines
                                        "R 37a 2f\n"
                                        "W 37a 2d\n" // (0x2f & ~0x03) ^ 0x01
                                        "R 37a 2d\n"
                                        "W 37a 2f\n" // a mask of 0 still flips the value's bits
                                        "R 37a 2f\n"
                                        "W 37a 0f\n"
                                        "W 378 05\n"
                                        "R 378 05\n");
}

TEST_F(VirtualPort, ModesAndNegotiation) {
    run_script("", {{"open", "ok"},
                    {"getmode", "256"}, // compatibility mode
                    {"claim", "ok"},
                    {"setmode:16", "ok"},
                    {"getmode", "16"},
                    {"negot:16", "EIO"}, // the cable is no IEEE 1284 peripheral
                    {"negot:256", "ok"},
                    {"getmode", "256"}});
}

TEST_F(VirtualPort, CopiesOfADescriptorShareTheFile) {
    write_file(path("b.sim"), "");
    run_result r = probe(
        {"open", "claim", "dup", "close", "use:2", "rstatus", "close", "grep:b.sim:clock 1\n"});
    EXPECT_EQ(r.out, "open -> ok\nclaim -> ok\ndup -> ok\nclose -> ok\nuse:2 -> ok\n"
                     "rstatus -> 30\nclose -> ok\ngrep:b.sim:clock 1\n -> found\n");
}

// ------------------------------------------------- the kernel's files

TEST_F(VirtualPort, BaseAddrShowsTheCablesPortAndNoOtherPortExists) {
    struct {
        const char* cable;
        const char* base_addr;
    } cases[] = {{"lpt0", "956\\t1980\\n"},
                 {"lpt1", "888\\t1912\\n"},
                 {"lpt2", "632\\t1656\\n"},
                 {"none", "888\\t1912\\n"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.cable);
        fresh();
        run_script(std::string("cable ") + c.cable + "\n", {{"base-addr", c.base_addr},
                                                            {"fopen-base-addr", c.base_addr},
                                                            {"base-addr:1", "ENOENT"},
                                                            {"open:/dev/parport1", "ENOENT"}});
    }
}

// ------------------------------------------------------------ the board

TEST_F(VirtualPort, BoardIsSavedWhenTheDeviceClosesAndWhenTheProcessEnds) {
    struct {
        const char* name;
        script ending;
        int status;
        bool kept;       // the board has the byte afterwards
        const char* err; // what the launcher says
    } cases[] = {
        {"closed", {{"close", "ok"}, {"grep:b.sim:eeprom 0010:5a", "found"}}, 0, true, ""},
        {"exit without closing", {{"exit:5", "bye"}}, 5, true, ""},
        {"a forked child has no part in the parent's board",
         {{"fork-exit", "child 0"},
          {"fork-claim", "child EBUSY"},
          {"close", "ok"},
          {"grep:b.sim:eeprom 0010:5a", "found"}},
         0,
         true,
         ""},
        {"gone without exit", {{"_exit:4", "bye"}}, 4, false, "ended holding the port"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        write_file(path("b.sim"), "");
        script s = script{{"open", "ok"}, {"claim", "ok"}} + write_eeprom + c.ending;
        run_result r = probe(steps_of(s));
        EXPECT_EQ(r.out, output_of(s));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(board().find("\neeprom 0010:5a\n") != std::string::npos, c.kept);
    }
}

TEST_F(VirtualPort, TheBoardStaysLockedWhileTheCommandRuns) {
    write_file(path("b.sim"), "");
    run_result r = vport({PARISP_EXE, "-sim", "b.sim", "-dd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "parisp: board b.sim is in use by another run\n");
    r = run_parisp({"-sim", "b.sim", "-dd"}, "", folder->dir);
    EXPECT_EQ(r.status, 0) << "the board stays locked after the run";
}

TEST_F(VirtualPort, TheCommandsStatusIsPassedOn) {
    struct {
        std::vector<std::string> command;
        int status;
    } cases[] = {
        {{VPORT_PROBE_EXE}, 0},
        {{VPORT_PROBE_EXE, "exit:7"}, 7},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.command.back());
        write_file(path("b.sim"), "");
        EXPECT_EQ(vport(c.command).status, c.status);
    }
}

TEST_F(VirtualPort, ErrorsEndWithStatus1AndLeaveTheBoardAlone) {
    const std::string usage =
        "usage: parisp-vport [--device-node FILE] BOARD -- COMMAND [ARGS...]\n"
        "Runs COMMAND with the parallel-port device /dev/parport0 answered by the\n"
        "simulated board kept in file BOARD.\n"
        "options:\n"
        "   --device-node FILE - the device takes FILE's owner, group and mode (no FILE:\n"
        "                        no device)\n"
        "   -h                 - show this text\n";
    struct {
        const char* name;
        std::string board;
        std::vector<std::string> args; // after the program's name
        std::string err;
    } cases[] = {
        {"command not found",
         "# kept as it is\nlock 1\n",
         {"b.sim", "--", "no-such-command", "open"},
         "parisp-vport: cannot run no-such-command: No such file or directory\n"},
        {"board unreadable",
         "lock 5\n",
         {"b.sim", "--", VPORT_PROBE_EXE, "open"},
         "parisp-vport: b.sim line 1: bad value '5' for lock\n"},
        {"no command", "", {"b.sim", "--"}, usage},
        {"no --", "", {"b.sim", VPORT_PROBE_EXE}, usage},
        {"no command after a device node", "", {"--device-node", "node", "b.sim", "--"}, usage},
        {"an empty device node", "", {"--device-node", "", "b.sim", "--", VPORT_PROBE_EXE}, usage},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("b.sim"), c.board);
        run_result r = run_vport(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(board(), c.board);
    }
}

TEST_F(VirtualPort, ABoardInUseByAnotherRunIsNotTaken) {
    write_file(path("b.sim"), "lock 1\n");
    int fd = open(path("b.sim").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    run_result r = probe({"open"});
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "parisp-vport: board b.sim is in use by another run\n");
}

// ------------------------------------------------------------ the clock

// Each read of a clock is a tick of the board's clock too, as a clock read
// takes time on a real machine.
TEST_F(VirtualPort, SleepsAdvanceTheBoardsClockAndClockReadsReadIt) {
    write_file(path("b.sim"), "clock 5000\n");
    script s = {
        {"monotonic", "5002"},   {"usleep:1000", "ok"},
        {"monotonic", "6003"},   {"nanosleep:1500", "ok"}, // rounded up to whole microseconds
        {"monotonic", "6006"},   {"clock_nanosleep:1000000", "0"},
        {"monotonic", "7007"},   {"clock_nanosleep_abs:10000", "0"},
        {"monotonic", "10001"},  {"clock_nanosleep_abs:9000", "0"}, // already past
        {"monotonic", "10002"},  {"select:250000", "0 left 0"},
        {"monotonic", "260003"}, {"poll:3", "0"},
        {"monotonic", "263004"}, {"sleep:2", "0"},
        {"monotonic", "2263005"}};
    std::vector<std::string> steps = steps_of(s);
    steps.insert(steps.begin(), "realtime");
    for (const char* read : {"realtime", "gettimeofday", "time"})
        steps.push_back(read);
    run_result r = probe(steps);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), s.size() + 4);
    for (size_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(lines[i + 1], s[i].first + " -> " + s[i].second);
    // The wall clock moves with the board's: the first read was at tick 5001.
    long long start = std::stoll(lines[0].substr(lines[0].find("> ") + 2));
    long long wall = start - 5001;
    EXPECT_EQ(lines[s.size() + 1], "realtime -> " + std::to_string(wall + 2263006));
    EXPECT_EQ(lines[s.size() + 2], "gettimeofday -> " + std::to_string(wall + 2263007));
    EXPECT_EQ(lines[s.size() + 3], "time -> " + std::to_string((wall + 2263008) / 1000000));
    EXPECT_NE(board().find("\nclock 2263008\n"), std::string::npos);
}

// A program that waits by reading a clock until the time has passed, or with
// a timeout and no descriptor but the device's, between two writes to the
// port: the wait ends, and it took its time on the board's clock, ending
// within 100 ticks of its deadline. On either cable, with the lines a client
// of it writes.
TEST_F(VirtualPort, WaitsBetweenTwoPortWritesTakeTheirTimeOnTheBoardsClock) {
    struct {
        std::string wait, answer;
        uint64_t least = 5000, most = 5100;
    } waits[] = {
        {"wait-clock:realtime:5000", "ok"},
        {"wait-clock:realtime-coarse:5000", "ok"},
        {"wait-clock:realtime-alarm:5000", "ok"},
        {"wait-clock:tai:5000", "ok"},
        {"wait-clock:monotonic:5000", "ok"},
        {"wait-clock:monotonic-raw:5000", "ok"},
        {"wait-clock:monotonic-coarse:5000", "ok"},
        {"wait-clock:boottime:5000", "ok"},
        {"wait-clock:boottime-alarm:5000", "ok"},
        {"wait-clock:process-cputime:5000", "ok"},
        {"wait-clock:thread-cputime:5000", "ok"},
        {"wait-clock:own-process-clock:5000", "ok"},
        {"wait-clock:own-thread-clock:5000", "ok"},
        {"wait-clock:gettimeofday:5000", "ok"},
        {"wait-clock:clock:5000", "ok"},
        {"wait-clock:timespec_get:5000", "ok"},
        // time() shows whole seconds: two of them are at least one whole second
        {"wait-clock:time:2000000", "ok", 1000000, 2000100},
        {"select:5000", "0 left 0", 5000, 5000},
        {"pselect:5000", "0", 5000, 5000},
        {"poll:5", "0", 5000, 5000},
        {"ppoll:5000", "0", 5000, 5000},
        {"select-device:5000", "0", 5000, 5000},
        {"poll-device:5", "0", 5000, 5000},
    };
    struct {
        const char* wiring;
        const char* first; // the write before the wait
        const char* second;
    } cables[] = {{"parisp", "wdata:01", "wdata:03"}, // RESET released, SCK up
                  {"dapa", "wcontrol:0d", "wcontrol:0c"}};
    for (auto& cable : cables) {
        for (auto& w : waits) {
            SCOPED_TRACE(std::string(cable.wiring) + " " + w.wait);
            fresh();
            run_script(std::string("wiring ") + cable.wiring + "\nclock 1000\n",
                       {{"open", "ok"},
                        {"claim", "ok"},
                        {cable.first, "ok"},
                        {w.wait, w.answer},
                        {cable.second, "ok"},
                        {"close", "ok"}});
            std::string clock = board().substr(board().find("\nclock ") + 7);
            uint64_t waited = std::stoull(clock) - 1000 - 2;
            EXPECT_GE(waited, w.least);
            EXPECT_LE(waited, w.most);
        }
    }
}

// The step of a read grows in a long run of reads with nothing else between
// them, up to 64 ticks, and is one tick again after a port access or a sleep.
// The processor-time clocks count a process's reads and port accesses, not
// its sleeps.
TEST_F(VirtualPort, ClockReadsStepUpInALongRunAndBackAfterAnythingElse) {
    run_script("", {{"clock:process-cputime", "1"},
                    {"usleep:1000", "ok"},
                    {"clock:process-cputime", "2"},
                    {"clock:thread-cputime", "3"},
                    {"clock:clock", "4"},
                    {"open", "ok"},
                    {"claim", "ok"},
                    {"wdata:00", "ok"},
                    {"clock:own-process-clock", "6"},
                    {"clock:monotonic", "1007"},
                    {"reads:monotonic:14", "step 1"},
                    {"reads:realtime:2", "step 2"}, // one run whatever the clock
                    {"reads:monotonic:300", "step 64"},
                    {"wdata:00", "ok"},
                    {"reads:monotonic:16", "step 1"},
                    {"reads:process-cputime:200", "step 64"},
                    {"usleep:1", "ok"},
                    {"reads:boottime:16", "step 1"},
                    {"close", "ok"}});
}

// The device's descriptor never becomes ready (ppdev reports only the port's
// interrupt, and the board raises none): beside another descriptor, select
// and poll show only that one.
TEST_F(VirtualPort, SelectAndPollNeverShowTheDeviceReady) {
    run_script("", {{"open", "ok"},
                    {"claim", "ok"},
                    {"select-beside:5000", "1 pipe r"},
                    {"poll-beside:5", "1 pipe 01"},
                    {"close", "ok"}});
}

// ------------------------------------------- the processes of a command

TEST_F(VirtualPort, ProcessesOfAShellTakeTurnsWithTheBoard) {
    write_file(path("b.sim"), "");
    std::string p = VPORT_PROBE_EXE;
    run_result r = vport({"sh", "-c",
                          p +
                              " as:A open claim wiring:parisp reset spi:ac:53:00:00 "
                              "spi:c0:00:10:5a usleep:9000 close monotonic && " +
                              p +
                              " as:B open claim wiring:parisp reset spi:ac:53:00:00 "
                              "spi:a0:00:10:00"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_lines(r.out, "B spi:a0:00:10:00 -> 00 a0 00 5a"), 1) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(VirtualPort, AProcessClaimingWhileAnotherHoldsTheBoardIsRefused) {
    struct {
        const char* first;  // "excl" or "" before the first process's claim
        const char* second; // the same for the second
        const char* answer; // to the second's claim
    } cases[] = {{"excl", "", "ENXIO"}, {"", "excl", "ENXIO"}, {"", "", "EBUSY"}};
    std::string p = VPORT_PROBE_EXE;
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        fresh();
        write_file(path("b.sim"), "");
        std::string first = *c.first ? std::string(" ") + c.first : "";
        std::string second = *c.second ? std::string(" ") + c.second : "";
        run_result r =
            vport({"sh", "-c",
                   p + " as:A open" + first + " claim touch:claimed wait-file:tried " + "close & " +
                       p + " as:B wait-file:claimed open" + second + " claim touch:tried; wait"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_lines(r.out, std::string("B claim -> ") + c.answer), 1) << r.out;
        EXPECT_EQ(count_lines(r.out, "A close -> ok"), 1) << r.out;
    }
}

// ------------------------------------------------------ the dapa cable

TEST_F(VirtualPort, DapaCableDrivenWithRawPpdevCalls) {
    struct {
        const char* board_wiring;
        const char* client_wiring;
        bool works;
    } cases[] = {{"dapa", "dapa", true}, {"dapa", "parisp", false}, {"parisp", "dapa", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string("board ") + c.board_wiring + ", client " + c.client_wiring);
        fresh();
        write_file(path("b.sim"), std::string("wiring ") + c.board_wiring +
                                      "\nsignature 1e 95 0f\nflash 000020:1234\n");
        script s = {{std::string("wiring:") + c.client_wiring, "ok"},
                    {"open", "ok"},
                    {"claim", "ok"},
                    {"reset", "ok"},
                    {"spi:ac:53:00:00", c.works ? "ff ff 53 00" : "ff ff ff ff"}};
        if (c.works)
            s = s + script{{"spi:30:00:00:00", "00 30 00 1e"}, {"spi:30:00:01:00", "00 30 00 95"},
                           {"spi:30:00:02:00", "00 30 00 0f"}, {"spi:28:00:20:00", "00 28 00 12"},
                           {"spi:c0:01:ff:a5", "00 c0 01 ff"}, {"usleep:10000", "ok"},
                           {"spi:a0:01:ff:00", "a5 a0 01 a5"}};
        s = s + script{{"close", "ok"}};
        run_result r = probe(steps_of(s));
        EXPECT_EQ(r.out, output_of(s));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(board().find("\neeprom 01ff:a5\n") != std::string::npos, c.works);
    }
}

// A board's power-up puts the chip's lines where the port's registers hold
// them: on the dapa cable the control register's INIT high keeps RESET
// released from the start. A client that writes only the data register
// never releases RESET, and the chip that would run its program at the end
// does not (its waveform stays empty); one that lowers INIT and raises it
// again does release it, and the chip runs.
TEST_F(VirtualPort, ADapaClientThatNeverLowersResetDoesNotStartTheChip) {
#ifndef PARISP_RUNS
    GTEST_SKIP() << "built without simavr's library: no chip runs";
#endif
    const struct {
        const char* what;
        std::vector<std::string> writes;
        bool runs;
    } cases[] = {
        {"the data register alone", {"wdata:01", "wdata:00", "wdata:ff"}, false},
        {"RESET lowered, then released", {"wcontrol:08", "wcontrol:0c"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        write_file(path("b.sim"), "part atmega328p\nwiring dapa\nflash 000000:cfff\n"
                                  "run-ms 5\nvcd pins.vcd\n");
        script s = {{"open", "ok"}, {"claim", "ok"}};
        for (const std::string& step : c.writes)
            s.push_back({step, "ok"});
        s.push_back({"close", "ok"});
        run_result r = probe(steps_of(s));
        EXPECT_EQ(r.out, output_of(s));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::string vcd = file_exists(path("pins.vcd")) ? read_file(path("pins.vcd")) : "";
        EXPECT_EQ(vcd.find("\n#5000000\n") != std::string::npos, c.runs) << vcd;
        EXPECT_EQ(vcd.empty(), !c.runs) << vcd;
    }
}

// The board wired as each cable of the program's table, driven by a client
// that knows the cable only by its DB-25 pins (RESET, SCK, MOSI, MISO, then
// the buffer enables), with every other data pin high: the chip answers the
// cable's own pins, and those of another cable, or the stk200 cable with its
// buffers left disabled, reach nothing.
TEST_F(VirtualPort, EveryCableOfTheTableDrivenByItsPins) {
    struct row {
        const char* wiring;
        const char* pins;
    };
    const row rows[] = {{"parisp", "2:3:4:13"},
                        {"dapa", "16:1:2:11"},
                        {"stk200", "9:6:7:10:4:5"},
                        {"bsd", "7:8:9:10"},
                        {"dt006", "4:5:2:11"}};
    struct board_case {
        std::string wiring, pins;
        bool works;
    };
    std::vector<board_case> cases = {{"stk200", "9:6:7:10", false}};
    for (const row& r : rows)
        cases.push_back({r.wiring, r.pins, true});
    // Each cable's pins on the board wired as the next cable in the table.
    for (size_t i = 0; i < std::size(rows); i++)
        cases.push_back({rows[i].wiring, rows[(i + 1) % std::size(rows)].pins, false});
    for (const board_case& c : cases) {
        SCOPED_TRACE("board " + c.wiring + ", client pins " + c.pins);
        fresh();
        write_file(path("b.sim"),
                   "wiring " + c.wiring + "\nsignature 1e 95 0f\nflash 000020:1234\n");
        script s = {
            {"pins:" + c.pins, "ok"}, {"open", "ok"},
            {"claim", "ok"},          {"idle:ff", "ok"},
            {"reset", "ok"},          {"spi:ac:53:00:00", c.works ? "ff ff 53 00" : "ff ff ff ff"}};
        if (c.works)
            s = s + script{{"spi:30:00:02:00", "00 30 00 0f"},
                           {"spi:28:00:20:00", "00 28 00 12"},
                           {"spi:c0:01:ff:a5", "00 c0 01 ff"},
                           {"usleep:10000", "ok"},
                           {"spi:a0:01:ff:00", "a5 a0 01 a5"}};
        s = s + script{{"close", "ok"}};
        run_result r = probe(steps_of(s));
        EXPECT_EQ(r.out, output_of(s));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(board().find("\neeprom 01ff:a5\n") != std::string::npos, c.works);
    }
}

// ------------------------------------------------ an outside client

// The example client for the dapa cable programs a board, waiting by reading
// the clock; what it says when the chip does not answer or a word does not
// read back.
TEST_F(VirtualPort, TheDapaClientProgramsADapaBoard) {
    const std::string done = "Device codes: 1e 93 01\nChip erased\n"
                             "Wrote 3 words of program memory from word 0\n";
    const std::string no_answer = "dapa_client: the chip does not answer Programming Enable\n";
    using records = std::vector<std::string>;
    const records burned = {"flash 000000:940c", "flash 000001:0034", "flash 000002:cfff"};
    const records untouched = {"flash 000000:0000"}; // a word that only an erase brings back
    struct {
        const char* name;
        std::string board, out, err;
        int status;
        records after;
    } cases[] = {
        {"a fresh board", "", done + "Verified 3 words\n", "", 0, burned},
        {"a chip out of step", "out-of-step 3\n", done + "Verified 3 words\n", "", 0, burned},
        {"a cell that takes no write",
         "bad-cell flash 1\n",
         done,
         "dapa_client: word 1 reads ffff, not 0034\n",
         1,
         {"flash 000000:940c", "flash 000002:cfff"}},
        {"no chip", "chip none\n", "", no_answer, 1, untouched},
        {"the other cable", "wiring parisp\n", "", no_answer, 1, untouched},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        write_file(path("b.sim"), "wiring dapa\nflash 000000:0000\n" + c.board);
        run_result r = vport({DAPA_CLIENT_EXE, "940c", "0034", "cfff"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(records_of(board()), c.after);
    }
}

// The README's worked example of that client, as it stands there: each
// command after "$ " in its block, run by the shell in a fresh folder whose
// "build" is this build, prints the lines that follow it.
TEST_F(VirtualPort, TheReadmesDapaClientExampleRunsAsShown) {
    std::string readme = read_file(README_FILE);
    size_t at = readme.find("\n#### A dapa-wired client, worked through\n");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::pair<std::string, std::string>> commands; // and what each prints
    for (const std::string& line : lines_of(readme.substr(at + 1))) {
        if (line.rfind("    $ ", 0) == 0)
            commands.push_back({line.substr(6), ""});
        else if (!commands.empty() && line.rfind("    ", 0) == 0)
            commands.back().second += line.substr(4) + "\n";
        else if (!commands.empty())
            break;
    }
    ASSERT_GE(commands.size(), 2u) << "the example's block";
    ASSERT_EQ(symlink(BUILD_DIR, path("build").c_str()), 0);
    for (const auto& [command, out] : commands) {
        SCOPED_TRACE(command);
        run_result r = run_parisp_with({"-c", command},
                                       {.cwd = folder->dir, .argv0 = "sh", .program = "/bin/sh"});
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// ------------------------------------------- programs with a board inside

// The probe has the board linked in and exported; the library's board is a
// different one all the same, and parisp runs its own -sim board as usual.
TEST_F(VirtualPort, ProgramsWithABoardOfTheirOwnKeepIt) {
    write_file(path("b.sim"), "eeprom 0001:11\n");
    write_file(path("o.sim"), "eeprom 0002:22\n");
    run_result r = probe({"open", "claim", "wdata:00", "own-board:o.sim", "wdata:00", "close"});
    EXPECT_EQ(r.out, "open -> ok\nclaim -> ok\nwdata:00 -> ok\nown-board:o.sim -> clock 3\n"
                     "wdata:00 -> ok\nclose -> ok\n");
    std::string own = read_file(path("o.sim"));
    EXPECT_NE(board().find("\nclock 2\neeprom 0001:11\n"), std::string::npos) << board();
    EXPECT_NE(own.find("\nclock 3\neeprom 0002:22\n"), std::string::npos) << own;

    // parisp on a board of its own: the same under the library as without it.
    run_result alone = run_parisp({"-sim", "alone.sim", "-ce", "-dd"}, "", folder->dir);
    r = vport({PARISP_EXE, "-sim", "under.sim", "-ce", "-dd"});
    EXPECT_EQ(r.out, alone.out);
    EXPECT_EQ(r.status, alone.status);
    EXPECT_EQ(read_file(path("under.sim")), read_file(path("alone.sim")));
}

// ------------------------------------------ the program's own port code

// The same runs, made with -sim and through the kernel's device on the
// virtual port, end alike: output, status, the files saved and the board.
TEST_F(VirtualPort, TheProgramDoesTheSameThroughTheDeviceAsWithSim) {
    struct {
        const char* name;
        std::string board;
        std::vector<std::string> args;
    } cases[] = {
        {"search, erase, burn, save and release",
         "",
         {"-ce", "-lp", "p.rom", "-le", "e.eep", "-sp", "back.rom", "-se", "back.eep", "-en"}},
        {"one port, listed", "", {"-lpt1", "-dd", "-dp", "0", "3"}},
        {"a port without the cable", "cable lpt0\n", {"-lpt2", "-dd"}},
        {"no cable anywhere", "cable none\n", {"-d", "-dd"}},
        {"a chip out of step", "out-of-step 3\n", {"-dd"}},
        {"no chip", "chip none\n", {"-dd"}},
    };
    const named_files files = {{"p.rom", "000000:940c\n000001:0034\n000002:cfff\n"},
                               {"e.eep", "0000:41\n01ff:5a\n"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_result results[2];
        std::string boards[2], saved[2];
        for (int through_device = 0; through_device < 2; ++through_device) {
            fresh();
            for (const auto& [name, text] : files)
                write_file(path(name), text);
            write_file(path("b.sim"), c.board);
            std::vector<std::string> args = c.args;
            if (through_device) {
                args.insert(args.begin(), PARISP_EXE);
                results[1] = vport(args);
            } else {
                args.insert(args.begin(), {"-sim", "b.sim"});
                results[0] = run_parisp(args, "", folder->dir);
            }
            boards[through_device] = board();
            saved[through_device] = read_file(path("back.rom")) + "|" + read_file(path("back.eep"));
        }
        EXPECT_EQ(results[1].out, results[0].out);
        EXPECT_EQ(results[1].err, results[0].err);
        EXPECT_EQ(results[1].status, results[0].status);
        EXPECT_EQ(records_of(boards[1]), records_of(boards[0]));
        EXPECT_EQ(saved[1], saved[0]);
    }
}

TEST_F(VirtualPort, TheProgramSaysWhenAnotherHoldsThePort) {
    std::string p = VPORT_PROBE_EXE;
    for (const char* excl : {" excl", ""}) {
        SCOPED_TRACE(excl);
        fresh();
        write_file(path("b.sim"), "");
        run_result r = vport({"sh", "-c",
                              p + " open" + excl + " claim touch:claimed wait-file:done close " +
                                  ">/dev/null & " + p + " wait-file:claimed >/dev/null; " +
                                  PARISP_EXE + " -dd; echo status $?; touch done; wait"});
        EXPECT_EQ(r.out, "status 1\n");
        EXPECT_EQ(r.err, "Can't find the AVR program cable on any LPT port!\n"
                         "parisp: /dev/parport0 is busy: another program or driver (such as the "
                         "printer driver lp) has claimed the port\n");
    }
}

// -port names one port, by its device or by its base: the program finds the
// base of a device, and the device of a base, in the kernel's base-addr
// files. Where that is the board's port, the run makes the accesses of the
// same run with -sim and -lptN: its trace is the same. An error that ends in
// why direct I/O cannot serve the port is checked up to there (the reason
// depends on the machine).
TEST_F(VirtualPort, PortNamesThePortByItsDeviceOrItsBase) {
    const std::string codes = "Device codes: 1e 93 01\n";
    struct {
        const char* name;
        const char* board;
        std::vector<std::string> args;
        std::string out, err;
        int status;
        const char* lpt; // the -lptN whose run with -sim matches, or nullptr
    } cases[] = {
        {"the device",
         "",
         {"-port", "/dev/parport0", "-dd"},
         "Found /dev/parport0 (I/O base 0x378)\n" + codes,
         "",
         0,
         "-lpt1"},
        {"the device at another base",
         "cable lpt2\n",
         {"-port", "/dev/parport0", "-dd"},
         "Found /dev/parport0 (I/O base 0x278)\n" + codes,
         "",
         0,
         "-lpt2"},
        {"the device's base",
         "",
         {"-port", "0x378", "-dd"},
         "Found 0x378 (I/O base 0x378)\n" + codes,
         "",
         0,
         "-lpt1"},
        {"the device without the cable",
         "cable none\n",
         {"-port", "/dev/parport0", "-dd"},
         "",
         "Can't find the AVR program cable on /dev/parport0!\n",
         1,
         "-lpt1"},
        {"a device the kernel does not list",
         "",
         {"-port", "/dev/parport1", "-dd"},
         "",
         "Can't find the AVR program cable on /dev/parport1!\n"
         "parisp: the kernel knows no parallel port parport1 (/dev/parport1)\n",
         1,
         nullptr},
        {"a base with no device",
         "",
         {"-port", "0x278", "-dd"},
         "",
         "Can't find the AVR program cable on 0x278!\n"
         "parisp: the kernel knows no parallel port at 0x278; direct I/O ",
         1,
         nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        write_file(path("b.sim"), std::string("trace t.txt\n") + c.board);
        std::vector<std::string> command = {PARISP_EXE};
        command.insert(command.end(), c.args.begin(), c.args.end());
        run_result r = vport(command);
        EXPECT_EQ(r.out, c.out);
        bool whole = c.err.empty() || c.err.back() == '\n';
        EXPECT_EQ(whole ? r.err : r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.status, c.status);
        if (c.lpt == nullptr) {
            EXPECT_EQ(read_file(path("t.txt")), "") << "no port was touched";
            continue;
        }
        std::string trace = read_file(path("t.txt"));
        fresh();
        write_file(path("b.sim"), std::string("trace t.txt\n") + c.board);
        run_result sim = run_parisp({"-sim", "b.sim", c.lpt, "-dd"}, "", folder->dir);
        EXPECT_EQ(r.status, sim.status);
        EXPECT_EQ(trace, read_file(path("t.txt")));
    }
}

// The port the cable is on is held for the whole run: another process's
// claim is refused while the program waits at its menu, and the exit hook's
// write (RESET held) still reaches the port before the program lets it go.
TEST_F(VirtualPort, TheProgramHoldsItsPortUntilItEnds) {
    write_file(path("b.sim"), "trace t.txt\n");
    std::string p = VPORT_PROBE_EXE;
    // The program's input is a pipe the probe holds: it ends when the probe does.
    run_result r = vport({"sh", "-c",
                          p + " wait-text:out:Found open excl claim 3>&1 >during | " + PARISP_EXE +
                              " -lpt1 >out; " + p + " open excl claim >after"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("during")),
              "wait-text:out:Found -> ok\nopen -> ok\nexcl -> ok\nclaim -> ENXIO\n");
    EXPECT_EQ(read_file(path("after")), "open -> ok\nexcl -> ok\nclaim -> ok\n");
    // The quit's write and then the exit hook's, holding RESET: the port was
    // still held. All as in the same run with -sim.
    std::string trace = read_file(path("t.txt"));
    EXPECT_EQ(last_line(trace), "W 378 00 x2");
    fresh();
    write_file(path("b.sim"), "trace t.txt\n");
    run_parisp({"-sim", "b.sim", "-lpt1"}, "", folder->dir);
    EXPECT_EQ(trace, read_file(path("t.txt")));
}

// A port without the cable is let go at once, not at the end of the run: a
// printer there is not kept waiting. Meanwhile the program is held up, its
// message waiting on a full FIFO until another process has tried the port.
TEST_F(VirtualPort, APortWithoutTheCableIsLetGoAtOnce) {
    write_file(path("b.sim"), "cable none\n");
    ASSERT_EQ(mkfifo(path("err").c_str(), 0600), 0);
    int fifo = open(path("err").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    fcntl(fifo, F_SETPIPE_SZ, 4096);
    size_t filled = 0;
    for (char block[512] = {}; write(fifo, block, sizeof block) > 0;)
        filled += sizeof block;
    std::atomic<bool> ended{false};
    std::string message;
    std::thread reader([&] {
        while (!ended && read_file(path("probe")).find("claim -> ") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (;;) {
            bool last = ended;
            char buf[4096];
            for (ssize_t n; (n = read(fifo, buf, sizeof buf)) > 0;)
                message.append(buf, static_cast<size_t>(n));
            if (last)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The board is saved when the program gives the port back; the probe then
    // claims it for itself.
    std::string p = VPORT_PROBE_EXE;
    run_result r = vport({"sh", "-c",
                          std::string(PARISP_EXE) + " -dd 2>err & " + p +
                              " wait-text:b.sim:clock open excl claim >probe; wait $!"});
    ended = true;
    reader.join();
    close(fifo);
    EXPECT_EQ(read_file(path("probe")),
              "wait-text:b.sim:clock -> ok\nopen -> ok\nexcl -> ok\nclaim -> ok\n");
    EXPECT_EQ(message.substr(filled), "Can't find the AVR program cable on any LPT port!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// The device node's owner, group and mode decide who may open the port: a
// user outside its group is told which group to join, and without a node to
// load the driver that makes it. Run as user nobody, with stat's view of the
// device first (its major number 99 in hex).
TEST_F(VirtualPort, TheDeviceNodeDecidesWhoMayOpenThePort) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    const group* lp = getgrnam("lp");
    if (lp == nullptr)
        GTEST_SKIP() << "no group lp";
    const unsigned lp_gid = lp->gr_gid;
    if (run_vport({"-h"}, true).status == 126)
        GTEST_SKIP() << "the programs cannot be run as user nobody from here";
    const std::string any = "Can't find the AVR program cable on any LPT port!\n";
    const std::string named = "Can't find the AVR program cable on /dev/parport0!\n";
    const std::string no_permission =
        "parisp: no permission to open /dev/parport0: it belongs to group lp; join that group "
        "(sudo usermod -a -G lp $USER) and log in again\n";
    const std::string missing =
        "parisp: /dev/parport0 does not exist: load the ppdev module (sudo modprobe ppdev)\n";
    struct {
        const char* name;
        int mode;         // the node file's, group lp; -1: no node file
        const char* port; // -port's argument, or nullptr for the LPT search
        std::string out, err;
        int status;
    } cases[] = {
        {"outside the node's group", 0660, nullptr, "crw-rw---- root lp 63,0\n",
         any + no_permission, 1},
        {"outside the node's group, named with -port", 0660, "/dev/parport0",
         "crw-rw---- root lp 63,0\n", named + no_permission, 1},
        {"readable but not writable", 0644, nullptr, "crw-r--r-- root lp 63,0\n",
         any + no_permission, 1},
        {"open to all", 0666, nullptr,
         "crw-rw-rw- root lp 63,0\nFound LPT1 (I/O base 0x378)\nDevice codes: 1e 93 01\n", "", 0},
        {"no node", -1, nullptr, "none\n", any + missing, 1},
        {"no node, named with -port", -1, "/dev/parport0", "none\n", named + missing, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_EQ(chmod(folder->dir.c_str(), 0777), 0);
        write_file(path("b.sim"), "");
        ASSERT_EQ(chmod(path("b.sim").c_str(), 0666), 0);
        if (c.mode >= 0) {
            write_file(path("node"), "");
            ASSERT_EQ(chown(path("node").c_str(), 0, lp_gid), 0);
            ASSERT_EQ(chmod(path("node").c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        std::vector<std::string> args = {
            "--device-node",
            "node",
            "b.sim",
            "--",
            "sh",
            "-c",
            "stat -c '%A %U %G %t,%T' /dev/parport0 2>/dev/null || echo none; exec \"$0\" \"$@\"",
            PARISP_EXE};
        if (c.port)
            args.insert(args.end(), {"-port", c.port});
        args.push_back("-dd");
        run_result r = run_vport(args, true);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

} // namespace
