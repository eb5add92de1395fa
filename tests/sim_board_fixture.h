// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture of the simulated board's tests: a board in a folder of its
// own, driven through its port the way the program drives real hardware, bit
// by bit on the data register, replies on MISO.
#pragma once

#include "sim_board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

constexpr uint16_t LPT0 = 0x3BC, LPT1 = 0x378, LPT2 = 0x278;

struct reply {
    uint8_t r1, r2, r3, r4;
};

class SimBoard : public ::testing::Test {
  protected:
    std::string dir, path;
    sim_board_ptr board; // the board open now, kept after its close to be looked at
    port_handle io = absent_port;
    bool open = false;
    uint16_t base = LPT1;
    int32_t hold = 0; // extra reads that hold each SCK level of an exchange

    void SetUp() override {
        char name[] = "/tmp/sim_board_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        path = dir + "/board";
    }

    void TearDown() override {
        close_board();
        std::filesystem::remove_all(dir);
    }

    void write_file(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    static std::string read_file(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Opens the board kept in file as the board of the test (the one before
    // closed), a new one made of fresh_part; the test fails at once if it
    // does not open.
    void open_file(const std::string& file, const char* fresh_part = nullptr) {
        close_board();
        std::string error;
        board = sim_board_open(file.c_str(), fresh_part, &error);
        ASSERT_NE(board, nullptr) << error;
        io = sim_board_port(*board);
        open = true;
    }

    // Writes the board file and opens it.
    void open_board(const std::string& text) {
        write_file(path, text);
        ASSERT_NO_FATAL_FAILURE(open_file(path));
    }

    // The message of an open that must fail.
    std::string open_error(const std::string& text) {
        write_file(path, text);
        return open_error_of(path);
    }

    static std::string open_error_of(const std::string& file) {
        std::string error;
        EXPECT_EQ(sim_board_open(file.c_str(), nullptr, &error), nullptr);
        return error;
    }

    int close_board(std::string* message = nullptr) {
        if (!open)
            return 1;
        std::string error;
        bool ok = port_close(io, &error);
        open = false;
        if (message)
            *message = error;
        return ok ? 1 : 0;
    }

    // A board whose chip listens at once and takes SCK at any speed, already
    // in programming mode.
    void ready(const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(open_board("reset-ticks 0\nsck-min-ticks 0\n" + text));
        ASSERT_EQ(send(0xAC, 0x53, 0, 0).r3, 0x53);
    }

    uint8_t status() { return io.in(base + 1); }
    void wait(int32_t ticks) { io.in_repeat(base + 2, ticks); }

    // RESET stays low: the chip is held in reset, as serial programming needs.
    uint8_t exchange(uint8_t byte) {
        uint8_t received = 0;
        for (int bit = 7; bit >= 0; --bit) {
            uint8_t v = (byte >> bit) & 1 ? 0x04 : 0x00;
            io.out(base, v);
            wait(hold);
            io.out(base, v | 0x02);
            received = static_cast<uint8_t>(received << 1 | ((status() & 0x10) ? 1 : 0));
            wait(hold);
            io.out(base, v);
        }
        return received;
    }

    reply send(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        reply r;
        r.r1 = exchange(a);
        r.r2 = exchange(b);
        r.r3 = exchange(c);
        r.r4 = exchange(d);
        return r;
    }

    void sck_pulse() {
        io.out(base, 0x02);
        io.out(base, 0x00);
    }

    void reset_pulse() {
        io.out(base, 0x01);
        io.out(base, 0x00);
    }

    uint8_t read_flash(uint16_t word, bool high) {
        return send(high ? 0x28 : 0x20, word >> 8, word & 0xFF, 0).r4;
    }
    void write_flash(uint16_t word, bool high, uint8_t data) {
        send(high ? 0x48 : 0x40, word >> 8, word & 0xFF, data);
    }
    uint8_t read_eeprom(uint16_t addr) { return send(0xA0, addr >> 8, addr & 0xFF, 0).r4; }
    void write_eeprom(uint16_t addr, uint8_t data) { send(0xC0, addr >> 8, addr & 0xFF, data); }
    uint8_t device_code(uint8_t index) { return send(0x30, 0, index, 0).r4; }
};
