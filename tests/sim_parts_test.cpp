// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board as each part it can carry: sizes, codes and address
// decoding, the times each write keeps it busy, the page buffer, fuses and
// lock bits, the fuses that shut the serial interface out, an erase cut short,
// and the part's settings in the board file.
#include "sim_board_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The parts as their data sheets and headers give them; times in ticks
// (1 us). The classic parts keep the board's figures of before.
struct part_case {
    const char* name;
    uint8_t codes[3];
    int words, eeprom, page; // page words; 0: byte-mode flash
    int32_t flash_ticks, eeprom_ticks, erase_ticks, fuse_ticks;
    bool polls;
    int fuse_bytes;
    uint8_t factory[3];
    uint8_t ext_mask; // the bits the extended fuse byte has
    bool boot_lock;   // the lock byte has boot lock bits
};

// name, codes, words, EEPROM bytes, page words, flash / EEPROM / erase / fuse
// ticks, polls, fuse bytes, factory fuses, extended fuse bits, boot lock bits
// clang-format off
const part_case PARTS[] = {
    {"at90s1200", {0x1E, 0x90, 0x01}, 512, 64, 0, 4000, 8000, 9000, 0, false, 0, {}, 0x00, false},
    {"at90s2313", {0x1E, 0x91, 0x01}, 1024, 128, 0, 4000, 8000, 9000, 0, false, 0, {}, 0x00, false},
    {"at90s2323", {0x1E, 0x91, 0x02}, 1024, 128, 0, 4000, 8000, 9000, 4000, false, 1, {0xDF}, 0x00, false},
    {"at90s2343", {0x1E, 0x91, 0x03}, 1024, 128, 0, 4000, 8000, 9000, 4000, false, 1, {0xDF}, 0x00, false},
    {"at90s4414", {0x1E, 0x92, 0x01}, 2048, 256, 0, 4000, 8000, 9000, 0, false, 0, {}, 0x00, false},
    {"at90s4434", {0x1E, 0x92, 0x02}, 2048, 256, 0, 4000, 8000, 9000, 4000, false, 1, {0xDF}, 0x00, false},
    {"at90s8515", {0x1E, 0x93, 0x01}, 4096, 512, 0, 4000, 8000, 9000, 0, false, 0, {}, 0x00, false},
    {"at90s8535", {0x1E, 0x93, 0x03}, 4096, 512, 0, 4000, 8000, 9000, 4000, false, 1, {0xDF}, 0x00, false},
    {"attiny2313", {0x1E, 0x91, 0x0A}, 1024, 128, 16, 4500, 4000, 9000, 4500, true, 3, {0x64, 0xDF, 0xFF}, 0x01, false},
    {"atmega48", {0x1E, 0x92, 0x05}, 2048, 256, 32, 4500, 3600, 9000, 4500, true, 3, {0x62, 0xDF, 0xFF}, 0x01, false},
    {"atmega8", {0x1E, 0x93, 0x07}, 4096, 512, 32, 4500, 9000, 9000, 4500, false, 2, {0xE1, 0xD9}, 0x00, true},
    {"atmega8515", {0x1E, 0x93, 0x06}, 4096, 512, 32, 4500, 9000, 9000, 4500, false, 2, {0xE1, 0xD9}, 0x00, true},
    {"atmega8535", {0x1E, 0x93, 0x08}, 4096, 512, 32, 4500, 9000, 9000, 4500, false, 2, {0xC1, 0xD9}, 0x00, true},
    {"atmega88", {0x1E, 0x93, 0x0A}, 4096, 512, 32, 4500, 3600, 9000, 4500, true, 3, {0x62, 0xDF, 0xF9}, 0x07, true},
    {"atmega16", {0x1E, 0x94, 0x03}, 8192, 512, 64, 4500, 9000, 9000, 4500, true, 2, {0xE1, 0x99}, 0x00, true},
    {"atmega168", {0x1E, 0x94, 0x06}, 8192, 512, 64, 4500, 3600, 9000, 4500, true, 3, {0x62, 0xDF, 0xF9}, 0x07, true},
    {"atmega32", {0x1E, 0x95, 0x02}, 16384, 1024, 64, 4500, 9000, 9000, 4500, false, 2, {0xE1, 0x99}, 0x00, true},
    {"atmega328p", {0x1E, 0x95, 0x0F}, 16384, 1024, 64, 4500, 3600, 9000, 4500, true, 3, {0x62, 0xD9, 0xFF}, 0x07, true},
};
// clang-format on

const part_case& part(const std::string& name) {
    for (const part_case& p : PARTS)
        if (name == p.name)
            return p;
    ADD_FAILURE() << "no part " << name;
    return PARTS[0];
}

std::string hex_record(const char* format, int address, int value) {
    char text[32];
    snprintf(text, sizeof text, format, address, value);
    return text;
}

class SimPart : public SimBoard {
  protected:
    void ready_part(const part_case& p, const std::string& more = "") {
        ready(std::string("part ") + p.name + "\n" + more);
    }
    void load_page(uint16_t word, bool high, uint8_t data) {
        send(high ? 0x48 : 0x40, 0x00, word & 0xFF, data);
    }
    void write_page(uint16_t word) { send(0x4C, word >> 8, word & 0xFF, 0x00); }
    // Poll RDY/BSY with 0x5A in the third byte: 1 busy, 0 ready; 0x5A (the
    // echo) from a part that does not poll.
    uint8_t poll() { return send(0xF0, 0x00, 0x5A, 0x00).r4; }
    void erase() { send(0xAC, 0x80, 0x00, 0x00); }
    // Programs a flash word the part's way and waits for it.
    void program_word(const part_case& p, uint16_t word, uint16_t value) {
        if (p.page == 0) {
            write_flash(word, false, value & 0xFF);
            wait(p.flash_ticks);
            write_flash(word, true, value >> 8);
        } else {
            load_page(word, false, value & 0xFF);
            load_page(word, true, value >> 8);
            write_page(word);
        }
        wait(p.flash_ticks);
    }
    uint8_t read_fuse(uint8_t op, uint8_t b1) { return send(op, b1, 0x3C, 0x00).r4; }
    void wait_until(uint64_t tick) {
        uint64_t now = sim_board_clock(*board);
        if (tick > now)
            wait(static_cast<int32_t>(tick - now));
    }
};

TEST_F(SimPart, EachPartHasItsCodesAndSizesAndDecodesOnlyItsAddressBits) {
    for (const part_case& p : PARTS) {
        SCOPED_TRACE(p.name);
        ASSERT_NO_FATAL_FAILURE(ready_part(p, "flash 000000:abcd\neeprom 0000:5a\n"));
        EXPECT_STREQ(sim_board_part(*board), p.name);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(device_code(static_cast<uint8_t>(i)), p.codes[i]) << "code " << i;

        uint16_t top = static_cast<uint16_t>(p.words - 1);
        program_word(p, top, 0x1234);
        EXPECT_EQ(read_flash(top, false), 0x34);
        EXPECT_EQ(read_flash(top, true), 0x12);
        EXPECT_EQ(sim_board_flash(*board, top), 0x1234);
        EXPECT_EQ(sim_board_flash(*board, static_cast<uint16_t>(p.words)), 0xFFFF)
            << "beyond the part";
        // One word past the top: the chip has no such address bit, and takes word 0.
        EXPECT_EQ(read_flash(static_cast<uint16_t>(p.words), false), 0xCD);
        program_word(p, static_cast<uint16_t>(p.words), 0x00FF);
        EXPECT_EQ(sim_board_flash(*board, 0), 0x00CD);

        uint16_t etop = static_cast<uint16_t>(p.eeprom - 1);
        write_eeprom(etop, 0x77);
        wait(p.eeprom_ticks);
        EXPECT_EQ(read_eeprom(etop), 0x77);
        EXPECT_EQ(sim_board_eeprom(*board, etop), 0x77);
        EXPECT_EQ(read_eeprom(static_cast<uint16_t>(p.eeprom)), 0x5A);
        write_eeprom(static_cast<uint16_t>(p.eeprom), 0x11);
        wait(p.eeprom_ticks);
        EXPECT_EQ(sim_board_eeprom(*board, 0), 0x11);
        close_board();
    }
}

// A board file's flash and EEPROM records end at the part's last address:
// the first address past it is refused at its own line, not at a later line
// beyond it too, whether the part comes before the records or after them.
TEST_F(SimPart, RecordsPastThePartsMemoriesAreRefusedAtTheFirstSuchLine) {
    for (const part_case& p : PARTS) {
        SCOPED_TRACE(p.name);
        const std::string part_line = std::string("part ") + p.name + "\n";
        const std::string last = hex_record("flash %06x:1234\n", p.words - 1, 0) +
                                 hex_record("eeprom %04x:56\n", p.eeprom - 1, 0);
        ASSERT_NO_FATAL_FAILURE(ready_part(p, last));
        EXPECT_EQ(read_flash(static_cast<uint16_t>(p.words - 1), true), 0x12);
        EXPECT_EQ(read_eeprom(static_cast<uint16_t>(p.eeprom - 1)), 0x56);
        close_board();

        const std::string flash_past = hex_record("flash %06x:5678\n", p.words, 0) +
                                       hex_record("flash %06x:9abc\n", p.words + 1, 0);
        const std::string eeprom_past = hex_record("eeprom %04x:9a\n", p.eeprom, 0) +
                                        hex_record("eeprom %04x:bc\n", p.eeprom + 1, 0);
        // The first line past the memory: line 4 after the part and the
        // last records, line 3 before them.
        auto fault = [&](int line, const char* memory, int address) {
            return path + " line " + std::to_string(line) + ": " + memory + " address 0x" +
                   hex_record("%x", address, 0) + " out of range";
        };
        EXPECT_EQ(open_error(part_line + last + flash_past), fault(4, "flash", p.words));
        EXPECT_EQ(open_error(last + flash_past + part_line), fault(3, "flash", p.words));
        EXPECT_EQ(open_error(part_line + last + eeprom_past), fault(4, "eeprom", p.eeprom));
        EXPECT_EQ(open_error(last + eeprom_past + part_line), fault(3, "eeprom", p.eeprom));
    }
}

// A write keeps the chip busy for the part's time: the cell (classic flash:
// the byte, 0x7F; page mode: the whole page, 0xFF; EEPROM: the byte, 0xFF)
// reads busy, Poll RDY/BSY says so where the part has it, and every
// instruction but a read is ignored until the time has passed.
TEST_F(SimPart, EachPartStaysBusyForItsOwnTimes) {
    constexpr uint64_t MARGIN = 300; // more than two instructions of 128 ticks
    for (const part_case& p : PARTS) {
        SCOPED_TRACE(p.name);
        int last_in_page = p.page == 0 ? 1 : p.page - 1;
        ASSERT_NO_FATAL_FAILURE(
            ready_part(p, hex_record("flash %06x:%04x\n", last_in_page, 0x1234) +
                              hex_record("flash %06x:%04x\n", p.page == 0 ? 2 : p.page, 0x5678)));
        if (p.page == 0) {
            write_flash(0, false, 0x00);
        } else {
            load_page(0, false, 0x00);
            write_page(0);
        }
        uint64_t start = sim_board_clock(*board);
        uint8_t busy = p.page == 0 ? 0x7F : 0xFF;
        EXPECT_EQ(read_flash(0, false), busy);
        EXPECT_EQ(read_flash(static_cast<uint16_t>(last_in_page), true), p.page == 0 ? 0x12 : 0xFF);
        EXPECT_EQ(read_flash(static_cast<uint16_t>(p.page == 0 ? 2 : p.page), true), 0x56)
            << "another page, or another byte";
        EXPECT_EQ(poll(), p.polls ? 0x01 : 0x5A);
        wait_until(start + p.flash_ticks - MARGIN);
        EXPECT_EQ(read_flash(0, false), busy);
        wait_until(start + p.flash_ticks);
        EXPECT_EQ(read_flash(0, false), 0x00);
        EXPECT_EQ(poll(), p.polls ? 0x00 : 0x5A);

        write_eeprom(1, 0x00);
        start = sim_board_clock(*board);
        EXPECT_EQ(read_eeprom(1), 0xFF);
        EXPECT_EQ(poll(), p.polls ? 0x01 : 0x5A);
        wait_until(start + p.eeprom_ticks - MARGIN);
        EXPECT_EQ(read_eeprom(1), 0xFF);
        wait_until(start + p.eeprom_ticks);
        EXPECT_EQ(read_eeprom(1), 0x00);

        if (p.fuse_bytes > 0) {
            // The factory value written again: only the time shows.
            if (p.page == 0)
                send(0xAC, 0xBF, 0x00, 0x00);
            else
                send(0xAC, 0xA0, 0x00, p.factory[0]);
            start = sim_board_clock(*board);
            EXPECT_EQ(poll(), p.polls ? 0x01 : 0x5A);
            wait_until(start + p.fuse_ticks - MARGIN);
            write_eeprom(3, 0x00); // ignored (and spoils the write of the same value)
            wait_until(start + p.fuse_ticks);
            write_eeprom(4, 0x00);
            EXPECT_EQ(sim_board_eeprom(*board, 3), 0xFF);
            EXPECT_EQ(sim_board_eeprom(*board, 4), 0x00);
            wait(p.eeprom_ticks);
        }

        erase();
        start = sim_board_clock(*board);
        EXPECT_EQ(poll(), p.polls ? 0x01 : 0x5A);
        wait_until(start + p.erase_ticks - MARGIN);
        EXPECT_EQ(sim_board_flash(*board, 0), 0xFF00) << "not yet erased";
        wait_until(start + p.erase_ticks);
        EXPECT_EQ(sim_board_flash(*board, 0), 0xFFFF);
        EXPECT_EQ(sim_board_eeprom(*board, 1), 0xFF);
        close_board();
    }
}

TEST_F(SimPart, PageBufferTakesTheWordsLoadedAndEmptiesWithEachWrite) {
    for (const char* name : {"attiny2313", "atmega8", "atmega328p"}) {
        const part_case& p = part(name);
        SCOPED_TRACE(p.name);
        uint16_t page = static_cast<uint16_t>(p.page);
        uint16_t first = static_cast<uint16_t>(2 * page); // the third page
        ASSERT_NO_FATAL_FAILURE(
            ready_part(p, hex_record("flash %06x:%04x\n", first, 0x1234) +
                              hex_record("flash %06x:%04x\n", first + 3, 0x0F0F) +
                              hex_record("flash %06x:%04x\n", first + page, 0x5678)));
        load_page(3, false, 0xF0);
        load_page(3, true, 0xFF);
        load_page(static_cast<uint16_t>(page + 5), false, 0x7E); // only the in-page bits count
        load_page(static_cast<uint16_t>(page + 5), true, 0x00);
        write_page(static_cast<uint16_t>(first + page - 1)); // any word of the page names it
        EXPECT_EQ(sim_board_page_writes(*board), 1u);
        wait(p.flash_ticks);
        EXPECT_EQ(sim_board_flash(*board, first), 0x1234) << "not loaded: left alone";
        EXPECT_EQ(sim_board_flash(*board, first + 3), 0x0F00) << "bits only fall";
        EXPECT_EQ(sim_board_flash(*board, first + 5), 0x007E);
        EXPECT_EQ(sim_board_flash(*board, first + page), 0x5678) << "the next page";
        EXPECT_EQ(sim_board_flash(*board, 5), 0xFFFF) << "the first page";

        write_page(static_cast<uint16_t>(first + page)); // the last write emptied the buffer
        wait(p.flash_ticks);
        EXPECT_EQ(sim_board_page_writes(*board), 2u);
        EXPECT_EQ(sim_board_flash(*board, first + page), 0x5678);
        EXPECT_EQ(sim_board_flash(*board, first + page + 3), 0xFFFF);
        EXPECT_EQ(sim_board_flash(*board, first + page + 5), 0xFFFF);
        close_board();

        ASSERT_NO_FATAL_FAILURE(ready_part(p, "lock 1\n"));
        load_page(0, false, 0x00);
        write_page(0);
        EXPECT_EQ(sim_board_page_writes(*board), 0u);
        EXPECT_EQ(poll(), p.polls ? 0x00 : 0x5A);
        EXPECT_EQ(sim_board_flash(*board, 0), 0xFFFF) << "write protected";
        close_board();
    }
}

// The data sheets ask for a word's low byte before its high byte: a high
// byte loaded without its low byte since the last page write leaves the
// word undefined, which the board stores as 0000 and notes in its trace.
TEST_F(SimPart, AHighByteLoadedAloneLeavesItsWordUndefined) {
    struct {
        const char* what;
        const char* steps; // l / h: load word 2's low / high byte, w: write the page and wait
        uint16_t cell;     // word 2 of the page at 0x40
        uint64_t lone;
    } cases[] = {
        {"low, then high", "lhw", 0x1234, 0},
        {"high alone", "hw", 0x0000, 1},
        {"high before low", "hlw", 0x0000, 1},
        {"each byte a page write of its own", "lwhw", 0x0000, 1},
        {"high twice after low", "lhhw", 0x1234, 0},
        {"high alone twice", "hhw", 0x0000, 2},
    };
    for (const char* name : {"attiny2313", "atmega8"}) {
        const part_case& p = part(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            std::filesystem::remove(dir + "/t.txt"); // the board appends to its trace
            ASSERT_NO_FATAL_FAILURE(ready_part(p, "trace t.txt\nflash 000041:abcd\n"));
            for (const char* step = c.steps; *step; ++step) {
                if (*step == 'l')
                    load_page(2, false, 0x34);
                else if (*step == 'h')
                    load_page(2, true, 0x12);
                else {
                    write_page(0x40);
                    wait(p.flash_ticks);
                }
            }
            EXPECT_EQ(sim_board_flash(*board, 0x42), c.cell);
            EXPECT_EQ(sim_board_flash(*board, 0x41), 0xABCD) << "the words beside it as they were";
            EXPECT_EQ(sim_board_lone_high_bytes(*board), c.lone);
            ASSERT_EQ(close_board(), 1);
            std::string trace = read_file(dir + "/t.txt");
            for (uint64_t n = 1; n <= 2; n++)
                EXPECT_EQ(trace.find("\n# lone high byte: page word 2 stored as 0000 (" +
                                     std::to_string(n) + " so far)\n") != std::string::npos,
                          n <= c.lone)
                    << trace.substr(0, 2000);
        }
    }
}

// An instruction other than a read or Poll RDY/BSY while a page, EEPROM,
// fuse or lock write or an erase runs spoils it: its cells keep what they
// held, the trace says so, and the chip stays busy for the write's time. A
// classic part's flash byte still takes; an instruction once the time is
// over spoils nothing.
TEST_F(SimPart, AnInstructionDuringAWriteSpoilsIt) {
    using op = std::array<uint8_t, 4>;
    const std::vector<op> page_write = {{0x40, 0, 0, 0x00}, {0x48, 0, 0, 0x00}, {0x4C, 0, 0x20, 0}};
    const op load = {0x40, 0, 1, 0x00};
    struct {
        const char* what;
        const char* part;
        const char* settings;
        std::vector<op> write; // started by its last instruction
        int32_t first_wait;    // ticks before the instructions during it
        std::vector<op> during;
        uint16_t flash; // word 0x20 after it all
        uint8_t eeprom; // byte 5
        int lock, fuse_low;
        const char* note; // the trace's note, "" none
    } cases[] = {
        {"a page write, a load during it",
         "atmega8",
         "",
         page_write,
         0,
         {load},
         0x1234,
         0x5A,
         0,
         0xE1,
         "spoiled: page write by 40 00 01 00, its cells kept (1 so far)"},
        {"a page write, reads and polls during it",
         "atmega88",
         "",
         page_write,
         0,
         {{0x20, 0, 0x20, 0},
          {0xF0, 0, 0, 0},
          {0xA0, 0, 5, 0},
          {0x30, 0, 1, 0},
          {0x38, 0, 0, 0},
          {0x50, 0, 0, 0},
          {0x58, 0, 0, 0},
          {0x28, 0, 0x20, 0}},
         0x0000,
         0x5A,
         0,
         0x62,
         ""},
        {"a page write, a load after its time",
         "atmega8",
         "",
         page_write,
         4500,
         {load},
         0x0000,
         0x5A,
         0,
         0xE1,
         ""},
        {"an EEPROM write, another during it",
         "atmega8",
         "",
         {{0xC0, 0, 5, 0x00}},
         0,
         {{0xC0, 0, 6, 0x11}},
         0x1234,
         0x5A,
         0,
         0xE1,
         "spoiled: EEPROM write by c0 00 06 11, its cells kept (1 so far)"},
        {"an EEPROM write of a classic part, a flash byte during it",
         "at90s8515",
         "",
         {{0xC0, 0, 5, 0x00}},
         0,
         {{0x40, 0, 0x21, 0x00}},
         0x1234,
         0x5A,
         0,
         -1,
         "spoiled: EEPROM write by 40 00 21 00, its cells kept (1 so far)"},
        {"an EEPROM write of a classic part, Read Calibration Byte during it",
         "at90s8515",
         "",
         {{0xC0, 0, 5, 0x00}},
         0,
         {{0x38, 0, 0, 0}},
         0x1234,
         0x5A,
         0,
         -1,
         "spoiled: EEPROM write by 38 00 00 00, its cells kept (1 so far)"},
        {"an erase, a load during it",
         "atmega8",
         "lock 1\n",
         {{0xAC, 0x80, 0, 0}},
         0,
         {load},
         0x1234,
         0x5A,
         1,
         0xE1,
         "spoiled: erase by 40 00 01 00, its cells kept (1 so far)"},
        {"an erase, loads late in it",
         "atmega88",
         "lock 1\n",
         {{0xAC, 0x80, 0, 0}},
         8800,
         {load, load},
         0x1234,
         0x5A,
         1,
         0x62,
         "spoiled: erase by 40 00 01 00, its cells kept (1 so far)"},
        {"an erase, a load after its time",
         "atmega88",
         "lock 1\n",
         {{0xAC, 0x80, 0, 0}},
         9000,
         {load},
         0xFFFF,
         0xFF,
         0,
         0x62,
         ""},
        {"a fuse write, an EEPROM write during it",
         "atmega88",
         "",
         {{0xAC, 0xA0, 0, 0xE2}},
         0,
         {{0xC0, 0, 5, 0x00}},
         0x1234,
         0x5A,
         0,
         0x62,
         "spoiled: fuse or lock write by c0 00 05 00, its cells kept (1 so far)"},
        {"a lock write, a load during it",
         "atmega8",
         "",
         {{0xAC, 0xE0, 0, 0xFC}},
         0,
         {load},
         0x1234,
         0x5A,
         0,
         0xE1,
         "spoiled: fuse or lock write by 40 00 01 00, its cells kept (1 so far)"},
        {"a classic flash byte, another write during it",
         "at90s8515",
         "",
         {{0x40, 0, 0x20, 0x00}},
         0,
         {{0x48, 0, 0x20, 0x00}},
         0x1200,
         0x5A,
         0,
         -1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir + "/t.txt"); // the board appends to its trace
        ASSERT_NO_FATAL_FAILURE(
            ready_part(part(c.part), std::string("trace t.txt\n") + c.settings +
                                         "flash 000020:1234\neeprom 0005:5a\n"));
        for (const op& o : c.write)
            send(o[0], o[1], o[2], o[3]);
        wait(c.first_wait);
        for (const op& o : c.during)
            send(o[0], o[1], o[2], o[3]);
        wait(20000);
        EXPECT_EQ(sim_board_flash(*board, 0x20), c.flash);
        EXPECT_EQ(sim_board_eeprom(*board, 5), c.eeprom);
        EXPECT_EQ(sim_board_lock(*board), c.lock);
        EXPECT_EQ(sim_board_fuse(*board, 0), c.fuse_low);
        EXPECT_EQ(sim_board_spoiled_writes(*board), c.note[0] ? 1u : 0u);
        ASSERT_EQ(close_board(), 1);
        std::string trace = read_file(dir + "/t.txt");
        ASSERT_NE(trace, "");
        size_t first = trace.find("\n# ");
        if (c.note[0]) {
            EXPECT_EQ(trace.find(std::string("\n# ") + c.note + "\n"), first) << trace;
            EXPECT_EQ(trace.find("\n# ", first + 1), std::string::npos) << "noted once";
        } else {
            EXPECT_EQ(first, std::string::npos) << trace;
        }
    }
}

// Flash above 64K words: Load Extended Address Byte gives the address bits
// above the 16 of the read and write instructions, and stays until the next;
// a part of 64K words or less has no such bits and reads the same word.
TEST_F(SimPart, LoadExtendedAddressPicksTheBlockOfALargeFlash) {
    const std::string cells = "flash 00ffff:1234\nflash 010000:5678\nflash 01ffff:abcd\n"
                              "flash 000000:0f0f\n";
    ASSERT_NO_FATAL_FAILURE(ready("part atmega2560\n" + cells));
    EXPECT_EQ(read_flash(0xFFFF, true), 0x12) << "block 0 before any extended address";
    send(0x4D, 0x00, 0x01, 0x00);
    EXPECT_EQ(read_flash(0xFFFF, true), 0xAB);
    EXPECT_EQ(read_flash(0xFFFF, false), 0xCD);
    EXPECT_EQ(read_flash(0x0000, false), 0x78) << "the block stays until the next";
    load_page(0, false, 0x11);
    load_page(0, true, 0x22);
    write_page(0x0080);
    wait(4500);
    EXPECT_EQ(sim_board_flash(*board, 0x10080), 0x2211);
    EXPECT_EQ(sim_board_flash(*board, 0x00080), 0xFFFF);
    send(0x4D, 0x00, 0x00, 0x00);
    EXPECT_EQ(read_flash(0x0000, false), 0x0F);
    close_board();

    ASSERT_NO_FATAL_FAILURE(ready("part atmega1284p\nflash 000000:0f0f\n"));
    send(0x4D, 0x00, 0x01, 0x00);
    EXPECT_EQ(read_flash(0x0000, false), 0x0F) << "no address bits above 16";
    close_board();
}

// The classic parts without fuses answer neither fuse nor lock reads; the
// four classic parts with a fuse byte read it with their lock bits (LB1 bit
// 7, LB2 bit 6); the page-mode parts have fuse bytes and a lock byte of their
// own, fuses that lock bit 1 freezes, and device codes that a lock leaves
// readable.
TEST_F(SimPart, FusesAndLockBitsAsEachFamilyHasThem) {
    for (const part_case& p : PARTS) {
        SCOPED_TRACE(p.name);
        ASSERT_NO_FATAL_FAILURE(ready_part(p));
        if (p.fuse_bytes == 0) {
            EXPECT_EQ(read_fuse(0x58, 0x00), 0x3C) << "the echo";
            EXPECT_EQ(read_fuse(0x50, 0x00), 0x3C);
            send(0xAC, 0xA0, 0x00, 0x00);
            EXPECT_EQ(sim_board_fuse(*board, 0), -1);
        } else if (p.page == 0) {
            EXPECT_EQ(read_fuse(0x58, 0x00), 0xDF);
            EXPECT_EQ(sim_board_fuse(*board, 0), 0xDF);
            send(0xAC, 0xBE, 0x00, 0x00); // FSTRT / RCEN programmed
            wait(p.fuse_ticks);
            EXPECT_EQ(read_fuse(0x58, 0x00), 0xDE);
            send(0xAC, 0xFD, 0x00, 0x00);
            EXPECT_EQ(read_fuse(0x58, 0x77), 0x5E) << "lock bit 1";
            send(0xAC, 0xF9, 0x00, 0x00);
            EXPECT_EQ(read_fuse(0x58, 0x00), 0x1E) << "lock bits 1 and 2";
            EXPECT_EQ(device_code(0), 0xFF);
            EXPECT_EQ(sim_board_lock_byte(*board), -1);
        } else {
            const uint8_t absent = 0x3C; // the echo: no such byte
            EXPECT_EQ(read_fuse(0x50, 0x00), p.factory[0]);
            EXPECT_EQ(read_fuse(0x58, 0x08), p.factory[1]);
            EXPECT_EQ(read_fuse(0x50, 0x08), p.fuse_bytes == 3 ? p.factory[2] : absent);
            EXPECT_EQ(read_fuse(0x58, 0x00), 0xFF) << "the lock byte";
            send(0xAC, 0xA0, 0x00, 0x3F);
            wait(p.fuse_ticks);
            send(0xAC, 0xA4, 0x00, 0x00);
            write_eeprom(5, 0x00); // taken only if that was no fuse write, which it spoils
            EXPECT_EQ(sim_board_eeprom(*board, 5), p.fuse_bytes == 3 ? 0xFF : 0x00);
            wait(std::max(p.fuse_ticks, p.eeprom_ticks));
            EXPECT_EQ(read_fuse(0x50, 0x08), p.fuse_bytes == 3 ? p.factory[2] : absent);
            send(0xAC, 0xA4, 0x00, 0x00);
            wait(p.fuse_ticks);
            EXPECT_EQ(read_fuse(0x50, 0x00), 0x3F);
            EXPECT_EQ(sim_board_fuse(*board, 0), 0x3F);
            // Bits the extended byte lacks read 1.
            EXPECT_EQ(read_fuse(0x50, 0x08),
                      p.fuse_bytes < 3 ? absent : static_cast<uint8_t>(~p.ext_mask));

            send(0xAC, 0xE0, 0x00, 0xFE); // LB1
            wait(p.fuse_ticks);
            EXPECT_EQ(read_fuse(0x58, 0x00), 0xFE);
            EXPECT_EQ(sim_board_lock(*board), 1);
            send(0xAC, 0xA0, 0x00, 0x00); // frozen by lock bit 1
            wait(p.fuse_ticks);
            EXPECT_EQ(read_fuse(0x50, 0x00), 0x3F);
            bool boot_lock = p.boot_lock;
            send(0xAC, 0xE0, 0x00, 0xE3); // boot lock bits 2 to 4; LB1 left as it is
            wait(p.fuse_ticks);
            EXPECT_EQ(read_fuse(0x58, 0x00), boot_lock ? 0xE2 : 0xFE);
            EXPECT_EQ(sim_board_lock_byte(*board), boot_lock ? 0xE2 : 0xFE);
            send(0xAC, 0xE0, 0x00, 0xFF); // lock bits never rise again but by an erase
            wait(p.fuse_ticks);
            send(0xAC, 0xE0, 0x00, 0xFD); // LB2 too
            wait(p.fuse_ticks);
            EXPECT_EQ(sim_board_lock(*board), 2);
            EXPECT_EQ(read_fuse(0x58, 0x00), boot_lock ? 0xE0 : 0xFC);
            EXPECT_EQ(device_code(1), p.codes[1]) << "readable when locked";
            EXPECT_EQ(read_flash(0, false), 0xFF);
        }
        erase();
        wait(p.erase_ticks);
        EXPECT_EQ(sim_board_lock(*board), 0);
        if (p.fuse_bytes > 0 && p.page > 0) {
            EXPECT_EQ(read_fuse(0x58, 0x00), 0xFF) << "the erase clears every lock bit";
            EXPECT_EQ(read_fuse(0x50, 0x00), 0x3F) << "and leaves the fuses";
        }
        close_board();
    }
}

// Read Calibration Byte (38 00 b 00) gives byte b of the part's oscillator
// calibration: the board's calibration setting, else 5a for the first and
// one more for each next. The chip decodes only the bits of b that its
// bytes need, and a lock leaves them readable. The AT90S parts have none
// and answer as to any instruction they do not know: the echo of the third
// byte.
TEST_F(SimPart, ReadCalibrationByteGivesThePartsBytes) {
    struct {
        const char* part;
        const char* settings;
        std::vector<uint8_t> bytes; // b = 0, 1, ...; empty: none
    } cases[] = {
        {"atmega8", "", {0x5A, 0x5B, 0x5C, 0x5D}},
        {"atmega8", "calibration a0 B1 0xc2 d3\n", {0xA0, 0xB1, 0xC2, 0xD3}},
        {"attiny2313", "", {0x5A, 0x5B}},
        {"attiny2313", "calibration 61 52\n", {0x61, 0x52}},
        {"atmega328p", "calibration 9c\n", {0x9C}},
        {"atmega48", "", {0x5A}},
        {"at90s8515", "", {}},
        {"at90s2323", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.settings);
        ASSERT_NO_FATAL_FAILURE(ready_part(part(c.part), std::string(c.settings) + "lock 2\n"));
        for (uint8_t b = 0; b < 8; ++b) {
            SCOPED_TRACE("b = " + std::to_string(b));
            uint8_t r4 = send(0x38, 0x00, b, 0x00).r4;
            EXPECT_EQ(r4, c.bytes.empty() ? b : c.bytes[b % c.bytes.size()]);
        }
        close_board();
    }
}

TEST_F(SimPart, EesaveKeepsTheEepromThroughAnErase) {
    struct {
        const char* part;
        const char* fuses;
        bool kept;
    } cases[] = {{"atmega8", "fuses e1 d1\n", true},
                 {"atmega8", "", false},
                 {"attiny2313", "fuses 64 9f ff\n", true},
                 {"atmega328p", "fuses 62 d1 ff\n", true},
                 {"atmega328p", "fuses 62 d9 ff\n", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.fuses);
        ASSERT_NO_FATAL_FAILURE(
            ready_part(part(c.part), std::string(c.fuses) + "flash 000001:1234\neeprom 0002:56\n"));
        erase();
        wait(part(c.part).erase_ticks);
        EXPECT_EQ(sim_board_flash(*board, 1), 0xFFFF);
        EXPECT_EQ(sim_board_eeprom(*board, 2), c.kept ? 0x56 : 0xFF);
        close_board();
    }
}

// SPIEN unprogrammed, or RSTDISBL or DWEN programmed, take effect as the chip
// next comes into reset: it no longer answers Programming Enable (which is
// why the program refuses to write such a value).
TEST_F(SimPart, FusesThatShutOutTheSerialInterfaceTakeAtTheNextReset) {
    struct {
        const char* part;
        uint8_t op, value;
        bool answers;
    } cases[] = {
        {"atmega8", 0xA8, 0xF9, false},    // SPIEN unprogrammed
        {"atmega8", 0xA8, 0x59, false},    // RSTDISBL programmed
        {"atmega8515", 0xA8, 0x59, true},  // bit 7 is the compatibility fuse
        {"atmega16", 0xA8, 0x19, true},    // bit 7 is OCDEN
        {"atmega16", 0xA8, 0xB9, false},   // SPIEN
        {"atmega328p", 0xA8, 0x99, false}, // DWEN programmed
        {"atmega48", 0xA8, 0x5F, false},   // RSTDISBL
        {"attiny2313", 0xA8, 0xDE, false}, // RSTDISBL in bit 0
        {"attiny2313", 0xA8, 0x5F, false}, // DWEN in bit 7
        {"attiny2313", 0xA8, 0xDF, true},  // the factory value
        {"atmega88", 0xA0, 0x00, true},    // a low byte never shuts it out
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.value));
        ASSERT_NO_FATAL_FAILURE(ready_part(part(c.part)));
        send(0xAC, c.op, 0x00, c.value);
        wait(part(c.part).fuse_ticks);
        EXPECT_EQ(device_code(0), 0x1E) << "still in programming mode";
        reset_pulse();
        reply r = send(0xAC, 0x53, 0x00, 0x00);
        EXPECT_EQ(r.r3 == 0x53, c.answers);
        EXPECT_EQ(sim_board_in_programming_mode(*board), c.answers ? 1 : 0);
        if (!c.answers) {
            EXPECT_EQ(r.r3, 0xFF) << "MISO left high";
        }
        close_board();
        // The next run's power-up finds it as it was left.
        ASSERT_NO_FATAL_FAILURE(open_board(read_file(path)));
        EXPECT_EQ(send(0xAC, 0x53, 0x00, 0x00).r3 == 0x53, c.answers);
        close_board();
    }
    // A chip whose SPIEN was unprogrammed elsewhere (a classic part's only
    // through its parallel interface).
    ASSERT_NO_FATAL_FAILURE(open_board("reset-ticks 0\npart at90s2323\nfuses ff\n"));
    EXPECT_EQ(send(0xAC, 0x53, 0x00, 0x00).r3, 0xFF);
}

// An erase takes effect once it has run the part's erase time with RESET
// held; RESET released (or the power gone at the end of the run) before then
// leaves every cell, and the lock, as they were. The program waits 20 delay
// units before it releases RESET: 40000 ticks at the default factor, 20 at
// -x1.
TEST_F(SimPart, AnEraseCutShortLeavesTheCellsAsTheyWere) {
    for (const part_case& p : PARTS) {
        SCOPED_TRACE(p.name);
        struct {
            int32_t wait;
            bool erased;
        } cases[] = {
            {20, false}, {p.erase_ticks - 2, false}, {p.erase_ticks - 1, true}, {40000, true}};
        for (auto& c : cases) {
            SCOPED_TRACE("RESET released " + std::to_string(c.wait) + " ticks after");
            ASSERT_NO_FATAL_FAILURE(ready_part(p, "flash 000001:1234\neeprom 0002:56\nlock 1\n"));
            erase();
            wait(c.wait);
            io.out(base, 0x01); // the tick after the erase, and the wait
            EXPECT_EQ(sim_board_flash(*board, 1), c.erased ? 0xFFFF : 0x1234);
            EXPECT_EQ(sim_board_eeprom(*board, 2), c.erased ? 0xFF : 0x56);
            EXPECT_EQ(sim_board_lock(*board), c.erased ? 0 : 1);
            io.out(base, 0x00);
            ASSERT_EQ(send(0xAC, 0x53, 0x00, 0x00).r3, 0x53);
            EXPECT_EQ(read_flash(1, true), c.erased ? 0xFF : 0x12);
            write_eeprom(3, 0x33); // the chip is no longer busy
            EXPECT_EQ(sim_board_eeprom(*board, 3), c.erased ? 0x33 : 0xFF) << "lock 1 still holds";
            close_board();
        }
    }
    // The power goes at the end of the run.
    for (bool waited : {false, true}) {
        SCOPED_TRACE(waited ? "waited" : "not waited");
        ASSERT_NO_FATAL_FAILURE(ready_part(part("atmega8"), "flash 000001:1234\n"));
        erase();
        if (waited)
            wait(9000);
        ASSERT_EQ(close_board(), 1);
        EXPECT_EQ(read_file(path).find("flash 000001:1234") != std::string::npos, !waited);
    }
}

// ------------------------------------------------------------ board file

// Every part names itself, and the settings that follow it only where they
// differ from it: a factory fuse byte as "--", and no fuses line at all
// when every byte is the factory's.
TEST_F(SimPart, PartSettingsAreWrittenBackOnlyWhereTheyDifferFromThePart) {
    const std::string head = "# parisp simulated board (rewritten at the end of every run; "
                             "comments are not kept)\n";
    const std::string lines = "cable lpt1\nwiring parisp\nchip present\nmiso chip\n"
                              "out-of-step 0\nreset-ticks 20000\n";
    const std::string tail = "trace none\nclock 0\n";
    struct {
        std::string text;
        std::string saved; // between the head and the tail
    } cases[] = {
        {"part atmega8\n", "part atmega8\n" + lines + "lock 0\n"},
        {"part ATmega8\nsignature 1e 93 07\nflash-ticks 4500\nfuses e1\nboot-lock ff\n",
         "part atmega8\n" + lines + "lock 0\n"},
        // As a board of another part was written before: the same board.
        // A page-mode chip's factory clock gives its sck-min-ticks; a figure
        // that differs from its clock's is kept.
        {"part atmega8\n" + lines + "sck-min-ticks 0\nlock 0\nboot-lock ff\nfuses e1 d9 --\n",
         "part atmega8\n" + lines + "sck-min-ticks 0\nlock 0\n"},
        {"part atmega8\nsck-min-ticks 3\n", "part atmega8\n" + lines + "lock 0\n"},
        {"part at90s8515\nsck-min-ticks 3\n",
         "part at90s8515\n" + lines + "sck-min-ticks 3\nlock 0\n"},
        {"signature 1e 93 01\nflash-ticks 100\nfuse-ticks 7\nfuses 12 -- --\nboot-lock f3\n"
         "part atmega8\n",
         "part atmega8\n" + lines +
             "flash-ticks 100\nfuse-ticks 7\nsignature 1e 93 01\nlock 0\n"
             "boot-lock f3\nfuses 12 -- --\n"},
        {"part attiny2313\nfuses 60 -- 00\nlock 2\n",
         "part attiny2313\n" + lines + "lock 2\nfuses 60 -- fe\n"},
        {"part atmega88\nfuses 62 df 00\n", "part atmega88\n" + lines + "lock 0\nfuses -- -- f8\n"},
        // The factory calibration given is no line; one byte of another
        // chip writes them all.
        {"part atmega8\ncalibration 5a 5b 5c 5d\n", "part atmega8\n" + lines + "lock 0\n"},
        {"calibration A0 b1 0xc2 d3\npart atmega8\nsignature 1e 93 01\n",
         "part atmega8\n" + lines + "signature 1e 93 01\ncalibration a0 b1 c2 d3\nlock 0\n"},
        {"part attiny13\ncalibration 5a 60\n",
         "part attiny13\n" + lines + "calibration 5a 60\nlock 0\n"},
        {"part atmega328p\nerase-ticks 10500\neeprom-ticks 9000\n",
         "part atmega328p\n" + lines + "eeprom-ticks 9000\nerase-ticks 10500\nlock 0\n"},
        {"part at90s2323\nfuses 00\n", // only SPIEN and FSTRT are there
         "part at90s2323\n" + lines + "lock 0\nfuses de -- --\n"},
        {"part at90s1200\nflash 0001ff:0000\n",
         "part at90s1200\n" + lines + "lock 0\n" + tail + "flash 0001ff:0000\n"},
        {"part at90s8515\n", "part at90s8515\n" + lines + "lock 0\n"},
        {"part atmega32\nbad-cell flash 16383\nflash 003fff:0000\neeprom 03ff:00\n",
         "part atmega32\n" + lines + "lock 0\nbad-cell flash 16383\n" + tail +
             "flash 003fff:0000\neeprom 03ff:00\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NO_FATAL_FAILURE(open_board(c.text));
        ASSERT_EQ(close_board(), 1);
        std::string expected = head + c.saved;
        if (c.saved.find(tail) == std::string::npos)
            expected += tail;
        EXPECT_EQ(read_file(path), expected);
        ASSERT_NO_FATAL_FAILURE(open_board(expected));
        ASSERT_EQ(close_board(), 1);
        EXPECT_EQ(read_file(path), expected) << "not a fixed point";
    }
}

TEST_F(SimPart, SignatureAndTicksGivenOverrideThePart) {
    ASSERT_NO_FATAL_FAILURE(ready("signature 1e 93 01\nflash-ticks 100\npart atmega8\n"));
    EXPECT_EQ(device_code(2), 0x01) << "a chip with other codes than its part";
    load_page(0, false, 0x00);
    write_page(0);
    wait(100);
    EXPECT_EQ(read_flash(0, false), 0x00);
}

// A board file written before there were parts, every setting spelled out,
// loads to the same board: the same run on it, on it with the default part
// named, and on the shorter text it is written back as (the part named, the
// settings equal to the part's left out) reads the same cells and leaves the
// same trace, and each is written back as that shorter text.
TEST_F(SimPart, AnOldBoardFileLoadsTheSameAndIsWrittenBackShorter) {
    const std::string head =
        "# parisp simulated board (rewritten at the end of every run; comments are not kept)\n";
    const std::string old_board =
        head + "cable lpt1\nwiring parisp\nchip present\nmiso chip\nout-of-step 0\n"
               "reset-ticks 0\nflash-ticks 4000\neeprom-ticks 8000\nerase-ticks 9000\n"
               "sck-min-ticks 0\nsignature 1e 93 01\nlock 0\nbad-cell eeprom 7\n"
               "trace t.log\nclock %d\nflash 000fff:0102\neeprom 01ff:ab\n";
    const std::string new_board =
        head + "part at90s8515\ncable lpt1\nwiring parisp\nchip present\nmiso chip\n"
               "out-of-step 0\nreset-ticks 0\nlock 0\nbad-cell eeprom 7\n"
               "trace t.log\nclock %d\nflash 000fff:0102\neeprom 01ff:ab\n";
    auto at_clock = [](const std::string& format, int clock) {
        char text[1024];
        snprintf(text, sizeof text, format.c_str(), clock);
        return std::string(text);
    };
    const std::string boards[] = {at_clock(old_board, 1000),
                                  "part at90s8515\n" + at_clock(old_board, 1000),
                                  at_clock(new_board, 1000)};
    std::string traces[3];
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(boards[run]);
        ASSERT_NO_FATAL_FAILURE(open_board(boards[run]));
        ASSERT_EQ(send(0xAC, 0x53, 0x00, 0x00).r3, 0x53);
        EXPECT_EQ(device_code(1), 0x93);
        EXPECT_EQ(device_code(2), 0x01);
        EXPECT_EQ(read_flash(0xFFF, false), 0x02);
        EXPECT_EQ(read_eeprom(0x1FF), 0xAB);
        EXPECT_EQ(send(0x58, 0x00, 0x3C, 0x00).r4, 0x3C);
        write_eeprom(7, 0x00); // a bad cell: nothing changes
        wait(8000);
        uint64_t clock = sim_board_clock(*board);
        ASSERT_EQ(close_board(), 1);
        EXPECT_EQ(read_file(path), at_clock(new_board, static_cast<int>(clock)));
        traces[run] = read_file(dir + "/t.log");
        std::filesystem::remove(dir + "/t.log");
    }
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_EQ(traces[0], traces[2]);
    EXPECT_GT(traces[0].size(), 1000u);
}

} // namespace
