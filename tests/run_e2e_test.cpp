// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated chip running what was burned into it, end to end: programs
// built from C with the AVR tool chain are burned with parisp and run when
// RESET is released at the end; their pins are read back from the waveform,
// their serial output from its file, and what they wrote from the board.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

#ifdef RUN_PROGRAMS
const std::string programs = RUN_PROGRAMS;
#else
const std::string programs = "";
#endif
#ifdef PARISP_RUNS
constexpr bool chip_runs = true;
#else
constexpr bool chip_runs = false;
#endif

std::string program(const std::string& name) { return programs + "/" + name + ".hex"; }

// A waveform as a viewer reads it: the signals by name, their values at
// time 0, then every change.
struct change {
    uint64_t ns;
    std::string signal;
    char value;
};
struct waveform {
    std::map<std::string, char> initial;
    std::vector<change> changes;
    uint64_t end = 0; // the last time stamp
};

waveform read_vcd(const std::string& text) {
    waveform w;
    std::map<std::string, std::string> name_of; // identifier code to name
    bool dumpvars = false;
    uint64_t now = 0;
    for (const std::string& line : lines_of(text)) {
        char id[16], var[16];
        if (sscanf(line.c_str(), "$var wire 1 %15s %15s $end", id, var) == 2) {
            name_of[id] = var;
        } else if (line == "$dumpvars") {
            dumpvars = true;
        } else if (line == "$end") {
            dumpvars = false;
        } else if (line[0] == '#') {
            now = std::stoull(line.substr(1));
            w.end = now;
        } else if (line.size() >= 2 && name_of.count(line.substr(1))) {
            const std::string& name = name_of[line.substr(1)];
            if (dumpvars)
                w.initial[name] = line[0];
            else
                w.changes.push_back({now, name, line[0]});
        }
    }
    return w;
}

std::vector<change> changes_of(const waveform& w, const std::string& signal) {
    std::vector<change> picked;
    for (const change& c : w.changes)
        if (c.signal == signal)
            picked.push_back(c);
    return picked;
}

uint64_t clock_of(const std::string& board) {
    for (const std::string& line : lines_of(board))
        if (line.rfind("clock ", 0) == 0)
            return std::stoull(line.substr(6));
    return 0;
}

// The board's text with its "run-ms" line set (or left out for 0).
std::string with_run_ms(const std::string& board, unsigned ms) {
    std::string text;
    for (const std::string& line : lines_of(board))
        if (line.rfind("run-ms ", 0) != 0)
            text += line + "\n";
    return ms == 0 ? text : text + "run-ms " + std::to_string(ms) + "\n";
}

const std::vector<std::string> atmega328p = {"-part", "atmega328p"};

std::vector<std::string> args_for(const std::string& part, std::vector<std::string> args) {
    args.insert(args.begin(), {"-part", part});
    return args;
}

// The tests that burn programs: they need the programs and a parisp that runs them.
class ChipRun : public board_test {
  protected:
    void SetUp() override {
        if (!chip_runs)
            GTEST_SKIP() << "parisp was built without simavr's library: no chip runs";
        if (programs.empty())
            GTEST_SKIP() << "avr-gcc, avr-objcopy or avr-libc is not installed: the programs "
                            "for the chip to run are not built";
    }

    // Burns name into the board's part, with more options after.
    run_result burn(const std::string& part, const std::string& name,
                    const std::vector<std::string>& more) {
        std::vector<std::string> args = {"-ce", "-lp", program(name)};
        args.insert(args.end(), more.begin(), more.end());
        return run(args_for(part, args));
    }

    // The board clock's advance over one -en run of the board as text
    // holds it: the run's port accesses plus the chip's time.
    uint64_t en_ticks(const std::string& text, run_result* r = nullptr) {
        write_file(path("b.sim"), text);
        run_result done = run(args_for("atmega328p", {"-en"}));
        if (r != nullptr)
            *r = done;
        return clock_of(read_file(path("b.sim"))) - clock_of(text);
    }
};

// Timer 1 toggles PB5 every half second of a 16 MHz clock. The clock is the
// board's clock-khz, else the one the low fuse byte selects from the chip's
// own oscillators (CKSEL 2: 8 MHz, 3: 128 kHz; CKDIV8, bit 7, programmed:
// divided by 8), else 1 MHz (a crystal, whose frequency the board does not
// know); the half period scales with it, within 1 %.
TEST_F(ChipRun, TheBlinkTogglesPB5AtThePeriodOfTheChipsClock) {
    const struct {
        const char* what;
        std::string settings;
        uint64_t half_ms;
    } cases[] = {
        {"clock-khz 16000", "clock-khz 16000\n", 500},
        {"its factory fuses: 8 MHz / 8", "", 8000},
        {"CKDIV8 unprogrammed: 8 MHz", "fuses e2\n", 1000},
        {"the 128 kHz oscillator", "fuses e3\n", 62500},
        {"a crystal: 1 MHz", "fuses ff\n", 8000},
        {"clock-khz over the fuses", "fuses e2\nclock-khz 16000\n", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t run_ms = c.half_ms * 11 / 2;
        start("part atmega328p\nvcd pins.vcd\nrun-ms " + std::to_string(run_ms) + "\n" + c.settings,
              {});
        run_result r = burn("atmega328p", "blink", {"-en"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        waveform w = read_vcd(read_file(path("pins.vcd")));
        EXPECT_EQ(w.initial.size(), 23u) << "PB0-7, PC0-6, PD0-7";
        EXPECT_EQ(w.initial["PB5"], 'z');
        EXPECT_EQ(w.end, run_ms * 1000000);
        std::vector<change> pb5 = changes_of(w, "PB5");
        EXPECT_EQ(pb5.size(), w.changes.size()) << "only PB5 changes";
        ASSERT_EQ(pb5.size(), 6u) << "driven low at the start, then five toggles";
        const uint64_t half_ns = c.half_ms * 1000000;
        EXPECT_LT(pb5[0].ns, half_ns / 100);
        for (size_t i = 0; i < pb5.size(); ++i) {
            EXPECT_EQ(pb5[i].value, i % 2 == 0 ? '0' : '1') << i;
            if (i >= 2) {
                uint64_t half = pb5[i].ns - pb5[i - 1].ns;
                EXPECT_NEAR(static_cast<double>(half), static_cast<double>(half_ns),
                            half_ns / 100.0)
                    << i;
            }
        }
    }
}

// A pin is drawn as its port register drives it while its DDR bit makes it
// an output, at 1 while it is an input with its pull-up on (its port bit
// set), and floating otherwise: DDRB 0x20 and PORTB 0x01 leave PB5 low, PB0
// pulled up and every other pin floating.
TEST_F(ChipRun, AnInputWithItsPullUpOnIsDrawnHighAndAnOutputAtItsLevel) {
    start("part atmega328p\nclock-khz 16000\nvcd pins.vcd\nrun-ms 1\n", {});
    run_result r = burn("atmega328p", "pullup", {"-en"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    waveform w = read_vcd(read_file(path("pins.vcd")));
    ASSERT_EQ(w.initial.size(), 23u);
    std::map<std::string, char> last = w.initial;
    for (const change& c : w.changes)
        last[c.signal] = c.value;
    for (const auto& [pin, value] : last)
        EXPECT_EQ(value, pin == "PB0" ? '1' : pin == "PB5" ? '0' : 'z') << pin;
    EXPECT_EQ(w.end, 1000000u);
}

// The example on an atmega8 says hello on UART0 and sends back what it
// receives: the uart file gets both, appended, in binary; uart-in goes in
// as fast as the program takes it, beyond the receiver's buffer.
TEST_F(ChipRun, TheUartFileHoldsWhatTheProgramSendsAndUartInWhatItReceives) {
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>((i * 7 + 3) & 0xFF);
    ASSERT_NE(bytes.find('\0'), std::string::npos);
    const struct {
        const char* what;
        bool has_in; // a uart-in setting, with the file's text in
        std::string in;
        const char* before; // the uart file before; nullptr: none
        int runs;
        std::string expected;
    } cases[] = {
        {"hello alone", false, "", nullptr, 1, "hello\n"},
        {"appended to what is there", false, "", "before\n", 1, "before\nhello\n"},
        {"each run appends", false, "", nullptr, 2, "hello\nhello\n"},
        {"an empty uart-in", true, "", nullptr, 1, "hello\n"},
        {"echoed", true, "abc", nullptr, 1, "hello\nabc"},
        {"300 bytes echoed", true, bytes, nullptr, 1, "hello\n" + bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start("part atmega8\nrun-ms 800\nuart out.bin\n" +
                  std::string(c.has_in ? "uart-in in.bin\n" : ""),
              {});
        if (c.has_in)
            file("in.bin", c.in);
        if (c.before)
            file("out.bin", c.before);
        run_result r = burn("atmega8", "hello", {"-en"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (int i = 1; i < c.runs; ++i)
            EXPECT_EQ(run(args_for("atmega8", {"-en"})).status, 0);
        EXPECT_EQ(read_file(path("out.bin")), c.expected);
    }
}

// Each run that releases RESET runs the program from its reset, on the
// EEPROM the last one left: a run that keeps RESET held does not run it,
// and the programmer reads what it wrote.
TEST_F(ChipRun, AProgramCountingItsResetsInEepromFindsItsCountAgain) {
    start("part atmega328p\nrun-ms 10\n", {});
    ASSERT_EQ(burn("atmega328p", "counter", {"-en"}).status, 0);
    EXPECT_EQ(records().back(), "eeprom 0000:01");
    run_result held = run(args_for("atmega328p", {"-dd"}));
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(records().back(), "eeprom 0000:01") << "RESET held at the end: no run";
    for (const char* count : {"02", "03"}) {
        run_result r = run(args_for("atmega328p", {"-en"}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(records().back(), std::string("eeprom 0000:") + count);
    }
    run_result listed = run(args_for("atmega328p", {"-de", "0", "1"}));
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(last_line(listed.out), "000 : 03 ff");
}

// Lock bits keep the programmer out, not the chip's own program.
TEST_F(ChipRun, AChipLockedInMode2StillRunsItsProgram) {
    start("part atmega328p\nrun-ms 10\n", {});
    run_result r = burn("atmega328p", "counter", {"-rp", "-en"});
    EXPECT_EQ(r.status, 0);
    std::string board = read_file(path("b.sim"));
    EXPECT_NE(board.find("\nlock 2\n"), std::string::npos);
    EXPECT_EQ(records().back(), "eeprom 0000:01");
    run_result locked = run(args_for("atmega328p", {"-de", "0", "0"}));
    EXPECT_EQ(last_line(locked.out), "000 : ff") << "read protected";
}

// A program that never ends, busy or asleep with nothing to wake it, runs
// exactly run-ms: the board's clock moves on by that much, and the
// waveform ends there.
TEST_F(ChipRun, AProgramThatNeverEndsRunsExactlyRunMs) {
    for (const char* name : {"busy", "asleep"}) {
        for (unsigned ms : {1u, 250u}) {
            SCOPED_TRACE(std::string(name) + " for " + std::to_string(ms) + " ms");
            start("part atmega328p\nclock-khz 16000\nvcd pins.vcd\n", {});
            ASSERT_EQ(burn("atmega328p", name, {}).status, 0);
            const std::string burned = read_file(path("b.sim"));
            uint64_t without = en_ticks(burned);
            EXPECT_FALSE(file_exists(path("pins.vcd")) &&
                         read_file(path("pins.vcd")).find("#") != std::string::npos)
                << "no run without run-ms";
            run_result r;
            uint64_t with = en_ticks(with_run_ms(burned, ms), &r);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(with - without, ms * 1000ull);
            waveform w = read_vcd(read_file(path("pins.vcd")));
            EXPECT_EQ(w.end, ms * 1000000ull);
            ASSERT_EQ(changes_of(w, "PB0").size(), 1u) << "the program started";
            EXPECT_EQ(changes_of(w, "PB0")[0].value, '0');
        }
    }
}

// A program that crashes, or sleeps with interrupts off, ends the run there
// with a message naming the time and the program counter: the run ends with
// status 1, and the board is saved as the program left it, its clock on by
// the time it ran.
TEST_F(ChipRun, AProgramThatCrashesEndsTheRunWithTheTimeAndProgramCounter) {
    const struct {
        const char* name;
        const char* what;
        const char* pc;
    } cases[] = {
        {"jump", "crashed", "PC 0x8000 (word 0x4000)"},
        {"sleep_off", "went to sleep with interrupts off", "PC 0x1002 (word 0x0801)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start("part atmega328p\nclock-khz 16000\n", {});
        ASSERT_EQ(burn("atmega328p", c.name, {}).status, 0);
        const std::string burned = read_file(path("b.sim"));
        uint64_t without = en_ticks(burned);
        run_result r;
        uint64_t with = en_ticks(with_run_ms(burned, 100), &r);
        EXPECT_EQ(r.status, 1);
        std::smatch m;
        const std::regex message("parisp: b\\.sim: the chip's program " + std::string(c.what) +
                                 " at ([0-9]+\\.[0-9]{6}) ms \\(cycle ([0-9]+)\\), " +
                                 std::regex_replace(c.pc, std::regex("[()]"), "\\$&") + "\n");
        ASSERT_TRUE(std::regex_match(r.err, m, message)) << r.err;
        uint64_t cycle = std::stoull(m[2]);
        EXPECT_GT(cycle, 0u);
        EXPECT_LT(cycle, 16000u) << "well within the first millisecond";
        char ms[32];
        snprintf(ms, sizeof ms, "%" PRIu64 ".%06" PRIu64, cycle * 125 / 2 / 1000000,
                 cycle * 125 / 2 % 1000000);
        EXPECT_EQ(m[1].str(), ms);
        EXPECT_EQ(with - without, cycle / 16) << "the clock moved on by the time it ran";
        EXPECT_EQ(records().back(), "eeprom 0000:5a") << "saved as the program left it";
    }
}

// A signal the program catches while the chip runs (Ctrl-C) ends the run
// there, as a crash does: the message, status 1, the board saved.
TEST_F(ChipRun, ASignalStopsTheRunAndTheBoardIsSaved) {
    start("part atmega328p\nclock-khz 16000\nvcd pins.vcd\n", {});
    ASSERT_EQ(burn("atmega328p", "busy", {}).status, 0);
    write_file(path("b.sim"), with_run_ms(read_file(path("b.sim")), 600000));
    const uint64_t before = clock_of(read_file(path("b.sim")));
    background_run r({"-sim", "b.sim", "-part", "atmega328p", "-en"}, folder->dir);
    ASSERT_TRUE(r.wait_for_output("Found LPT1", 10));
    usleep(300000); // the programmer's part of the run takes milliseconds
    r.send(SIGINT);
    EXPECT_EQ(r.wait_for_exit(20), 1);
    EXPECT_NE(r.output().find("parisp: b.sim: the chip's program was stopped by a signal at "),
              std::string::npos)
        << r.output();
    uint64_t ran = clock_of(read_file(path("b.sim"))) - before;
    EXPECT_GT(ran, 0u);
    EXPECT_LT(ran, 600000000u);
    waveform w = read_vcd(read_file(path("pins.vcd")));
    EXPECT_GT(w.end, 0u);
    EXPECT_LT(w.end, 600000ull * 1000000);
}

// A program that writes its own flash (from its boot section, through SPM)
// leaves the page in the board's flash.
TEST_F(ChipRun, AProgramThatWritesItsFlashLeavesItInTheBoard) {
    start("part atmega328p\nrun-ms 20\n", {});
    ASSERT_EQ(burn("atmega328p", "selfprog", {"-en"}).status, 0);
    std::set<std::string> records_now;
    for (const std::string& r : records())
        records_now.insert(r);
    for (unsigned i = 0; i < 64; ++i) {
        char record[32];
        snprintf(record, sizeof record, "flash %06x:%04x", 0x800 + i, 0x1234 + 2 * i);
        EXPECT_TRUE(records_now.count(record)) << record;
    }
    EXPECT_FALSE(records_now.count("flash 000840:1274")) << "only the one page";
}

// Through the virtual port, the chip runs as it does on -sim: the same cells
// and the same time.
TEST_F(ChipRun, ThroughTheVirtualPortTheChipRunsAsOnSim) {
    std::vector<std::string> records_seen[2];
    uint64_t run_ticks[2] = {};
    for (int through_device = 0; through_device < 2; ++through_device) {
        SCOPED_TRACE(through_device ? "through the device" : "-sim");
        uint64_t clock[2] = {};
        for (unsigned ms : {0u, 10u}) {
            start("part atmega328p\n", {});
            ASSERT_EQ(burn("atmega328p", "counter", {}).status, 0);
            write_file(path("b.sim"), with_run_ms(read_file(path("b.sim")), ms));
            for (int i = 0; i < 2; ++i) {
                run_result r =
                    through_device
                        ? run_parisp_with({"b.sim", "--", PARISP_EXE, "-part", "atmega328p", "-en"},
                                          {.cwd = folder->dir,
                                           .argv0 = "parisp-vport",
                                           .program = PARISP_VPORT_EXE})
                        : run(args_for("atmega328p", {"-en"}));
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
            }
            clock[ms != 0] = clock_of(read_file(path("b.sim")));
        }
        records_seen[through_device] = records();
        EXPECT_EQ(records_seen[through_device].back(), "eeprom 0000:02");
        run_ticks[through_device] = clock[1] - clock[0];
    }
    EXPECT_EQ(records_seen[1], records_seen[0]);
    EXPECT_EQ(run_ticks[0], 20000u);
    EXPECT_EQ(run_ticks[1], 20000u);
}

// The files of a run are opened with the board, like its trace: one that
// cannot be opened stops the run before any port access.
TEST_F(ChipRun, AFileOfTheRunThatCannotBeOpenedStopsTheRunAtOnce) {
    const struct {
        const char* setting;
        const char* message;
    } cases[] = {
        {"vcd sub", "line 4: cannot open vcd sub: Is a directory"},
        {"uart sub", "line 4: cannot open uart sub: Is a directory"},
        {"uart-in none.bin", "line 4: cannot open uart-in none.bin: No such file or directory"},
        {"vcd b.sim", "line 4: vcd 'b.sim' is the board file itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        start("part atmega328p\nrun-ms 10\n" + std::string(c.setting) + "\n", {});
        std::filesystem::create_directory(path("sub"));
        const std::string before = read_file(path("b.sim"));
        run_result r = burn("atmega328p", "counter", {"-en"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "parisp: b.sim " + std::string(c.message) + "\n");
        EXPECT_EQ(read_file(path("b.sim")), before);
        EXPECT_EQ(read_file(path("t.txt")), "") << "no port access";
    }
}

// Without a program to burn: what the board says about running its chip.
class RunSettings : public board_test {
  protected:
    void SetUp() override {
        if (!chip_runs)
            GTEST_SKIP() << "parisp was built without simavr's library: no chip runs";
    }

    // The parts of the part table whose boards take run-ms, with their words
    // of flash as -part list gives them.
    std::map<std::string, unsigned long> parts_that_run() {
        std::map<std::string, unsigned long> running;
        run_result list = run_parisp({"-part", "list"});
        std::vector<std::string> lines = lines_of(list.out);
        EXPECT_GT(lines.size(), 1u);
        for (size_t i = 1; i < lines.size(); ++i) {
            std::istringstream columns(lines[i]);
            std::string part, short_id, code1, code2, code3, words;
            columns >> part >> short_id >> code1 >> code2 >> code3 >> words;
            fresh();
            board("part " + part + "\nrun-ms 1\n");
            if (run({"--version"}).status == 0)
                running[part] = std::stoul(words);
        }
        return running;
    }
};

// run-ms on a part that simavr has no core for is refused when the board
// is loaded, at the line that gave it; run-ms 0 is not a run.
TEST_F(RunSettings, RunMsOnAPartWithoutASimulatorCoreIsRefused) {
    const struct {
        std::string settings;
        std::string err; // empty: accepted
    } cases[] = {
        {"run-ms 100\n", "parisp: b.sim: line 2: the chip at90s8515 cannot run here (no "
                         "simulator core)\n"},
        {"run-ms 1\npart at90s2313\n", "parisp: b.sim: line 2: the chip at90s2313 cannot run "
                                       "here (no simulator core)\n"},
        {"part atmega8515\nvcd w.vcd\nrun-ms 5\n",
         "parisp: b.sim: line 4: the chip atmega8515 cannot run here (no simulator core)\n"},
        // Of the faults only the part shows, the earliest line's.
        {"run-ms 5\nbad-cell flash 5000\n", "parisp: b.sim: line 2: the chip at90s8515 cannot run "
                                            "here (no simulator core)\n"},
        {"bad-cell flash 5000\nrun-ms 5\n", "parisp: b.sim line 2: flash address 0x1388 out of "
                                            "range\n"},
        {"run-ms 0\n", ""},
        {"part atmega8\nrun-ms 1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        start(c.settings, {});
        const std::string before = read_file(path("b.sim"));
        run_result r = run({"--version"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        if (!c.err.empty()) {
            EXPECT_EQ(read_file(path("b.sim")), before);
        }
    }
}

// A parisp built without the simulator refuses run-ms on every part, with
// the line that gave it.
TEST(RunWithoutSimulator, RunMsIsRefusedOnEveryPart) {
    if (chip_runs)
        GTEST_SKIP() << "parisp was built with simavr's library";
    temp_folder folder;
    for (const char* part : {"atmega8", "at90s8515"}) {
        SCOPED_TRACE(part);
        write_file(folder.path("b.sim"), "part " + std::string(part) + "\nclock 1\nrun-ms 5\n");
        run_result r = run_parisp({"-sim", "b.sim", "--version"}, "", folder.dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "parisp: b.sim line 3: run-ms needs a parisp built with the simulator "
                         "library (simavr)\n");
    }
    write_file(folder.path("b.sim"), "part atmega8\nrun-ms 0\n");
    EXPECT_EQ(run_parisp({"-sim", "b.sim", "--version"}, "", folder.dir).status, 0);
}

// The README names the parts that can run: those whose boards take run-ms.
TEST_F(RunSettings, TheReadmeNamesThePartsThatRun) {
    // The paragraph "Parts that run: `part`, ... (the cores ...", up to its parenthesis.
    std::string paragraph;
    bool in = false;
    for (const std::string& line :
         lines_of(read_file(std::string(EXAMPLES_DIR) + "/../README.md"))) {
        in = in ? !line.empty() : line.rfind("Parts that run:", 0) == 0;
        if (in)
            paragraph += line + " ";
    }
    paragraph = paragraph.substr(0, paragraph.find('('));
    std::set<std::string> named;
    const std::regex part_name("`([a-z0-9]+)`");
    for (std::sregex_iterator i(paragraph.begin(), paragraph.end(), part_name), e; i != e; ++i)
        named.insert((*i)[1]);
    ASSERT_FALSE(named.empty()) << "no line \"Parts that run: `part`, ...\" in README.md";

    std::set<std::string> running;
    for (const auto& [part, words] : parts_that_run())
        running.insert(part);
    EXPECT_EQ(named, running);
}

// Every part whose board takes run-ms runs on a core of its own size: an
// erased chip runs through its whole flash and stops past its last word, and
// the board is saved.
TEST_F(RunSettings, EveryPartThatRunsRunsItsErasedFlashToItsEnd) {
    const std::map<std::string, unsigned long> running = parts_that_run();
    ASSERT_FALSE(running.empty());
    for (const auto& [part, words] : running) {
        SCOPED_TRACE(part);
        fresh();
        // The chip's clock is not the point: the exchange reaches it unheld.
        board("part " + part + "\nrun-ms 1000\nsck-min-ticks 0\n");
        run_result r = run({"-ce", "-en"});
        EXPECT_EQ(r.status, 1);
        char end[64];
        snprintf(end, sizeof end, "), PC 0x%04lx (word 0x%04lx)\n", 2 * words, words);
        EXPECT_NE(r.err.find("the chip's program crashed at "), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with(end)) << r.err;
        EXPECT_GT(clock_of(read_file(path("b.sim"))), 0u) << "the board is saved";
    }
}

} // namespace
