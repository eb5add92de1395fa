// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board driven through its port table, the way the program
// drives real hardware: bit by bit on the data register, replies on MISO.
#include "board_keeper.h"
#include "files.h"
#include "sim_board_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The answer of sim_board_open in another process, while this one goes on.
static std::string open_in_child(const std::string& board) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string error = "opened";
        sim_board_open(board.c_str(), nullptr, &error);
        ssize_t n = write(fds[1], error.data(), error.size());
        _exit(n < 0 ? 1 : 0);
    }
    close(fds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return answer;
}

// ------------------------------------------------------------ ports

TEST_F(SimBoard, SenseAndMisoAnswerOnlyOnTheCablePort) {
    struct {
        const char* cable;
        int port; // index into bases, -1: none
    } cases[] = {{"none", -1}, {"lpt0", 0}, {"lpt1", 1}, {"lpt2", 2}};
    const uint16_t bases[] = {LPT0, LPT1, LPT2};
    for (auto& c : cases) {
        SCOPED_TRACE(c.cable);
        ASSERT_NO_FATAL_FAILURE(open_board(std::string("cable ") + c.cable + "\n"));
        for (int p = 0; p < 3; ++p) {
            bool cable = p == c.port;
            io.out(bases[p] + 2, 0x0C); // loop line low: sense reads high
            EXPECT_EQ(io.in(bases[p] + 1), cable ? 0x30 : 0xFF) << "port " << p;
            io.out(bases[p] + 2, 0x0E);
            EXPECT_EQ(io.in(bases[p] + 1), cable ? 0x10 : 0xFF) << "port " << p;
        }
        EXPECT_EQ(io.in(0x300), 0xFF);
        EXPECT_EQ(io.in(LPT1 + 3), 0xFF);
        close_board();
    }
}

TEST_F(SimBoard, ControlRegistersReadBackAndStartAt0C) {
    const uint16_t bases[] = {LPT0, LPT1, LPT2};
    for (int run = 0; run < 2; ++run) {
        ASSERT_NO_FATAL_FAILURE(open_board(run == 0 ? "" : read_file(path)));
        for (uint16_t b : bases)
            EXPECT_EQ(io.in(b + 2), 0x0C) << std::hex << b;
        for (int i = 0; i < 3; ++i)
            io.out(bases[i] + 2, static_cast<uint8_t>(0xA0 + i));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(io.in(bases[i] + 2), 0xA0 + i);
        io.out(LPT1, 0x05);
        EXPECT_EQ(io.in(LPT1), 0x05); // the cable port's data latch
        io.out(0x300, 0x12);          // nothing there
        EXPECT_EQ(io.in(0x300), 0xFF);
        ASSERT_EQ(close_board(), 1);
    }
}

// ----------------------------------------------------- programming enable

TEST_F(SimBoard, ProgrammingEnableEchoes53InTheThirdByte) {
    ASSERT_NO_FATAL_FAILURE(open_board("reset-ticks 0\n"));
    EXPECT_EQ(sim_board_in_programming_mode(*board), 0);
    reply r = send(0xAC, 0x53, 0x00, 0x00);
    EXPECT_EQ(r.r1, 0xFF); // MISO undriven until the enable takes
    EXPECT_EQ(r.r2, 0xFF);
    EXPECT_EQ(r.r3, 0x53);
    EXPECT_EQ(r.r4, 0x00);
    EXPECT_EQ(sim_board_in_programming_mode(*board), 1);
    reset_pulse();
    EXPECT_EQ(sim_board_in_programming_mode(*board), 0);
}

// The chip listens once RESET has been low for reset-ticks: a RESET write at
// tick t, a wait of n, then the first rising SCK edge at t + n + 2.
TEST_F(SimBoard, ResetTicksMustPassBeforeTheChipListens) {
    ASSERT_NO_FATAL_FAILURE(open_board("reset-ticks 1000\n"));
    EXPECT_NE(send(0xAC, 0x53, 0, 0).r3, 0x53) << "too soon after power-up";
    reset_pulse();
    wait(997);
    EXPECT_NE(send(0xAC, 0x53, 0, 0).r3, 0x53) << "one tick short";
    EXPECT_EQ(sim_board_in_programming_mode(*board), 0);
    reset_pulse();
    wait(998);
    EXPECT_EQ(send(0xAC, 0x53, 0, 0).r3, 0x53);
    EXPECT_EQ(sim_board_in_programming_mode(*board), 1);
}

TEST_F(SimBoard, OutOfStepChipIsWalkedIntoStepOnePulseAtATime) {
    for (int k = 0; k <= 7; ++k) {
        SCOPED_TRACE("out-of-step " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(
            open_board("reset-ticks 0\nout-of-step " + std::to_string(k) + "\n"));
        int success = 0;
        for (int attempt = 1; attempt <= 10 && success == 0; ++attempt) {
            reply r = send(0xAC, 0x53, 0, 0);
            if (r.r3 == 0x53)
                success = attempt;
            else
                EXPECT_EQ(r.r3, 0xFF) << "attempt " << attempt;
            if (success == 0)
                sck_pulse();
        }
        EXPECT_EQ(success, k + 1);
        EXPECT_EQ(sim_board_in_programming_mode(*board), 1);
        close_board();
    }
}

// Each level of the exchange lasts 2 + hold ticks; the chip needs sck-min-ticks.
TEST_F(SimBoard, SckLevelsShorterThanSckMinTicksGoUnseen) {
    struct {
        int min_ticks;
        int32_t hold;
        bool enabled;
    } cases[] = {{0, 0, true}, {2, 0, true},     {3, 0, false},
                 {3, 1, true}, {100, 97, false}, {100, 98, true}};
    for (auto& c : cases) {
        SCOPED_TRACE("sck-min-ticks " + std::to_string(c.min_ticks) + ", hold " +
                     std::to_string(c.hold));
        ASSERT_NO_FATAL_FAILURE(
            open_board("reset-ticks 0\nsck-min-ticks " + std::to_string(c.min_ticks) + "\n"));
        hold = c.hold;
        EXPECT_EQ(send(0xAC, 0x53, 0, 0).r3 == 0x53, c.enabled);
        EXPECT_EQ(sim_board_in_programming_mode(*board), c.enabled ? 1 : 0);
        if (c.enabled) {
            EXPECT_EQ(device_code(1), 0x93);
        }
        close_board();
    }
}

// The chip samples the line with its own clock: after an exchange whose
// levels were too short (the first rising edge seen, every edge after it
// missed), the chip takes the low level the line then holds, and a reset
// pulse with its wait leaves it ready for the first exchange at a hold long
// enough. It takes it while it does not listen: no bit is shifted.
TEST_F(SimBoard, ALevelTheChipMissedIsTakenOnceTheLineHoldsIt) {
    ASSERT_NO_FATAL_FAILURE(open_board("reset-ticks 100\nsck-min-ticks 10\n"));
    wait(100);
    hold = 0;
    EXPECT_NE(send(0xAC, 0x53, 0, 0).r3, 0x53);
    reset_pulse();
    wait(100);
    hold = 8;
    EXPECT_EQ(send(0xAC, 0x53, 0, 0).r3, 0x53);
    EXPECT_EQ(sim_board_in_programming_mode(*board), 1);
    EXPECT_EQ(device_code(1), 0x93);
}

// The dapa cable: MOSI on D0, SCK on STROBE (control bit 0, which the port
// inverts), RESET on INIT (control bit 2), MISO on BUSY (status bit 7,
// inverted); status bits 3 to 6 float high and nothing loops back.
TEST_F(SimBoard, DapaCableDrivesTheChipThroughStrobeInitAndBusy) {
    ASSERT_NO_FATAL_FAILURE(open_board("wiring dapa\nreset-ticks 0\nsignature 1e 95 0f\n"));
    auto dapa_exchange = [&](uint8_t byte) {
        uint8_t received = 0;
        for (int bit = 7; bit >= 0; --bit) {
            io.out(base, (byte >> bit) & 1);
            io.out(base + 2, 0x00); // STROBE line high: SCK rises
            received = static_cast<uint8_t>(received << 1 | ((status() & 0x80) ? 0 : 1));
            io.out(base + 2, 0x01);
        }
        return received;
    };
    auto dapa_send = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        reply r{dapa_exchange(a), dapa_exchange(b), dapa_exchange(c), dapa_exchange(d)};
        return r;
    };
    EXPECT_EQ(status(), 0x78) << "MISO floats high, so BUSY reads 0";
    io.out(base + 2, 0x0E);
    EXPECT_EQ(status(), 0x78) << "no sense loop";
    io.out(base + 2, 0x0D); // SCK low first
    io.out(base + 2, 0x01); // INIT low: RESET held
    for (int i = 0; i < 8; ++i)
        sck_pulse(); // the parisp cable's SCK and RESET do nothing here
    EXPECT_EQ(sim_board_in_programming_mode(*board), 0);
    EXPECT_EQ(dapa_send(0xAC, 0x53, 0, 0).r3, 0x53);
    EXPECT_EQ(sim_board_in_programming_mode(*board), 1);
    EXPECT_EQ(status(), 0xF8) << "the chip drives MISO low: BUSY reads 1";
    EXPECT_EQ(dapa_send(0x30, 0, 2, 0).r4, 0x0F);
    dapa_send(0xC0, 0x01, 0x23, 0x5A);
    wait(8000);
    EXPECT_EQ(sim_board_eeprom(*board, 0x123), 0x5A);
    EXPECT_EQ(dapa_send(0xA0, 0x01, 0x23, 0).r4, 0x5A);
    io.out(base, 0xA5);
    EXPECT_EQ(io.in(base), 0xA5);
    io.out(base + 2, 0x05); // INIT high: RESET released
    EXPECT_EQ(sim_board_in_programming_mode(*board), 0);
}

TEST_F(SimBoard, MisoModesAndMissingChip) {
    struct {
        const char* board;
        int runtime_miso; // -1: leave as the file says
        uint8_t idle_miso;
        uint8_t r3;
        int programming;
        const char* saved;
    } cases[] = {
        {"", -1, 0x10, 0x53, 1, "miso chip"},
        {"chip none\n", -1, 0x10, 0xFF, 0, "chip none"},
        {"miso low\n", -1, 0x00, 0x00, 1, "miso low"},
        {"miso high\n", -1, 0x10, 0xFF, 1, "miso high"},
        {"", SIM_MISO_LOW, 0x00, 0x00, 1, "miso low"},
        {"miso low\n", SIM_MISO_CHIP, 0x10, 0x53, 1, "miso chip"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " runtime " + std::to_string(c.runtime_miso));
        ASSERT_NO_FATAL_FAILURE(open_board(std::string("reset-ticks 0\n") + c.board));
        if (c.runtime_miso >= 0)
            sim_board_set_miso(*board, static_cast<sim_miso_mode>(c.runtime_miso));
        EXPECT_EQ(status() & 0x10, c.idle_miso);
        EXPECT_EQ(send(0xAC, 0x53, 0, 0).r3, c.r3);
        EXPECT_EQ(sim_board_in_programming_mode(*board), c.programming);
        ASSERT_EQ(close_board(), 1);
        EXPECT_NE(read_file(path).find(std::string("\n") + c.saved + "\n"), std::string::npos);
    }
}

// ------------------------------------------------------------- memories

TEST_F(SimBoard, FlashProgramsBitsToZeroAndIsMaskedWhileBusy) {
    ASSERT_NO_FATAL_FAILURE(ready("flash 000005:1234\n")); // a write keeps it busy 4000 ticks
    write_flash(0x123, false, 0xF0);
    EXPECT_EQ(read_flash(0x123, false), 0x7F); // the cell being written
    EXPECT_EQ(read_flash(0x123, true), 0xFF);  // the other byte of the word
    EXPECT_EQ(read_flash(0x005, false), 0x34);
    EXPECT_EQ(read_flash(0x005, true), 0x12);
    EXPECT_EQ(sim_board_flash(*board, 0x123), 0xFFF0); // applied at once
    wait(4000);
    EXPECT_EQ(read_flash(0x123, false), 0xF0);

    write_flash(0x123, false, 0x0F); // 1 -> 0 only: F0 & 0F
    wait(4000);
    write_flash(0x123, true, 0xA5);
    wait(4000);
    EXPECT_EQ(read_flash(0x123, false), 0x00);
    EXPECT_EQ(read_flash(0x123, true), 0xA5);
    EXPECT_EQ(sim_board_flash(*board, 0x123), 0xA500);
    write_flash(0xFFF, true, 0x5A);
    EXPECT_EQ(sim_board_flash(*board, 0xFFF), 0x5AFF);
}

TEST_F(SimBoard, EepromWritesReplaceAndAreMaskedWhileBusy) {
    ASSERT_NO_FATAL_FAILURE(ready("eeprom 0010:77\n")); // a write keeps it busy 8000 ticks
    write_eeprom(0x1FF, 0x12);
    EXPECT_EQ(read_eeprom(0x1FF), 0xFF);
    EXPECT_EQ(read_eeprom(0x010), 0x77);
    wait(8000);
    EXPECT_EQ(read_eeprom(0x1FF), 0x12);
    write_eeprom(0x1FF, 0x34); // erased first: not 0x12 & 0x34
    wait(8000);
    EXPECT_EQ(read_eeprom(0x1FF), 0x34);
    EXPECT_EQ(sim_board_eeprom(*board, 0x1FF), 0x34);
}

TEST_F(SimBoard, OnlyReadsGetThroughWhileAWriteRuns) {
    ASSERT_NO_FATAL_FAILURE(ready("flash-ticks 5000\nflash 000001:1234\n"));
    write_flash(0, false, 0x00);
    write_eeprom(3, 0x00);       // ignored
    send(0xAC, 0xFD, 0, 0);      // lock: ignored
    send(0xAC, 0x80, 0, 0);      // erase: ignored
    write_flash(1, false, 0x00); // ignored
    EXPECT_EQ(read_flash(1, false), 0x34);
    EXPECT_EQ(device_code(0), 0x1E);
    wait(5000);
    EXPECT_EQ(sim_board_eeprom(*board, 3), 0xFF);
    EXPECT_EQ(sim_board_lock(*board), 0);
    EXPECT_EQ(sim_board_flash(*board, 1), 0x1234);
    EXPECT_EQ(sim_board_flash(*board, 0), 0xFF00);
    write_eeprom(3, 0x00); // the chip is free again
    EXPECT_EQ(sim_board_eeprom(*board, 3), 0x00);
}

// (An instruction other than a read during the erase spoils it: a test of
// its own shows that.)
TEST_F(SimBoard, EraseClearsAllButBadCellsAndAnswersNoReadWhileBusy) {
    ASSERT_NO_FATAL_FAILURE(ready("lock 2\n"
                                  "bad-cell flash 3\nbad-cell eeprom 4\n"
                                  "flash 000003:0000\nflash 000fff:0102\n"
                                  "eeprom 0004:00\neeprom 01ff:11\n"));
    send(0xAC, 0x80, 0x00, 0x00);
    EXPECT_EQ(sim_board_lock(*board), 2) << "the erase takes effect once it has run its time";
    EXPECT_EQ(sim_board_flash(*board, 0xFFF), 0x0102);
    EXPECT_EQ(send(0x20, 0x00, 0x37, 0x00).r4, 0x37); // no data loaded: the echo
    wait(9000);
    EXPECT_EQ(sim_board_lock(*board), 0);
    EXPECT_EQ(sim_board_flash(*board, 0xFFF), 0xFFFF);
    EXPECT_EQ(sim_board_eeprom(*board, 0x1FF), 0xFF);
    EXPECT_EQ(sim_board_flash(*board, 3), 0x0000);
    EXPECT_EQ(sim_board_eeprom(*board, 4), 0x00);
    EXPECT_EQ(read_flash(0xFFF, true), 0xFF);

    // A bad cell never takes a write, yet the write keeps the chip busy.
    write_flash(2, false, 0x00);
    wait(4000);
    write_flash(3, true, 0xFF);
    EXPECT_EQ(read_flash(3, true), 0x7F);
    write_flash(2, true, 0x00); // ignored: still busy
    wait(4000);
    EXPECT_EQ(read_flash(3, true), 0x00);
    EXPECT_EQ(sim_board_flash(*board, 2), 0xFF00);
}

TEST_F(SimBoard, LockBitsOnlyRise) {
    struct {
        std::vector<uint8_t> writes;
        int lock;
    } cases[] = {
        {{0xFF}, 0},       {{0xFD}, 1},       {{0xF9}, 2},       {{0xFB}, 2},
        {{0xFD, 0xFF}, 1}, {{0xF9, 0xFD}, 2}, {{0xFD, 0xF9}, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.writes));
        ASSERT_NO_FATAL_FAILURE(ready(""));
        for (uint8_t b1 : c.writes)
            send(0xAC, b1, 0, 0);
        EXPECT_EQ(sim_board_lock(*board), c.lock);
        close_board();
    }
}

TEST_F(SimBoard, LockLevelsGuardWritesAndReads) {
    struct {
        int lock;
        uint8_t flash_read, eeprom_read, code_read;
        uint8_t read_after_write; // 0x7F: the write took and keeps the chip busy
    } cases[] = {
        {0, 0x34, 0x56, 0x93, 0x7F}, {1, 0x34, 0x56, 0x93, 0x34}, {2, 0xFF, 0xFF, 0xFF, 0xFF}};
    for (auto& c : cases) {
        SCOPED_TRACE("lock " + std::to_string(c.lock));
        ASSERT_NO_FATAL_FAILURE(
            ready("flash 000001:1234\neeprom 0002:56\nlock " + std::to_string(c.lock) + "\n"));
        EXPECT_EQ(read_flash(1, false), c.flash_read);
        EXPECT_EQ(read_eeprom(2), c.eeprom_read);
        EXPECT_EQ(device_code(1), c.code_read);
        write_flash(1, false, 0x00);
        EXPECT_EQ(read_flash(1, false), c.read_after_write);
        wait(4000);
        write_eeprom(2, 0x00);
        bool takes = c.lock == 0;
        EXPECT_EQ(sim_board_flash(*board, 1), takes ? 0x1200 : 0x1234);
        EXPECT_EQ(sim_board_eeprom(*board, 2), takes ? 0x00 : 0x56);
        close_board();
    }
}

TEST_F(SimBoard, DeviceCodesComeFromTheSignature) {
    ASSERT_NO_FATAL_FAILURE(ready("signature 0x1E 95 2\n"));
    EXPECT_EQ(device_code(0), 0x1E);
    EXPECT_EQ(device_code(1), 0x95);
    EXPECT_EQ(device_code(2), 0x02);
    EXPECT_EQ(device_code(3), 0xFF);
    EXPECT_EQ(device_code(5), 0x95);                  // only the low two bits select
    EXPECT_EQ(send(0x99, 0x01, 0x02, 0x03).r4, 0x02); // unknown: the echo
}

// ---------------------------------------------------------------- clock

TEST_F(SimBoard, EveryAccessIsOneTickAndADelayRunIsItsLength) {
    ASSERT_NO_FATAL_FAILURE(open_board("clock 1000\n"));
    io.out(LPT1, 0);
    io.in(LPT1 + 1);
    io.in_repeat(LPT1 + 2, 5);
    io.in_repeat(LPT1 + 2, 0);
    io.in_repeat(LPT1 + 2, -3);
    io.out(0x123, 0); // no port there: still a tick
    EXPECT_EQ(sim_board_clock(*board), 1008u);
    EXPECT_EQ(sim_board_accesses(*board), 4u);
    ASSERT_EQ(close_board(), 1);
    EXPECT_NE(read_file(path).find("\nclock 1008\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(open_board(read_file(path)));
    EXPECT_EQ(sim_board_clock(*board), 1008u);
    EXPECT_EQ(sim_board_accesses(*board), 0u);
}

// ----------------------------------------------------------- board file

TEST_F(SimBoard, BoardFileIsWrittenBackInFull) {
    ASSERT_NO_FATAL_FAILURE(open_board("# my board\n"
                                       "eeprom 01FF:Ab   # comment\n"
                                       "clock 0x10\r\n"
                                       "\ttrace   t.log\n"
                                       "flash 000fff:00FF\n"
                                       "signature 0x1e 0X95 2\n"
                                       "bad-cell eeprom 0x1ff\n"
                                       "bad-cell flash 16\n"
                                       "bad-cell flash 2\n"
                                       "lock 1\n"
                                       "erase-ticks 4\n"
                                       "sck-min-ticks 0x20\n"
                                       "wiring dapa\n"
                                       "eeprom-ticks 3\n"
                                       "flash-ticks 2\n"
                                       "reset-ticks 1\n"
                                       "reset-ticks 0\n" // a later setting wins
                                       "out-of-step 7\n"
                                       "miso high\n"
                                       "chip none\n"
                                       "cable lpt2\n"
                                       "flash 000001:1234\n"
                                       "flash 000001:4321\n"
                                       "eeprom 0000:00"));
    io.out(LPT1, 0);
    ASSERT_EQ(close_board(), 1);
    const std::string expected = "# parisp simulated board (rewritten at the end of every run; "
                                 "comments are not kept)\n"
                                 "part at90s8515\n"
                                 "cable lpt2\n"
                                 "wiring dapa\n"
                                 "chip none\n"
                                 "miso high\n"
                                 "out-of-step 7\n"
                                 "reset-ticks 0\n"
                                 "flash-ticks 2\n"
                                 "eeprom-ticks 3\n"
                                 "erase-ticks 4\n"
                                 "sck-min-ticks 32\n"
                                 "signature 1e 95 02\n"
                                 "lock 1\n"
                                 "bad-cell flash 2\n"
                                 "bad-cell flash 16\n"
                                 "bad-cell eeprom 511\n"
                                 "trace t.log\n"
                                 "clock 17\n"
                                 "flash 000001:4321\n"
                                 "flash 000fff:00ff\n"
                                 "eeprom 0000:00\n"
                                 "eeprom 01ff:ab\n";
    EXPECT_EQ(read_file(path), expected);
    ASSERT_NO_FATAL_FAILURE(open_board(expected));
    ASSERT_EQ(close_board(), 1);
    EXPECT_EQ(read_file(path), expected) << "not a fixed point";
}

// A board that has no file yet, or an empty one, is of the part asked for
// (the default part without one); a board with settings keeps its own.
TEST_F(SimBoard, FreshBoardHasEverySettingAtItsDefaultAndThePartAsked) {
    const std::string head = "# parisp simulated board (rewritten at the end of every run; "
                             "comments are not kept)\n";
    const std::string rest = "wiring parisp\nchip present\nmiso chip\n"
                             "out-of-step 0\nreset-ticks 20000\nlock 0\n"
                             "trace none\nclock 0\n";
    struct {
        const char* what;
        const char* file; // nullptr: no file
        const char* part;
        std::string saved;
    } cases[] = {
        {"no file", nullptr, nullptr, "part at90s8515\ncable lpt1\n"},
        {"no file, a part asked for", nullptr, "ATmega8", "part atmega8\ncable lpt1\n"},
        {"an empty file", "", "attiny2313", "part attiny2313\ncable lpt1\n"},
        {"only a comment", "# new\n", "atmega32", "part atmega32\ncable lpt1\n"},
        {"no such part", nullptr, "atmega9", "part at90s8515\ncable lpt1\n"},
        {"a board with a setting", "cable lpt2\n", "atmega8", "part at90s8515\ncable lpt2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        if (c.file)
            write_file(path, c.file);
        ASSERT_NO_FATAL_FAILURE(open_file(path, c.part));
        ASSERT_EQ(close_board(), 1);
        EXPECT_EQ(read_file(path), head + c.saved + rest);
    }
}

TEST_F(SimBoard, BadBoardFilesNameTheLineAndAreLeftAlone) {
    ASSERT_EQ(symlink("board", (dir + "/link").c_str()), 0);
    struct {
        std::string text;
        std::string message; // after the path
    } cases[] = {
        {"foo 1\n", "line 1: unknown setting 'foo'"},
        {"Cable lpt1\n", "line 1: unknown setting 'Cable'"},
        {"# x\n\ncable lpt1 # ok\nreset-ticks x\n", "line 4: bad value 'x' for reset-ticks"},
        {"reset-ticks 2147483648\n", "line 1: bad value '2147483648' for reset-ticks"},
        {"flash-ticks -1\n", "line 1: bad value '-1' for flash-ticks"},
        {"erase-ticks 0x\n", "line 1: bad value '0x' for erase-ticks"},
        {"eeprom-ticks\n", "line 1: missing value for eeprom-ticks"},
        {"reset-ticks 1 2\n", "line 1: extra value '2' for reset-ticks"},
        {"cable lpt3\n", "line 1: bad value 'lpt3' for cable"},
        {"wiring Dapa\n", "line 1: bad value 'Dapa' for wiring"},
        {"sck-min-ticks 2147483648\n", "line 1: bad value '2147483648' for sck-min-ticks"},
        {"chip maybe\n", "line 1: bad value 'maybe' for chip"},
        {"miso LOW\n", "line 1: bad value 'LOW' for miso"},
        {"out-of-step 8\n", "line 1: bad value '8' for out-of-step"},
        {"lock 3\n", "line 1: bad value '3' for lock"},
        {"clock 18446744073709551616\n", "line 1: bad value '18446744073709551616' for clock"},
        {"signature 1e 93\n", "line 1: missing value for signature"},
        {"signature 1e 93 100\n", "line 1: bad value '100' for signature"},
        {"flash 001000:0000\n", "line 1: flash address 0x1000 out of range"},
        {"flash 0010:1234\n", "line 1: bad value '0010:1234' for flash"},
        {"flash 000010-1234\n", "line 1: bad value '000010-1234' for flash"},
        {"eeprom 0200:00\n", "line 1: eeprom address 0x200 out of range"},
        {"eeprom 0010:zz\n", "line 1: bad value '0010:zz' for eeprom"},
        {"bad-cell flash 4096\n", "line 1: flash address 0x1000 out of range"},
        {"bad-cell eeprom 512\n", "line 1: eeprom address 0x200 out of range"},
        {"bad-cell rom 1\n", "line 1: bad value 'rom' for bad-cell"},
        {"bad-cell flash\n", "line 1: missing value for bad-cell"},
        // Limits and settings that follow the part, known only at the end.
        {"part atmega9\n", "line 1: bad value 'atmega9' for part"},
        {"part\n", "line 1: missing value for part"},
        {"flash 000400:0000\nclock 1\npart at90s2313\n",
         "line 1: flash address 0x400 out of range"},
        {"part at90s2313\nbad-cell eeprom 128\n", "line 2: eeprom address 0x80 out of range"},
        {"part atmega32\nflash 004000:0000\n", "line 2: flash address 0x4000 out of range"},
        {"part atmega32\neeprom 0400:00\n", "line 2: eeprom address 0x400 out of range"},
        {"fuses e1\n", "line 1: at90s8515 has no fuses"},
        {"clock 1\nfuse-ticks 5\n", "line 2: at90s8515 has no fuses"},
        {"part atmega8\nfuses e1 d9 ff\n", "line 2: atmega8 has no extended fuse byte"},
        {"part at90s2323\nfuses df d9\n", "line 2: at90s2323 has no high fuse byte"},
        {"boot-lock 00\npart atmega48\n", "line 1: atmega48 has no boot lock bits"},
        {"part atmega8\nflash 003000:0000\nfuses 1 2 3\n",
         "line 2: flash address 0x3000 out of range"},
        {"part atmega8\nfuses 1 2 3\nflash 003000:0000\n",
         "line 2: atmega8 has no extended fuse byte"},
        {"part atmega8\nfuses e1 d9 ff 00\n", "line 2: extra value '00' for fuses"},
        {"fuses\n", "line 1: missing value for fuses"},
        {"part atmega8\nfuses e1 zz\n", "line 2: bad value 'zz' for fuses"},
        {"part atmega8\nboot-lock 100\n", "line 2: bad value '100' for boot-lock"},
        // As many calibration bytes as the part has, known only at the end.
        {"calibration 5a\n", "line 1: at90s8515 has no calibration bytes"},
        {"calibration 5a 5b\npart atmega8\n", "line 1: atmega8 has 4 calibration bytes"},
        {"part attiny24\ncalibration 5a 5b\n", "line 2: attiny24 has 1 calibration byte"},
        {"part attiny13\ncalibration 5a 5b 5c 5d\n", "line 2: attiny13 has 2 calibration bytes"},
        {"part atmega8\ncalibration 5a zz 5c 5d\n", "line 2: bad value 'zz' for calibration"},
        {"part atmega8\ncalibration 5a 5b 5c 100\n", "line 2: bad value '100' for calibration"},
        {"part atmega8\ncalibration 1 2 3 4 5\n", "line 2: extra value '5' for calibration"},
        {"part atmega8\ncalibration\n", "line 2: missing value for calibration"},
        {"clock 1\nclock 2\nlock 1 # fine\nlock", "line 4: missing value for lock"},
        {std::string("cable\0lpt1\n", 11), "line 1: unknown setting 'cable?lpt1'"},
        {"\x01\xff\xfe junk\n", "line 1: unknown setting '" + std::string(3, '?') + "'"},
        {"clock 1\n" + std::string(5000, 'a') + "\n", "line 2: line too long"},
        {"trace no-such-folder/t.log\n",
         "line 1: cannot open trace no-such-folder/t.log: No such file or directory"},
        // The trace is appended to: it must stay in the board's folder and
        // not be the board itself.
        {"trace /tmp/t.log\n", "line 1: trace '/tmp/t.log' must be a file in the board's folder"},
        {"clock 1\ntrace ../t.log\n",
         "line 2: trace '../t.log' must be a file in the board's folder"},
        {"trace sub/../../t.log\n",
         "line 1: trace 'sub/../../t.log' must be a file in the board's folder"},
        {"trace ..\n", "line 1: trace '..' must be a file in the board's folder"},
        {"trace board\n", "line 1: trace 'board' is the board file itself"},
        {"trace ./board\n", "line 1: trace './board' is the board file itself"},
        {"trace link\n", "line 1: trace 'link' is the board file itself"},
        // The chip's run: its length, its clock and its files, which stay
        // in the board's folder as the trace does.
        {"run-ms -1\n", "line 1: bad value '-1' for run-ms"},
        {"run-ms 2147483648\n", "line 1: bad value '2147483648' for run-ms"},
        {"clock-khz 0\n", "line 1: bad value '0' for clock-khz"},
        {"clock-khz 1000001\n", "line 1: bad value '1000001' for clock-khz"},
        {"clock 1\nvcd /tmp/w.vcd\n",
         "line 2: vcd '/tmp/w.vcd' must be a file in the board's folder"},
        {"uart ../u.bin\n", "line 1: uart '../u.bin' must be a file in the board's folder"},
        {"uart-in a/../../i.bin\n",
         "line 1: uart-in 'a/../../i.bin' must be a file in the board's folder"},
        {"vcd\n", "line 1: missing value for vcd"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(open_error(c.text), path + " " + c.message);
        EXPECT_EQ(read_file(path), c.text);
        write_file(path, "");
        EXPECT_EQ(open_in_child(path), "opened") << "a failed open kept the lock";
    }
}

// Every number a setting takes fits its field: the largest one is kept
// whole and written back as given, and one more, in either notation, is
// refused with its line rather than cut short or wrapped. The clock stops
// at its largest value.
TEST_F(SimBoard, EveryNumberSettingKeepsItsLargestValueAndRefusesOneMore) {
    const struct {
        const char* setting;
        const char* part; // the part the setting needs
        const char* largest;
        const char* beyond[3];
    } cases[] = {
        {"out-of-step", "at90s8515", "7", {"8", "0x8", nullptr}},
        {"reset-ticks", "at90s8515", "2147483647", {"2147483648", "0x80000000", nullptr}},
        {"flash-ticks", "at90s8515", "2147483647", {"2147483648", "0x80000000", nullptr}},
        {"eeprom-ticks", "at90s8515", "2147483647", {"2147483648", "0x80000000", nullptr}},
        {"erase-ticks", "at90s8515", "2147483647", {"2147483648", "0x80000000", nullptr}},
        {"fuse-ticks", "atmega8", "2147483647", {"2147483648", "0x80000000", nullptr}},
        {"sck-min-ticks", "atmega8", "2147483647", {"2147483648", "0x80000000", nullptr}},
        {"lock", "at90s8515", "2", {"3", "0x3", nullptr}},
        {"clock",
         "at90s8515",
         "1000000000000000000",
         {"1000000000000000001", "0xde0b6b3a7640001", "18446744073709551615"}},
        {"clock-khz", "atmega8", "1000000", {"1000001", "0xf4241", nullptr}},
#ifdef PARISP_RUNS
        {"run-ms", "atmega8", "2147483647", {"2147483648", "0x80000000", nullptr}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::string given = std::string(c.setting) + " " + c.largest;
        ASSERT_NO_FATAL_FAILURE(open_board(std::string("part ") + c.part + "\n" + given + "\n"));
        io.in(base + 1);
        ASSERT_EQ(close_board(), 1);
        std::string saved = read_file(path);
        EXPECT_NE(saved.find("\n" + given + "\n"), std::string::npos) << saved;
        for (const char* beyond : c.beyond) {
            if (beyond == nullptr)
                continue;
            SCOPED_TRACE(beyond);
            EXPECT_EQ(
                open_error(std::string("part ") + c.part + "\n" + c.setting + " " + beyond + "\n"),
                path + " line 2: bad value '" + beyond + "' for " + c.setting);
        }
    }
}

TEST_F(SimBoard, AnyContentEndsInABoardOrAMessage) {
    std::string junk;
    uint32_t seed = 12345;
    for (int i = 0; i < 1 << 20; ++i) {
        seed = seed * 1103515245 + 12345;
        junk += static_cast<char>(seed >> 16);
    }
    std::string many;
    for (int i = 0; i < 200000; ++i)
        many += "flash 000001:1234 # again\n";
    struct {
        std::string text;
        const char* message; // nullptr: opens
    } cases[] = {
        {junk, "line "},
        {std::string(3 << 20, '\0'), "line 1: line too long"},
        {std::string(3 << 20, '\n') + "clock 9", nullptr},
        {std::string(1000, '\0') + "\n", "line 1: unknown setting"},
        {many + "clock 9", nullptr},
        {"\n\r\n \t \n# only comments\nclock 9", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        if (c.message == nullptr) {
            ASSERT_NO_FATAL_FAILURE(open_board(c.text));
            EXPECT_EQ(sim_board_clock(*board), 9u);
            close_board();
        } else {
            EXPECT_NE(open_error(c.text).find(c.message), std::string::npos);
        }
    }
}

// A save of the board killed before its rename leaves its temporary file
// beside the board; the next run to open the board removes it. A save of
// the board under way keeps its own, and the temporary files of another
// board stay.
TEST_F(SimBoard, OpeningABoardRemovesWhatItsKilledSavesLeft) {
    write_file(path, "clock 5\n");
    auto hidden = [this] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename().string()[0] == '.')
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    pid_t child = fork();
    if (child == 0) {
        file_save killed;
        if (save_begin(&killed, path.c_str()) && save_write(&killed, "clock", 5))
            raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<std::string> left = hidden();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".board.parisp-", 0), 0u) << left[0];

    write_file(dir + "/.other.parisp-Ab12Cd", "part atmega8\n");
    file_save live; // as a run would hold it that lost the board during its run
    ASSERT_EQ(save_begin(&live, path.c_str()), 1);
    const std::string live_name = name_in_folder(live.temp);

    ASSERT_NO_FATAL_FAILURE(open_file(path));
    std::vector<std::string> kept = {".other.parisp-Ab12Cd", live_name};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(hidden(), kept);
    EXPECT_EQ(save_end(&live, 0), 0);
    ASSERT_EQ(close_board(), 1);
    EXPECT_NE(read_file(path).find("\nclock 5\n"), std::string::npos);
    EXPECT_EQ(hidden(), std::vector<std::string>{".other.parisp-Ab12Cd"});
}

// A fault of the file as a whole names no line, and says what failed.
TEST_F(SimBoard, FileLevelFaultsSayWhatFailed) {
    std::string missing = dir + "/no/board";
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir, dir + ": cannot open it for reading and writing: Is a directory"},
        {missing, missing + ": cannot open it for reading and writing: No such file or directory"},
        {fifo, fifo + ": not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(open_error_of(c.path), c.error);
    }
}

// A long path is cut in its middle: the reason after it always shows whole.
TEST_F(SimBoard, ALongPathNeverCutsTheReason) {
    std::string deep = dir;
    while (deep.size() < 3000)
        deep += "/" + std::string(200, 'd');
    std::string long_path = deep + "/board";
    struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", ": cannot open it for reading and writing: No such file or directory"},
        {"lock 9\n", " line 1: bad value '9' for lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        if (!c.text.empty()) {
            std::filesystem::create_directories(deep);
            write_file(long_path, c.text);
        }
        std::string shown = open_error_of(long_path);
        EXPECT_EQ(shown.substr(0, 10), long_path.substr(0, 10)) << shown;
        EXPECT_NE(shown.find("..."), std::string::npos) << shown;
        const std::string end = "d/board" + c.reason;
        ASSERT_GE(shown.size(), end.size()) << shown;
        EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << shown;
    }
}

// --------------------------------------------------- lock and atomic save

TEST_F(SimBoard, OneRunHoldsTheBoardAtATime) {
    ASSERT_NO_FATAL_FAILURE(open_board(""));
    EXPECT_EQ(open_in_child(path), "board " + path + " is in use by another run");
    ASSERT_EQ(close_board(), 1);
    EXPECT_EQ(open_in_child(path), "opened");
}

TEST_F(SimBoard, SaveReplacesTheFileWhole) {
    ASSERT_NO_FATAL_FAILURE(open_board("clock 5\n"));
    close_board();
    chmod(path.c_str(), 0640);
    std::string before = read_file(path);
    std::string old_link = dir + "/old";
    ASSERT_EQ(link(path.c_str(), old_link.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(open_board(before));
    io.out(LPT1, 0);
    ASSERT_EQ(close_board(), 1);
    EXPECT_EQ(read_file(old_link), before) << "written in place, not renamed over";
    EXPECT_NE(read_file(path).find("\nclock 6\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"board", "old"})) << "a temporary file left over";
}

// Through a symbolic link the board is saved beside the file the link
// points to, and the link stays a link. The file keeps its mode, and its
// owner where the process may set it (run as root, for another user's board).
TEST_F(SimBoard, SaveKeepsTheLinkTheOwnerAndTheMode) {
    std::filesystem::create_directory(dir + "/boards");
    std::string target = dir + "/boards/real";
    std::string link = dir + "/link";
    write_file(target, "clock 5\n");
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(symlink("boards/real", link.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(open_file(link));
    io.out(LPT1, 0);
    ASSERT_EQ(close_board(), 1);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_NE(read_file(target).find("\nclock 6\n"), std::string::npos);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir + "/boards"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"real"}) << "a temporary file left over";
}

TEST_F(SimBoard, FailedSaveIsReported) {
    ASSERT_NO_FATAL_FAILURE(open_board(""));
    std::filesystem::remove_all(dir);
    std::string message;
    EXPECT_EQ(close_board(&message), 0);
    EXPECT_EQ(message, "cannot save board " + path + ": No such file or directory");
}

TEST_F(SimBoard, ADroppedBoardIsNotSavedAndLetsItsLockGo) {
    ASSERT_NO_FATAL_FAILURE(open_board("clock 7\n"));
    io.out(LPT1, 0);
    board.reset(); // dropped, not closed
    open = false;
    ASSERT_NO_FATAL_FAILURE(open_file(dir + "/other"));
    EXPECT_EQ(read_file(path), "clock 7\n");
    ASSERT_EQ(close_board(), 1);
    EXPECT_EQ(open_in_child(path), "opened") << "the dropped board's lock is kept";
}

TEST_F(SimBoard, KeptBoardStaysLockedAcrossSavesAndComesBackAsText) {
    write_file(path, "clock 5\nflash 000001:1234\n");
    std::string error;
    sim_board_ptr kept = sim_board_keep(path.c_str(), &error);
    ASSERT_NE(kept, nullptr) << error;
    EXPECT_EQ(open_in_child(path), "board " + path + " is in use by another run");
    std::string text = sim_board_text(*kept);
    EXPECT_NE(text.find("\nclock 5\n"), std::string::npos);

    // A driver opens the text, works on it and hands it back; the file is untouched.
    board = sim_board_open_text(path.c_str(), text, &error);
    ASSERT_NE(board, nullptr) << error;
    io = sim_board_port(*board);
    open = true;
    EXPECT_EQ(sim_board_flash(*board, 1), 0x1234);
    io.out(LPT1, 0);
    ASSERT_EQ(close_board(), 1);
    EXPECT_EQ(read_file(path), "clock 5\nflash 000001:1234\n");
    std::string driven = sim_board_text(*board);
    EXPECT_NE(driven.find("\nclock 6\n"), std::string::npos);

    ASSERT_TRUE(sim_board_take_text(*kept, driven, &error)) << error;
    ASSERT_TRUE(sim_board_save(*kept, &error)) << error;
    EXPECT_EQ(read_file(path), driven);
    EXPECT_EQ(open_in_child(path), "board " + path + " is in use by another run")
        << "the lock did not move to the saved file";

    EXPECT_FALSE(sim_board_take_text(*kept, "clock 7\nlock 9\n", &error));
    EXPECT_EQ(error, path + " line 2: bad value '9' for lock");
    EXPECT_EQ(sim_board_text(*kept), driven) << "a bad text changed the board";
    kept.reset();
    EXPECT_EQ(open_in_child(path), "opened");
}

TEST_F(SimBoard, KeepingABoardChecksItAndItsTrace) {
    std::string error;
    write_file(path, "lock 3\n");
    EXPECT_EQ(sim_board_keep(path.c_str(), &error), nullptr);
    EXPECT_EQ(error, path + " line 1: bad value '3' for lock");
    write_file(path, "trace no/t.log\n");
    EXPECT_EQ(sim_board_keep(path.c_str(), &error), nullptr);
    EXPECT_EQ(error, path + " line 1: cannot open trace no/t.log: No such file or directory");
    write_file(path, "");
    EXPECT_EQ(open_in_child(path), "opened") << "a failed keep kept the lock";
}

// ---------------------------------------------------------------- trace

TEST_F(SimBoard, TraceFoldsRunsAndAppendsBesideTheBoard) {
    write_file(dir + "/t.log", "earlier run\n");
    ASSERT_NO_FATAL_FAILURE(open_board("trace t.log\n"));
    for (int i = 0; i < 1000; ++i)
        io.out(LPT1, 0x00);
    io.in_repeat(LPT1 + 2, 39999);
    io.in(LPT1 + 2);
    io.out(LPT1 + 2, 0x02);
    io.in(LPT1 + 1);
    io.out(LPT0, 0x05);
    io.in_repeat(0x3BC + 1, 1);
    ASSERT_EQ(close_board(), 1);
    EXPECT_EQ(read_file(dir + "/t.log"), "earlier run\n"
                                         "W 378 00 x1000\n"
                                         "R 37a 0c x40000\n"
                                         "W 37a 02\n"
                                         "R 379 10\n"
                                         "W 3bc 05\n"
                                         "R 3bd ff\n");
}

TEST_F(SimBoard, LongTraceIsWrittenWhole) {
    ASSERT_NO_FATAL_FAILURE(open_board("trace t.log\n"));
    const int count = 50000; // several buffers' worth
    for (int i = 0; i < count; ++i)
        io.out(LPT2 + 2, static_cast<uint8_t>(i));
    ASSERT_EQ(close_board(), 1);
    std::istringstream lines(read_file(dir + "/t.log"));
    std::string line;
    int n = 0;
    bool in_order = true;
    for (; std::getline(lines, line); ++n) {
        char expected[16];
        snprintf(expected, sizeof expected, "W 27a %02x", n & 0xFF);
        in_order = in_order && line == expected;
    }
    EXPECT_EQ(n, count);
    EXPECT_TRUE(in_order);
}

TEST_F(SimBoard, TraceWriteFailureIsReportedAndTheBoardStillSaved) {
    ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(open_board("trace full\n"));
    io.out(LPT1, 0);
    std::string message;
    EXPECT_EQ(close_board(&message), 0);
    EXPECT_EQ(message, "cannot write trace " + dir + "/full: No space left on device");
    EXPECT_NE(read_file(path).find("\nclock 1\n"), std::string::npos);
}

} // namespace
