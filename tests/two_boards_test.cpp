// SPDX-License-Identifier: GPL-3.0-or-later
// Two simulated boards open in one process, each driven by a session of its
// own: every instruction of the one goes between two of the other's, and
// each board still keeps its own chip, cells and file.
#include "parisp.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The sessions' own messages go nowhere.
const message_channel quiet = {.target = nullptr,
                               .write = [](void*, message_stream, const char*, size_t) {},
                               .flush = [](void*, message_stream) {}};

constexpr uint32_t PAGES = 2; // of 32 words, on both parts

// One board, the session that drives it, and the image it is given: word a
// is seed + 3a.
struct driven_board {
    const char* part;
    uint16_t seed;
    std::string path;
    sim_board_ptr board = nullptr;
    std::unique_ptr<isp_session> session = std::make_unique<isp_session>();

    uint16_t word(uint32_t a) const { return static_cast<uint16_t>(seed + 3 * a); }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string flash_record(uint32_t address, uint16_t word) {
    char line[32];
    snprintf(line, sizeof line, "\nflash %06x:%04x\n", address, word);
    return line;
}

TEST(TwoBoards, EachKeepsItsOwnChipCellsAndFile) {
    char name[] = "/tmp/parisp-two-boards-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    driven_board boards[] = {{"atmega8", 0x1200, dir + "/a.sim"},
                             {"atmega88", 0x3400, dir + "/b.sim"}};
    for (driven_board& d : boards) {
        std::string error;
        d.board = sim_board_open(d.path.c_str(), d.part, &error);
        ASSERT_NE(d.board, nullptr) << error;
        isp_session& s = *d.session;
        s.io = sim_board_port(*d.board);
        s.part = find_part(d.part);
        s.channel = quiet;
        ASSERT_EQ(enable_programming(s), 1) << d.part;
        const uint32_t words = PAGES * s.part->page_words;
        for (uint32_t a = 0; a < words; a++) {
            s.image.cells[a] = d.word(a);
            s.image.given[a] = 1;
        }
        s.image.lo = 0;
        s.image.hi = words - 1;
    }

    // Each byte loaded into one page buffer comes between two loaded into
    // the other; then each board writes its page.
    for (uint32_t page = 0; page < PAGES; page++) {
        const uint32_t first = page * 32;
        for (uint32_t i = 0; i < 32; i++) {
            for (driven_board& d : boards) {
                send_command(*d.session, 0x40, 0x00, static_cast<int>(i), d.word(first + i) & 0xFF);
                send_command(*d.session, 0x48, 0x00, static_cast<int>(i), d.word(first + i) >> 8);
            }
        }
        for (driven_board& d : boards) {
            send_command(*d.session, 0x4C, static_cast<int>(first >> 8),
                         static_cast<int>(first & 0xFF), 0x00);
            wait_for_write(*d.session, d.session->part->flash_write_us);
        }
    }

    for (driven_board& d : boards) {
        SCOPED_TRACE(d.part);
        EXPECT_EQ(verify_image(*d.session, FLASH_MEM, &d.session->image), 1);
        EXPECT_STREQ(sim_board_part(*d.board), d.part);
        std::string error;
        EXPECT_TRUE(port_close(d.session->io, &error)) << error;
    }
    for (const driven_board& d : boards) {
        SCOPED_TRACE(d.part);
        const driven_board& other = &d == &boards[0] ? boards[1] : boards[0];
        std::string text = read_file(d.path);
        EXPECT_NE(text.find(std::string("\npart ") + d.part + "\n"), std::string::npos) << text;
        for (uint32_t a = 0; a < PAGES * 32; a++) {
            ASSERT_NE(text.find(flash_record(a, d.word(a))), std::string::npos) << a << text;
            ASSERT_EQ(text.find(flash_record(a, other.word(a))), std::string::npos) << a << text;
        }
        EXPECT_EQ(text.find(flash_record(PAGES * 32, d.word(PAGES * 32))), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
