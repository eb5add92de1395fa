// SPDX-License-Identifier: GPL-3.0-or-later
// Byte programming, burning, reading (the calibration bytes too) and
// listing, driven directly on a simulated board opened in this process, so
// that every port access and every instruction can be counted.
#include "parisp.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// One instruction is four bytes of eight bits, each bit three writes and a read.
constexpr uint64_t EXCHANGE = 4 * 8 * 4;

class MemoryOnBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/parisp-memory-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }

    void TearDown() override {
        std::string error;
        EXPECT_TRUE(port_close(s.io, &error)) << error;
        std::filesystem::remove_all(dir);
    }

    // Opens a board holding board_text and puts its chip in programming mode.
    void open_board(const std::string& board_text = "") {
        std::string path = dir + "/board.sim";
        std::ofstream(path) << board_text;
        std::string error;
        board = sim_board_open(path.c_str(), nullptr, &error);
        ASSERT_NE(board, nullptr) << error;
        s.io = sim_board_port(*board);
        CaptureStdout();
        enable_programming(s);
        GetCapturedStdout();
        ASSERT_EQ(s.chip_enabled, 1);
    }

    // An image cell as a load gives it.
    void give(uint16_t a, uint16_t value) {
        s.image.cells[a] = value;
        s.image.given[a] = 1;
    }

    std::string dir;
    sim_board_ptr board;
    std::unique_ptr<isp_session> session = std::make_unique<isp_session>();
    isp_session& s = *session;
};

// The instructions that debug mode traced in out, without their replies:
// "cc hh ll dd" each.
std::vector<std::string> traced_instructions(const std::string& out) {
    std::vector<std::string> found;
    const std::string head = "[cmd: ";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        unsigned cmd, hi, lo, data;
        if (sscanf(out.c_str() + at, "[cmd: %x adr_hi: %x adr_lo: %x data: %x", &cmd, &hi, &lo,
                   &data) == 4) {
            char text[16];
            snprintf(text, sizeof text, "%02x %02x %02x %02x", cmd, hi, lo, data);
            found.push_back(text);
        }
    }
    return found;
}

int count(const std::vector<std::string>& list, const std::string& item) {
    int n = 0;
    for (const std::string& s : list)
        n += s == item;
    return n;
}

// What a failed flash write adds when the chip holds a 0 where the value
// has a 1; EEPROM writes erase their byte themselves.
const std::string clear_bits = "(a write can only clear bits: erase the chip first, -ce)\n";

TEST_F(MemoryOnBoard, AWriteThatNeverReadsBackIsPolledToTheLimitAndOnceMore) {
    struct {
        int kind;
        int adr_hi, adr_lo, data;
        int16_t debug;
        int reads;
        const char* poll; // the read instruction
        std::string err;
    } cases[] = {
        {EEPROM_BYTE, 0x00, 0x05, 0x41, 0, 10001, "a0 00 05 00",
         "Error! Write to EEPROM memory byte 0x005 failed! (0x0!=0x41)\n"},
        {FLASH_LOW, 0x1f, 0xff, 0x80, 0, 10001, "20 0f ff 00",
         "Error! Write to flash memory low byte 0xfff failed! (0x0!=0x80)\n" + clear_bits},
        // Only the bits of adr_hi that the memory decodes, and the low 8
        // bits of adr_lo and of the data, are sent and shown.
        {FLASH_HIGH, 0x31, 0x123, 0x301, 1, 3, "28 01 23 00",
         "Error! Write to flash memory high byte 0x123 failed! (0x0!=0x1)\n" + clear_bits},
        {EEPROM_BYTE, 0x03, 0x1a3, 0xc5, 1, 3, "a0 01 a3 00",
         "Error! Write to EEPROM memory byte 0x1a3 failed! (0x0!=0xc5)\n"},
    };
    ASSERT_NO_FATAL_FAILURE(open_board());
    sim_board_set_miso(*board, SIM_MISO_LOW); // every read now answers 0x00
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        s.debug = c.debug;
        uint64_t accesses = sim_board_accesses(*board);
        uint64_t clock = sim_board_clock(*board);
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(prog_mem_byte(s, c.kind, c.adr_hi, c.adr_lo, c.data), -1);
        std::string out = GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), c.err);
        // The write, its wait of one unit (five in debug mode, whose few
        // polls must not start before the write is over) in one run of
        // reads, then the reads with no wait.
        EXPECT_EQ(sim_board_accesses(*board) - accesses, EXCHANGE * (1 + c.reads) + 1);
        EXPECT_EQ(sim_board_clock(*board) - clock,
                  EXCHANGE * (1 + c.reads) + (c.debug ? 5 : 1) * s.delay_factor);
        std::vector<std::string> traced = traced_instructions(out);
        if (c.debug) {
            ASSERT_EQ(traced.size(), 1u + c.reads) << out;
            EXPECT_EQ(count(traced, c.poll), c.reads);
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(MemoryOnBoard, AByteThatReadsBackAtOnceTakesOnePoll) {
    ASSERT_NO_FATAL_FAILURE(open_board());
    sim_board_set_miso(*board, SIM_MISO_LOW);
    for (int data : {0x00, 0x100, 0x200}) {
        for (int kind : {FLASH_LOW, FLASH_HIGH, EEPROM_BYTE}) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(data));
            uint64_t before = sim_board_accesses(*board);
            CaptureStderr();
            EXPECT_EQ(prog_mem_byte(s, kind, 0, 5, data), 0);
            EXPECT_EQ(GetCapturedStderr(), "");
            EXPECT_EQ(sim_board_accesses(*board) - before, EXCHANGE * 2 + 1);
        }
    }
}

// A cell being written reads 0x7F (flash) or 0xFF (EEPROM), so those two
// values get a fixed wait of the write time (five units) and then a single
// read, in debug mode traced like a poll.
TEST_F(MemoryOnBoard, FfAnd7fGetAFixedWaitThenOneReadBack) {
    struct {
        sim_miso_mode miso;
        int result; // -1, or the byte
        const char* err;
    } cases[] = {
        {SIM_MISO_CHIP, 0, ""}, // erased cells take both values
        {SIM_MISO_LOW, -1, "Error! Write to %s byte 0x009 failed! (0x0!=0x%x)\n"},
    };
    const char* const names[] = {"", "flash memory low", "flash memory high", "EEPROM memory"};
    ASSERT_NO_FATAL_FAILURE(open_board());
    for (const auto& c : cases) {
        sim_board_set_miso(*board, c.miso);
        for (int data : {0xFF, 0x7F, 0x17F}) {
            for (int kind : {FLASH_LOW, FLASH_HIGH, EEPROM_BYTE}) {
                SCOPED_TRACE(std::to_string(c.miso) + " " + std::to_string(kind) + " " +
                             std::to_string(data));
                uint64_t accesses = sim_board_accesses(*board);
                uint64_t clock = sim_board_clock(*board);
                s.debug = 1;
                CaptureStdout();
                CaptureStderr();
                EXPECT_EQ(prog_mem_byte(s, kind, 0, 9, data), c.result == 0 ? data & 0xFF : -1);
                std::string out = GetCapturedStdout();
                s.debug = 0;
                char err[128];
                snprintf(err, sizeof err, c.err, names[kind], data & 0xFF);
                EXPECT_EQ(GetCapturedStderr(),
                          err +
                              std::string(c.result == -1 && kind != EEPROM_BYTE ? clear_bits : ""));
                std::vector<std::string> traced = traced_instructions(out);
                ASSERT_EQ(traced.size(), 2u) << out;
                EXPECT_EQ(traced[1].substr(3), "00 09 00") << "the read of the same cell";
                EXPECT_EQ(sim_board_accesses(*board) - accesses, 2 * EXCHANGE + 1);
                EXPECT_EQ(sim_board_clock(*board) - clock, 2 * EXCHANGE + 5 * s.delay_factor);
            }
        }
    }
}

TEST_F(MemoryOnBoard, BadKindsAreReportedWithoutTouchingTheChip) {
    ASSERT_NO_FATAL_FAILURE(open_board());
    uint64_t before = sim_board_accesses(*board);
    s.image.lo = 0;
    s.image.hi = 3;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(prog_mem_byte(s, 0, 0, 0, 0x12), -1);
    EXPECT_EQ(prog_mem_byte(s, 4, 0, 0, 0x12), -1);
    EXPECT_EQ(burn_memory(s, FLASH_LOW), 0);
    EXPECT_EQ(burn_memory(s, 102), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Error! prog_mem_byte: bad type (0x0)!\n"
                                   "Error! prog_mem_byte: bad type (0x4)!\n"
                                   "Error! burn_memory: bad type (0x1)!\n"
                                   "Error! burn_memory: bad type (0x66)!\n");
    EXPECT_EQ(sim_board_accesses(*board), before);
}

TEST_F(MemoryOnBoard, AFlashBurnWritesEachWordLowByteFirst) {
    ASSERT_NO_FATAL_FAILURE(open_board());
    // Debug mode waits out the chip's write at the default delay factor, so
    // its few polls see each byte at the first read.
    s.debug = 1;
    give(0x10f, 0x1234);
    give(0x110, 0xff00);
    give(0x111, 0x7f56);
    give(0x112, 0x0042); // outside the range
    s.image.lo = 0x10f;
    s.image.hi = 0x111;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(burn_memory(s, FLASH_MEM), 1);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(out.rfind("writing Flash memory (271-273)\n", 0), 0u) << out;
    std::vector<std::string> expected = {
        "40 01 0f 34", "20 01 0f 00", "48 01 0f 12", "28 01 0f 00", //
        "40 01 10 00", "20 01 10 00", "48 01 10 ff", "28 01 10 00", //
        "40 01 11 56", "20 01 11 00", "48 01 11 7f", "28 01 11 00",
    };
    EXPECT_EQ(traced_instructions(out), expected);
    EXPECT_EQ(sim_board_flash(*board, 0x10f), 0x1234);
    EXPECT_EQ(sim_board_flash(*board, 0x110), 0xff00);
    EXPECT_EQ(sim_board_flash(*board, 0x111), 0x7f56);
    EXPECT_EQ(sim_board_flash(*board, 0x112), 0xffff);
    EXPECT_EQ(s.image.lo, 0x10f); // the burn leaves the range alone
    EXPECT_EQ(s.image.hi, 0x111);
}

TEST_F(MemoryOnBoard, AnEepromBurnWritesLowBytesWithADotPerHundred) {
    struct {
        uint16_t lo, hi;
        const char* out;
    } cases[] = {
        {0x1ff, 0x1ff, "writing EEPROM memory (511-511)\n.\n"},
        {0, 99, "writing EEPROM memory (0-99)\n.\n"},
        {0, 100, "writing EEPROM memory (0-100)\n..\n"},
        {300, 500, "writing EEPROM memory (300-500)\n...\n"},
    };
    ASSERT_NO_FATAL_FAILURE(open_board());
    for (int a = 0; a <= EEPROM_TOP; a++)
        give(static_cast<uint16_t>(a), static_cast<uint16_t>(0xAB00 | ((a * 7 + 1) & 0xFF)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        s.image.lo = c.lo;
        s.image.hi = c.hi;
        CaptureStdout();
        EXPECT_EQ(burn_memory(s, EEPROM_MEM), 1);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        for (int a = c.lo; a <= c.hi; a++)
            ASSERT_EQ(sim_board_eeprom(*board, static_cast<uint16_t>(a)), (a * 7 + 1) & 0xFF) << a;
    }
    EXPECT_EQ(sim_board_eeprom(*board, 101), 0xFF);
}

TEST_F(MemoryOnBoard, ABurnOutsideTheMemoryWritesNothing) {
    struct {
        int kind;
        uint32_t lo, hi;
        int result;
        const char* out;
        const char* err;
    } cases[] = {
        // What a file without records leaves.
        {FLASH_MEM, RANGE_NONE, RANGE_NONE, 0, "writing Flash memory (-1--1)\n",
         "Error! Flash memory buffer not in range 0...4095!!\n"},
        {FLASH_MEM, 0, 4096, 0, "writing Flash memory (0-4096)\n",
         "Error! Flash memory buffer not in range 0...4095!!\n"},
        {EEPROM_MEM, 0, 512, 0, "writing EEPROM memory (0-512)\n",
         "Error! Flash memory buffer not in range 0...511!!\n"},
        {FLASH_MEM, 5, 4, 1, "writing Flash memory (5-4)\n\n", ""},
    };
    ASSERT_NO_FATAL_FAILURE(open_board());
    for (int a = 0; a < IMAGE_SIZE; a++)
        give(static_cast<uint16_t>(a), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        s.image.lo = c.lo;
        s.image.hi = c.hi;
        uint64_t before = sim_board_accesses(*board);
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(burn_memory(s, c.kind), c.result);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(sim_board_accesses(*board), before);
    }
}

// Flash words 0x1000 + a at 0..9, EEPROM bytes a ^ 0x5a at 0x1f0..0x1ff.
std::string listing_board() {
    std::string text;
    char line[32];
    for (int a = 0; a < 10; a++) {
        snprintf(line, sizeof line, "flash %6.6x:%4.4x\n", a, 0x1000 + a);
        text += line;
    }
    for (int a = 0x1f0; a <= 0x1ff; a++) {
        snprintf(line, sizeof line, "eeprom %4.4x:%2.2x\n", a, (a ^ 0x5a) & 0xFF);
        text += line;
    }
    return text;
}

TEST_F(MemoryOnBoard, ListingsStartTheirLinesAtTheFirstAddress) {
    struct {
        bool flash;
        uint16_t lo, hi;
        const char* out;
    } cases[] = {
        {true, 5, 5, "\n0005 : 1005\n"},
        {true, 0, 8, "\n0000 : 1000 1001 1002 1003 1004 1005 1006 1007\n0008 : 1008\n"},
        {true, 3, 12, "\n0003 : 1003 1004 1005 1006 1007 1008 1009 ffff\n000b : ffff ffff\n"},
        {true, 6, 5, "\n"},
        {false, 0x1f8, 0x1ff, "\n1f8 : a2 a3 a0 a1 a6 a7 a4 a5\n"},
        {false, 0x1ec, 0x1fd,
         "\n1ec : ff ff ff ff aa ab a8 a9 ae af ac ad a2 a3 a0 a1\n1fc : a6 a7\n"},
        {false, 0x1ff, 0x1fe, "\n"},
    };
    ASSERT_NO_FATAL_FAILURE(open_board(listing_board()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        CaptureStdout();
        if (c.flash)
            list_flash(s, c.lo, c.hi);
        else
            list_eeprom(s, c.lo, c.hi);
        EXPECT_EQ(GetCapturedStdout(), c.out);
    }
}

TEST_F(MemoryOnBoard, ReadsFillTheImageAndOnlyTheRangeReadsRecordIt) {
    ASSERT_NO_FATAL_FAILURE(open_board(listing_board()));
    CaptureStdout();

    s.image.lo = 7;
    s.image.hi = 9;
    s.image.cells[0x1f8] = 0x5555;
    list_flash(s, 0, 2);
    list_eeprom(s, 0x1f8, 0x1f8);
    EXPECT_EQ(s.image.cells[0], 0x1000);
    EXPECT_EQ(s.image.cells[2], 0x1002);
    EXPECT_EQ(s.image.cells[3], 0xFFFF);
    EXPECT_EQ(s.image.cells[0x1f8], 0x5555); // the EEPROM listing keeps out of the image
    EXPECT_EQ(s.image.lo, 7);
    EXPECT_EQ(s.image.hi, 9);

    for (uint16_t& entry : s.image.cells)
        entry = 0x5555;
    read_eeprom_range(s, 0x1fd, 0x1ff);
    EXPECT_EQ(s.image.lo, 0x1fd);
    EXPECT_EQ(s.image.hi, 0x1ff);
    EXPECT_EQ(s.image.cells[0x1fc], 0x5555);
    EXPECT_EQ(s.image.cells[0x1fd], 0x00a7); // the high byte cleared
    EXPECT_EQ(s.image.cells[0x1ff], 0x00a5);

    read_flash_range(s, 0, FLASH_TOP);
    EXPECT_EQ(s.image.lo, 0);
    EXPECT_EQ(s.image.hi, FLASH_TOP);
    EXPECT_EQ(s.image.cells[9], 0x1009);
    for (int a = 10; a <= FLASH_TOP; a++)
        ASSERT_EQ(s.image.cells[a], 0xFFFF) << a;

    read_flash_range(s, 20, 10); // an empty range is recorded as given
    EXPECT_EQ(s.image.lo, 20);
    EXPECT_EQ(s.image.hi, 10);
    EXPECT_EQ(GetCapturedStdout(), "\n0000 : 1000 1001 1002\n\n1f8 : a2\n");
}

TEST_F(MemoryOnBoard, DebugModeWeavesTheValuesBetweenTheInstructionTraces) {
    ASSERT_NO_FATAL_FAILURE(open_board(listing_board()));
    s.debug = 1;
    CaptureStdout();
    list_flash(s, 5, 5);
    EXPECT_EQ(GetCapturedStdout(),
              "0005 : [cmd: 28 adr_hi: 00 adr_lo: 05 data: 00 -> 00 28 00 10]\n"
              "10 [cmd: 20 adr_hi: 00 adr_lo: 05 data: 00 -> 00 20 00 05]\n"
              "05\n"
              "\n0005 : 1005\n");
    CaptureStdout();
    read_eeprom_range(s, 0x1f8, 0x1f9);
    EXPECT_EQ(GetCapturedStdout(),
              "01f8 : [cmd: a0 adr_hi: 01 adr_lo: f8 data: 00 -> 00 a0 01 a2]\n"
              "a2 01f9 : [cmd: a0 adr_hi: 01 adr_lo: f9 data: 00 -> 00 a0 01 a3]\n"
              "a3 ");
    CaptureStdout();
    list_eeprom(s, 0x1f8, 0x1f9);
    EXPECT_EQ(GetCapturedStdout(), "[cmd: a0 adr_hi: 01 adr_lo: f8 data: 00 -> 00 a0 01 a2]\n"
                                   "\n1f8 : a2"
                                   "[cmd: a0 adr_hi: 01 adr_lo: f9 data: 00 -> 00 a0 01 a3]\n"
                                   " a3\n");
}

// Read Calibration Byte sends the byte's index in adr_lo and takes the
// byte from the fourth reply.
TEST_F(MemoryOnBoard, ReadCalibrationByteGivesTheByteOfItsIndex) {
    s.part = find_part("atmega8");
    ASSERT_NO_FATAL_FAILURE(open_board("part atmega8\ncalibration a0 b1 c2 d3\n"));
    const uint8_t bytes[] = {0xA0, 0xB1, 0xC2, 0xD3};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(read_calibration_byte(s, i), bytes[i]) << i;
    s.debug = 1;
    CaptureStdout();
    EXPECT_EQ(read_calibration_byte(s, 2), 0xC2);
    EXPECT_EQ(GetCapturedStdout(), "[cmd: 38 adr_hi: 00 adr_lo: 02 data: 00 -> 00 38 00 c2]\n");
}

} // namespace

// A verify reads its file into an image of its own: the shared image, its
// marks and its range stay as the last load left them.
TEST_F(MemoryOnBoard, VerifyLeavesTheSharedImageAsItWas) {
    ASSERT_NO_FATAL_FAILURE(open_board("flash 000003:1234\n"));
    std::string file = dir + "/v.rom";
    std::ofstream(file) << "000003:1234\n000004:ffff\n";
    for (int a = 0; a < IMAGE_SIZE; a++) {
        s.image.cells[a] = 0x5A5A;
        s.image.given[a] = a & 1;
    }
    s.image.lo = 7;
    s.image.hi = 9;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(verify_file(s, FLASH_MEM, file.c_str()), 1);
    EXPECT_EQ(GetCapturedStdout(), "Program memory verified (3-4)\n");
    EXPECT_EQ(GetCapturedStderr(), "");
    for (int a = 0; a < IMAGE_SIZE; a++) {
        ASSERT_EQ(s.image.cells[a], 0x5A5A) << a;
        ASSERT_EQ(s.image.given[a], a & 1) << a;
    }
    EXPECT_EQ(s.image.lo, 7);
    EXPECT_EQ(s.image.hi, 9);
}
