// SPDX-License-Identifier: GPL-3.0-or-later
// The board's chip running its program, driven through the port table: when
// it runs (RESET released by the host at the end), at which clock (the
// board's, or the one its fuses pick), and how its settings are kept.
#include "board_keeper.h"
#include "sim_board_fixture.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

#ifdef PARISP_RUNS
constexpr bool chip_runs = true;
#else
constexpr bool chip_runs = false;
#endif

class SimRun : public SimBoard {
  protected:
    void SetUp() override {
        SimBoard::SetUp();
        if (!chip_runs)
            GTEST_SKIP() << "built without simavr's library: no chip runs";
    }
};

// A program of one instruction, rjmp to itself: it runs for as long as it may.
const std::string forever = "part atmega8\nflash 000000:cfff\n";

// The chip runs when the host has released RESET and left it released when
// the board closes; not at the power-up's own level (the dapa cable's port
// holds RESET released from the start), not without a chip.
TEST_F(SimRun, TheChipRunsWhenTheHostLeavesResetReleasedAtTheEnd) {
    struct write {
        uint16_t address;
        uint8_t value;
    };
    const uint16_t data = LPT1, control = LPT1 + 2;
    const struct {
        const char* what;
        std::string settings;
        std::vector<write> host; // what the host writes, in turn
        bool runs;
    } cases[] = {
        {"never touched", "", {}, false},
        {"held, then released", "", {{data, 0x00}, {data, 0x01}}, true},
        {"released, then held again", "", {{data, 0x01}, {data, 0x00}}, false},
        {"released with SCK and MOSI high", "", {{data, 0x07}}, true},
        {"run-ms 0", "run-ms 0\n", {{data, 0x01}}, false},
        {"no chip", "chip none\n", {{data, 0x01}}, false},
        {"dapa: released from the power-up on", "wiring dapa\n", {}, false},
        {"dapa: lowered (INIT low), released again",
         "wiring dapa\n",
         {{control, 0x08}, {control, 0x0C}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open_board(forever + "run-ms 5\n" + c.settings));
        for (const write& w : c.host)
            io.out(w.address, w.value);
        uint64_t accesses = sim_board_accesses(*board);
        std::string message;
        EXPECT_EQ(close_board(&message), 1) << message;
        EXPECT_EQ(sim_board_clock(*board) - accesses, c.runs ? 5000u : 0u)
            << "5 ms at 1 MHz, 1 tick a microsecond";
    }
}

// An erased chip runs through its flash and crashes at its end: the time
// and the cycle count of the message give the clock. Without clock-khz the
// low fuse byte's CKSEL bits pick it where they name one of the chip's own
// oscillators (CKDIV8, bit 7 or the attiny13's bit 4, divides by 8 where
// the part has it); a crystal or an external clock, or the fuses of a part
// whose clock fuses the table does not give, are taken to run at 1 MHz.
TEST_F(SimRun, TheClockIsTheBoardsOrTheOneTheFusesPick) {
    const struct {
        const char* part;
        const char* settings;
        uint64_t khz;
    } cases[] = {
        {"attiny2313", "", 1000}, // factory: 8 MHz RC / 8
        {"attiny2313", "fuses e4\n", 8000},
        {"attiny2313", "fuses e2\n", 4000},
        {"attiny2313", "fuses e6\n", 128},
        {"attiny2313", "fuses 66\n", 16},
        {"attiny2313", "fuses ef\n", 1000}, // a crystal
        {"atmega8", "", 1000},              // factory: RC at 1 MHz
        {"atmega8", "fuses e2\n", 2000},
        {"atmega8", "fuses e3\n", 4000},
        {"atmega8", "fuses e4\n", 8000},
        {"atmega8", "fuses e0\n", 1000}, // an external clock
        {"atmega16", "fuses 24\n", 8000},
        {"atmega48", "", 1000}, // factory: 8 MHz RC / 8
        {"atmega48", "fuses e2\n", 8000},
        {"atmega48", "fuses e3\n", 128},
        {"atmega48", "fuses 63\n", 16},
        {"atmega48", "fuses f7\n", 1000}, // a crystal
        {"atmega1284p", "fuses e2\n", 8000},
        {"atmega2560", "fuses 63\n", 16},
        {"atmega128", "fuses e4\n", 8000},
        {"attiny4313", "fuses e4\n", 8000},
        {"attiny4313", "", 500}, // factory, as avr-libc gives it: 4 MHz RC / 8
        {"attiny44", "", 1000},  // factory: 8 MHz RC / 8
        {"attiny44", "fuses e4\n", 128},
        {"attiny44", "fuses e3\n", 1000},  // no oscillator of its own
        {"attiny85", "fuses e1\n", 16000}, // the PLL
        {"attiny85", "fuses 62\n", 1000},
        {"attiny13", "", 1200}, // factory: 9.6 MHz RC / 8 (CKDIV8 is bit 4)
        {"attiny13", "fuses 79\n", 4800},
        {"attiny13", "fuses 7a\n", 9600},
        {"attiny13", "fuses 6b\n", 16},
        {"attiny13", "fuses 78\n", 1000},   // an external clock
        {"atmega32u4", "fuses e2\n", 1000}, // its clock fuses are not given: 1 MHz
        {"atmega328p", "fuses e2\nclock-khz 20000\n", 20000},
        {"atmega328p", "clock-khz 1\n", 1},
    };
    const std::regex crash(".*: the chip's program crashed at ([0-9]+)\\.([0-9]{6}) ms "
                           "\\(cycle ([0-9]+)\\), PC 0x[0-9a-f]+ \\(word 0x[0-9a-f]+\\)");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.settings);
        ASSERT_NO_FATAL_FAILURE(
            open_board("part " + std::string(c.part) + "\nrun-ms 30000\n" + c.settings));
        io.out(LPT1, 0x01);
        std::string message;
        EXPECT_EQ(close_board(&message), 0);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(message, m, crash)) << message;
        uint64_t cycle = std::stoull(m[3]);
        uint64_t ns = std::stoull(m[1]) * 1000000 + std::stoull(m[2]);
        EXPECT_GT(cycle, 0u);
        EXPECT_EQ(ns, cycle * 1000000 / c.khz) << cycle << " cycles";
    }
}

// The run's settings are written back where the file gives them, and a
// board that gives none is written as before they existed.
TEST_F(SimRun, RunSettingsAreWrittenBackWhereGiven) {
    write_file(dir + "/i.bin", "");
    ASSERT_NO_FATAL_FAILURE(open_board("uart-in i.bin\nvcd w.vcd\nclock-khz 0x1F40\nuart u.bin\n"
                                       "part atmega8\nrun-ms 7\n"));
    ASSERT_EQ(close_board(), 1);
    const std::string written = read_file(path);
    const std::string expected = "trace none\nclock 0\nrun-ms 7\nclock-khz 8000\nvcd w.vcd\n"
                                 "uart u.bin\nuart-in i.bin\n";
    EXPECT_NE(written.find(expected), std::string::npos) << written;
    ASSERT_NO_FATAL_FAILURE(open_board(written));
    ASSERT_EQ(close_board(), 1);
    EXPECT_EQ(read_file(path), written) << "not a fixed point";

    ASSERT_NO_FATAL_FAILURE(open_board("part atmega8\nrun-ms 0\nvcd none\nuart none\n"));
    ASSERT_EQ(close_board(), 1);
    EXPECT_EQ(read_file(path).substr(read_file(path).find("trace")), "trace none\nclock 0\n");
}

// A keeper checks the files of the run as it checks the trace, before any
// driver takes the board.
TEST_F(SimRun, KeepingABoardChecksTheFilesOfItsRun) {
    std::string error;
    write_file(path, forever + "run-ms 1\nuart-in no/i.bin\n");
    EXPECT_EQ(sim_board_keep(path.c_str(), &error), nullptr);
    EXPECT_EQ(error, path + " line 4: cannot open uart-in no/i.bin: No such file or directory");
}

} // namespace
