// SPDX-License-Identifier: GPL-3.0-or-later
// The memory options end to end: the real program loads, burns, saves, lists
// and alters the memories of a simulated board, checked through its output,
// its exit status, the board file afterwards and the instructions that the
// board's access trace shows it sent.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string found = "Found LPT1 (I/O base 0x378)\n";
const std::string enable = "ac 53 00 00"; // Programming Enable
// After a failed burn without -part: the device codes, read to see whether
// the chip is another part.
const std::string code_0 = "30 00 00 00", code_1 = "30 00 01 00", code_2 = "30 00 02 00";
// After a failed flash write where the chip holds a 0 under a 1 of the file.
const std::string clear_bits = "(a write can only clear bits: erase the chip first, -ce)\n";

// A run of options ending in -en, and what it must leave behind.
struct option_run_case {
    const char* what;
    std::string settings;
    named_files files;
    std::vector<std::string> args; // each ends with -en
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> writes; // write instructions sent
    std::vector<std::string> records;
};

class MemoryOptions : public board_test {
  protected:
    // Runs the case on a fresh board and checks everything it names.
    void check_run(const option_run_case& c) {
        start(c.settings, c.files);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        std::string t = trace();
        EXPECT_EQ(writes_of(sent_instructions(t)), c.writes);
        EXPECT_EQ(records(), c.records);
        std::vector<std::string> lines = lines_of(t);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "W 378 01") << "RESET released by the -en at the end";
    }
};

TEST_F(MemoryOptions, EraseLoadAndEnableBurnsWithDotsAndReleasesResetAtExit) {
    board("flash 000003:0000\n");
    file("prog.rom", "000000:c000\n000001:ef0f\n000002:ffff\n");
    run_result r = run({"-ce", "-lp", "prog.rom", "-en"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, found + "Sending the chip ERASE command\nwriting Flash memory (0-2)\n.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records(), (std::vector<std::string>{"flash 000000:c000", "flash 000001:ef0f"}));

    std::string t = trace();
    EXPECT_EQ(
        writes_of(sent_instructions(t)),
        (std::vector<std::string>{enable, "ac 80 00 00", enable, "40 00 00 00", "48 00 00 c0",
                                  "40 00 01 0f", "48 00 01 ef", "40 00 02 ff", "48 00 02 ff"}));
    // The last byte (ff) gets its fixed wait of 1 + 4 units and one read
    // back, then the exit holds RESET low for a thousand writes (the first
    // folds with the read's last bit) and releases it.
    std::vector<std::string> sent = sent_instructions(t);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "48 00 02 ff");
    EXPECT_EQ(sent.back(), "28 00 02 00");
    EXPECT_NE(t.find("R 37a 0c x10000\n"), std::string::npos);
    std::vector<std::string> lines = lines_of(t);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"W 378 00 x1001", "W 378 01"}));
}

const option_run_case failure_cases[] = {
    {"a program file that does not exist",
     "",
     {},
     {"-lp", "missing.rom", "-en"},
     1,
     found,
     "Cannot open input file missing.rom!\nmissing.rom: No such file or directory\n",
     {enable},
     {}},
    {"a program file with a bad line",
     "",
     {{"bad.rom", "000000:1234\nzz\n"}},
     {"-lp", "bad.rom", "-en"},
     1,
     found + "Bad data at bad.rom line 2\n   Bad input : zz\n   Bad len   : 2 (expected 11)\n",
     "",
     {enable},
     {}},
    {"a program file without records",
     "",
     {{"empty.rom", ""}},
     {"-lp", "empty.rom", "-en"},
     1,
     found + "writing Flash memory (-1--1)\n",
     "Error! Flash memory buffer not in range 0...4095!!\n",
     {enable},
     {}},
    {"an EEPROM file without records: the message still says Flash",
     "",
     {{"empty.eep", "\x1a"}},
     {"-le", "empty.eep", "-en"},
     1,
     found + "writing EEPROM memory (-1--1)\n",
     "Error! Flash memory buffer not in range 0...511!!\n",
     {enable},
     {}},
    {"a chip that was not erased: flash bits only fall",
     "flash 000005:0fff\n",
     {{"p.rom", "000004:00f0\n000005:f0ff\n000006:1234\n"}},
     {"-lp", "p.rom", "-en"},
     1,
     found + "writing Flash memory (4-6)\n.",
     "Error! Write to flash memory high byte 0x005 failed! (0x0!=0xf0)\n" + clear_bits,
     {enable, "40 00 04 f0", "48 00 04 00", "40 00 05 ff", "48 00 05 f0", code_0, code_1, code_2},
     {"flash 000004:00f0", "flash 000005:00ff"}},
    {"an EEPROM cell that never takes a write",
     "bad-cell eeprom 0x1a3\n",
     {{"d.eep", "01a2:11\n01a3:22\n01a4:33\n"}},
     {"-le", "d.eep", "-en"},
     1,
     found + "writing EEPROM memory (418-420)\n.",
     "Error! Write to EEPROM memory byte 0x1a3 failed! (0xff!=0x22)\n",
     {enable, "c0 01 a2 11", "c0 01 a3 22", code_0, code_1, code_2},
     {"eeprom 01a2:11"}},
    {"a save to a full device",
     "",
     {},
     {"-sp", "/dev/full", "-en"},
     1,
     found,
     "Cannot write output file /dev/full!\n/dev/full: No space left on device\n",
     {enable},
     {}},
    {"a save into a folder that does not exist",
     "",
     {},
     {"-se", "nowhere/d.eep", "-en"},
     1,
     found,
     "Cannot open output file nowhere/d.eep!\nnowhere/d.eep: No such file or directory\n",
     {enable},
     {}},
    {"a later load that works does not clear an earlier failure",
     "",
     {{"good.rom", "000007:1234\n"}},
     {"-lp", "missing.rom", "-lp", "good.rom", "-en"},
     1,
     found + "writing Flash memory (7-7)\n.\n",
     "Cannot open input file missing.rom!\nmissing.rom: No such file or directory\n",
     {enable, "40 00 07 34", "48 00 07 12"},
     {"flash 000007:1234"}},
    {"an EEPROM load that failed before another option entered programming mode",
     "",
     {},
     {"-le", "missing.eep", "-dd", "-en"},
     1,
     found + "Device codes: 1e 93 01\n",
     "Cannot open input file missing.eep!\nmissing.eep: No such file or directory\n",
     {enable, "30 00 00 00", "30 00 01 00", "30 00 02 00"},
     {}},
    {"loads and saves that all work",
     "eeprom 0005:41\n",
     {{"good.rom", "000007:1234\n"}, {"good.eep", "0001:5a\n"}},
     {"-lp", "good.rom", "-le", "good.eep", "-sp", "back.rom", "-se", "back.eep", "-en"},
     0,
     found + "writing Flash memory (7-7)\n.\nwriting EEPROM memory (1-1)\n.\n"
             "Program memory file back.rom written (0-7)\nEEPROM file back.eep written (0-511)\n",
     "",
     {enable, "40 00 07 34", "48 00 07 12", "c0 00 01 5a"},
     {"flash 000007:1234", "eeprom 0001:5a", "eeprom 0005:41"}},
};

// A failed load, burn or save is reported, the options after it still run
// (-en included), and the run ends with status 1.
TEST_F(MemoryOptions, AFailedLoadBurnOrSaveLetsTheRunGoOnAndEndsItWithStatus1) {
    for (const option_run_case& c : failure_cases) {
        SCOPED_TRACE(c.what);
        check_run(c);
    }
}

// A record for an address the memory does not have, or with a value no cell
// holds, fails the load before anything is burned: the chip keeps word 0
// and word 0xabc erased, where the last four digits of the addresses point.
const option_run_case beyond_cases[] = {
    {"a program word above 0xffff",
     "",
     {{"p.rom", "000001:1111\n010000:dead\n"}},
     {"-lp", "p.rom", "-en"},
     1,
     found + "Bad address at p.rom line 2\n   Bad input : 010000:dead\n"
             "   Bad addr  : 0x10000 (expected 0...4095)\n",
     "",
     {enable},
     {}},
    {"a program word far above, verified",
     "",
     {{"p.rom", "ff0abc:beef\n"}},
     {"-vp", "p.rom", "-en"},
     1,
     "Bad address at p.rom line 1\n   Bad input : ff0abc:beef\n"
     "   Bad addr  : 0xff0abc (expected 0...4095)\n" +
         found,
     "",
     {enable},
     {}},
    {"a negative EEPROM value",
     "",
     {{"d.eep", "0000:12\n0001:-1\n"}},
     {"-le", "d.eep", "-en"},
     1,
     "Bad value at d.eep line 2\n   Bad input : 0001:-1\n" + found,
     "",
     {enable},
     {}},
};

TEST_F(MemoryOptions, RecordsTheMemoryCannotHoldFailTheLoadAndBurnNothing) {
    for (const option_run_case& c : beyond_cases) {
        SCOPED_TRACE(c.what);
        check_run(c);
    }
}

// The image holds whatever earlier loads and reads left in it; a burn writes
// only the cells of the last load's records, not the gaps between them.
const option_run_case gap_cases[] = {
    {"an EEPROM load after a program load: the program word is no EEPROM byte",
     "",
     {{"p.rom", "000005:1234\n"}, {"g.eep", "0000:aa\n0007:bb\n"}},
     {"-ce", "-lp", "p.rom", "-le", "g.eep", "-en"},
     0,
     found + "Sending the chip ERASE command\nwriting Flash memory (5-5)\n.\n"
             "writing EEPROM memory (0-7)\n.\n",
     "",
     {enable, "ac 80 00 00", enable, "40 00 05 34", "48 00 05 12", "c0 00 00 aa", "c0 00 07 bb"},
     {"flash 000005:1234", "eeprom 0000:aa", "eeprom 0007:bb"}},
    {"a second program load: the first one's words stay out of its gaps",
     "",
     {{"a.rom", "000000:1111\n000001:2222\n000002:3333\n"},
      {"b.rom", "000002:cccc\n000000:aaaa\n"}},
     {"-lp", "a.rom", "-ce", "-lp", "b.rom", "-en"},
     0,
     found + "writing Flash memory (0-2)\n.\nSending the chip ERASE command\n"
             "writing Flash memory (0-2)\n.\n",
     "",
     {enable, "40 00 00 11", "48 00 00 11", "40 00 01 22", "48 00 01 22", "40 00 02 33",
      "48 00 02 33", "ac 80 00 00", enable, "40 00 00 aa", "48 00 00 aa", "40 00 02 cc",
      "48 00 02 cc"},
     {"flash 000000:aaaa", "flash 000002:cccc"}},
    {"a load after a save: the words read from the chip stay out of the gaps",
     "flash 000001:0000\n",
     {{"b.rom", "000000:0a0a\n000002:0c0c\n"}},
     {"-sp", "s.rom", "-lp", "b.rom", "-en"},
     0,
     found + "Program memory file s.rom written (0-1)\nwriting Flash memory (0-2)\n.\n",
     "",
     {enable, "40 00 00 0a", "48 00 00 0a", "40 00 02 0c", "48 00 02 0c"},
     {"flash 000000:0a0a", "flash 000001:0000", "flash 000002:0c0c"}},
    {"a sparse image: dots for the whole range, writes for its two records",
     "",
     {{"s.rom", "000000:1234\n000fff:5678\n"}},
     {"-lp", "s.rom", "-en"},
     0,
     found + "writing Flash memory (0-4095)\n" + std::string(41, '.') + "\n",
     "",
     {enable, "40 00 00 34", "48 00 00 12", "40 0f ff 78", "48 0f ff 56"},
     {"flash 000000:1234", "flash 000fff:5678"}},
};

TEST_F(MemoryOptions, ABurnWritesOnlyTheCellsTheLoadGave) {
    for (const option_run_case& c : gap_cases) {
        SCOPED_TRACE(c.what);
        check_run(c);
    }
}

// Bytes ff and 7f cannot be polled (a cell being written reads like them),
// so each is read back once after its fixed wait: a cell that did not take
// it fails like any other byte.
const option_run_case unpollable_cases[] = {
    {"ffff over a word that is not erased",
     "flash 000005:0000\n",
     {{"p.rom", "000005:ffff\n"}},
     {"-lp", "p.rom", "-en"},
     1,
     found + "writing Flash memory (5-5)\n",
     "Error! Write to flash memory low byte 0x005 failed! (0x0!=0xff)\n" + clear_bits,
     {enable, "40 00 05 ff", code_0, code_1, code_2},
     {"flash 000005:0000"}},
    {"7f into an EEPROM cell that never takes a write",
     "eeprom 0003:00\nbad-cell eeprom 3\n",
     {{"d.eep", "0003:7f\n"}},
     {"-le", "d.eep", "-en"},
     1,
     found + "writing EEPROM memory (3-3)\n",
     "Error! Write to EEPROM memory byte 0x003 failed! (0x0!=0x7f)\n",
     {enable, "c0 00 03 7f", code_0, code_1, code_2},
     {"eeprom 0003:00"}},
    {"ff into a write-protected chip",
     "lock 1\neeprom 0002:12\n",
     {{"d.eep", "0002:ff\n"}},
     {"-le", "d.eep", "-en"},
     1,
     found + "writing EEPROM memory (2-2)\n",
     "Error! Write to EEPROM memory byte 0x002 failed! (0x12!=0xff)\n",
     {enable, "c0 00 02 ff", code_0, code_1, code_2},
     {"eeprom 0002:12"}},
    {"ff and 7f into erased cells",
     "",
     {{"p.rom", "000001:7fff\n"}},
     {"-lp", "p.rom", "-en"},
     0,
     found + "writing Flash memory (1-1)\n.\n",
     "",
     {enable, "40 00 01 ff", "48 00 01 7f"},
     {"flash 000001:7fff"}},
};

TEST_F(MemoryOptions, FfAnd7fBytesAreReadBackOnce) {
    for (const option_run_case& c : unpollable_cases) {
        SCOPED_TRACE(c.what);
        check_run(c);
    }
}

// Debug mode polls a byte only three times, fewer than a write of the chip
// lasts; it waits the fixed wait first, so a debug burn programs what a
// normal run programs, with one poll per byte.
TEST_F(MemoryOptions, DebugBurnsProgramTheChipWithOnePollPerByte) {
    board();
    file("p.rom", "000000:1234\n000001:00ff\n");
    file("d.eep", "0000:41\n0001:ff\n");
    run_result r = run({"-d", "-ce", "-lp", "p.rom", "-le", "d.eep", "-en"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records(), (std::vector<std::string>{"flash 000000:1234", "flash 000001:00ff",
                                                   "eeprom 0000:41"}));
    const std::vector<std::string> burn = {
        "40 00 00 34", "20 00 00 00", "48 00 00 12", "28 00 00 00", "40 00 01 ff", "20 00 01 00",
        "48 00 01 00", "28 00 01 00", "c0 00 00 41", "a0 00 00 00", "c0 00 01 ff", "a0 00 01 00"};
    std::vector<std::string> sent = sent_instructions(trace());
    ASSERT_GE(sent.size(), burn.size());
    EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(burn.size()), sent.end()),
              burn);
    // Standard output traces each of them once.
    for (const std::string& s : burn) {
        std::string line = "[cmd: " + s.substr(0, 2) + " adr_hi: " + s.substr(3, 2) +
                           " adr_lo: " + s.substr(6, 2) + " data: " + s.substr(9, 2) + " -> ";
        size_t at = r.out.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << line;
    }
}

// Each memory keeps its own write time, checked mid-way: with the flash
// write over before the first poll and the EEPROM write lasting well past
// it, an EEPROM byte is polled for exactly its own write time, and a 7f (no
// polling) still waits past it.
TEST_F(MemoryOptions, PollsLastAsLongAsTheWriteOfTheirMemory) {
    board("flash-ticks 1000\neeprom-ticks 9000\n");
    file("p.rom", "000000:1234\n");
    file("d.eep", "0000:41\n0001:7f\n");
    run_result r = run({"-lp", "p.rom", "-le", "d.eep", "-en"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records(),
              (std::vector<std::string>{"flash 000000:1234", "eeprom 0000:41", "eeprom 0001:7f"}));
    // After the write a wait of 1 unit (2000 ticks), then polls of 128
    // ticks, each loading the cell 96 ticks in: the 54 that load before
    // the 9000 ticks are over read ff, the 55th the byte.
    std::vector<std::pair<std::string, int>> runs;
    for (const std::string& s : sent())
        if (!runs.empty() && runs.back().first == s)
            runs.back().second++;
        else
            runs.push_back({s, 1});
    EXPECT_EQ(runs, (std::vector<std::pair<std::string, int>>{{enable, 1},
                                                              {"40 00 00 34", 1},
                                                              {"20 00 00 00", 1},
                                                              {"48 00 00 12", 1},
                                                              {"28 00 00 00", 1},
                                                              {"c0 00 00 41", 1},
                                                              {"a0 00 00 00", 55},
                                                              {"c0 00 01 7f", 1},
                                                              {"a0 00 01 00", 1}}));
}

// A run in which an option failed ends with status 1 after the options, as
// a script expects: never in the menu, whose commands it would take from
// standard input (here an erase, confirmed). The options after the failure
// still run.
TEST_F(MemoryOptions, AFailedOptionEndsTheRunWithStatus1AndNoMenu) {
    const std::string board_words = "flash 000000:1111\nflash 000001:2222\n";
    const std::string missing_eep =
        "Cannot open input file missing.eep!\nmissing.eep: No such file or directory\n";
    const std::string missing_hex =
        "Cannot open input file missing.hex!\nmissing.hex: No such file or directory\n";
    struct {
        std::vector<std::string> args;
        named_files files;
        std::string err;
    } cases[] = {
        {{"-le", "missing.eep"}, {}, missing_eep},
        {{"-vp", "missing.hex"}, {}, missing_hex},
        {{"-ve", "bad.eep"}, {{"bad.eep", "0000:12\nx\n"}}, ""},
        {{"-le", "big.eep"}, {{"big.eep", "0200:12\n"}}, ""},
        {{"-le", "bad.hex"},
         {{"bad.hex", ":0100000041BF\n"}},
         "Bad checksum at bad.hex line 1: 0xbf (expected 0xbe)\n"},
        {{"-le", "missing.eep", "-vp", "missing.hex"}, {}, missing_eep + missing_hex},
        {{"-vp", "missing.hex", "-part", "at90s8515"}, {}, missing_hex},
        {{"-U", "flash:w:missing.hex"}, {}, missing_hex},
        {{"-U", "eeprom:w:big.eep"}, {{"big.eep", "0200:12\n"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        start(board_words, c.files);
        for (const char* input : {"", "CE\ny\n"}) {
            run_result r = run(c.args, input);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out.find("Enter command"), std::string::npos) << r.out;
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(records(),
                      (std::vector<std::string>{"flash 000000:1111", "flash 000001:2222"}));
        }
    }
    // Options that only set things up still lead into the menu.
    start(board_words, {});
    run_result r = run({"-d", "-x3000", "-part", "at90s8515"}, "q\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Enter command: "), std::string::npos);
}

TEST_F(MemoryOptions, SavedProgramFilesEndAtTheLastWordThatIsNotErased) {
    struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        std::string saved; // the file's text
        std::string out;
    } cases[] = {
        {"an erased chip: only address 0",
         "",
         {"-sp", "e.rom"},
         "000000:ffff\n",
         found + "Program memory file e.rom written (0-0)\n"},
        {"erased words before the last one stay",
         "flash 000003:1234\nflash 000009:0000\n",
         {"-sp", "e.rom"},
         "000000:ffff\n000001:ffff\n000002:ffff\n000003:1234\n000004:ffff\n000005:ffff\n"
         "000006:ffff\n000007:ffff\n000008:ffff\n000009:0000\n",
         found + "Program memory file e.rom written (0-9)\n"},
        {"the last word of the memory",
         "flash 000fff:00ff\n",
         {"-sp", "e.rom"},
         "",
         found + "Program memory file e.rom written (0-4095)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board(c.settings);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        std::string saved = read_file(path("e.rom"));
        if (c.saved.empty()) {
            std::vector<std::string> lines = lines_of(saved);
            ASSERT_EQ(lines.size(), 4096u);
            EXPECT_EQ(lines[0], "000000:ffff");
            EXPECT_EQ(lines[4095], "000fff:00ff");
        } else {
            EXPECT_EQ(saved, c.saved);
        }
    }
}

// A save to a regular file goes through a temporary file in its folder and
// a rename: the old file stays whole until the new one is complete, keeps
// its mode, and a link to it stays a link.
TEST_F(MemoryOptions, SavesReplaceARegularFileWhole) {
    mode_t mask = umask(0);
    umask(mask);
    struct {
        const char* what;
        std::string old_text; // "" : no file before
        mode_t old_mode;
        bool through_link; // saved as link.rom, a symlink to back.rom
        long long size_limit;
        int status;
        std::string err;
        bool replaced;
        mode_t mode; // of back.rom afterwards
    } cases[] = {
        {"a new file", "", 0, false, -1, 0, "", true, 0666 & ~mask},
        {"an old file", "old text\n", 0604, false, -1, 0, "", true, 0604},
        {"an old file through a link", "old text\n", 0640, true, -1, 0, "", true, 0640},
        {"an old file and a disk that fills up half-way", "old text\n", 0640, false, 20000, 1,
         "Cannot write output file back.rom!\nback.rom: File too large\n", false, 0640},
    };
    const std::string saved = "000000:1234\n"; // the board's flash, trimmed
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // No trace: the file size limit holds for every file of the run.
        file("b.sim",
             "flash 000000:1234\n" + std::string(c.size_limit >= 0 ? "flash 000fff:0000\n" : ""));
        std::vector<std::string> names = {"b.sim", "back.rom"};
        if (!c.old_text.empty()) {
            file("back.rom", c.old_text);
            chmod(path("back.rom").c_str(), c.old_mode);
            ASSERT_EQ(link(path("back.rom").c_str(), path("old.rom").c_str()), 0);
            names.push_back("old.rom");
        }
        if (c.through_link) {
            ASSERT_EQ(symlink("back.rom", path("link.rom").c_str()), 0);
            names.push_back("link.rom");
        }
        std::sort(names.begin(), names.end());
        const char* target = c.through_link ? "link.rom" : "back.rom";
        run_result r = run_parisp_with({"-sim", "b.sim", "-sp", target},
                                       {.cwd = folder->dir, .file_size_limit = c.size_limit});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.replaced) {
            EXPECT_EQ(read_file(path("back.rom")), saved);
            if (!c.old_text.empty()) {
                EXPECT_EQ(read_file(path("old.rom")), c.old_text) << "written in place";
            }
        } else {
            EXPECT_EQ(read_file(path("back.rom")), c.old_text);
        }
        struct stat st;
        ASSERT_EQ(lstat(path("back.rom").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (c.through_link) {
            ASSERT_EQ(lstat(path("link.rom").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        }
        EXPECT_EQ(files_in(folder->dir), names) << "a temporary file left over";
    }
}

// A device or a pipe cannot be replaced by a rename: it is written in place,
// standard output included.
TEST_F(MemoryOptions, ASaveToStandardOutputIsWrittenInPlace) {
    file("b.sim", "eeprom 01ff:5a\n");
    int status;
    std::string output;
    {
        background_run run({"-sim", "b.sim", "-se", "/dev/stdout"}, folder->dir);
        status = run.wait_for_exit(20);
        output = run.output();
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count_lines(output, "0000:ff"), 1) << output;
    EXPECT_EQ(count_lines(output, "01ff:5a"), 1) << output;
    EXPECT_EQ(count_lines(output, "EEPROM file /dev/stdout written (0-511)"), 1) << output;
    EXPECT_EQ(files_in(folder->dir), std::vector<std::string>{"b.sim"});

    // Standard output a regular file (the shell's "> out.txt"): still the
    // file the run writes to, not one renamed over it.
    file("out.txt", "");
    struct stat before, after;
    ASSERT_EQ(stat(path("out.txt").c_str(), &before), 0);
    run_result r = run_parisp_with({"-sim", "b.sim", "-se", "/dev/stdout"},
                                   {.cwd = folder->dir, .stdout_path = path("out.txt")});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(stat(path("out.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(count_lines(read_file(path("out.txt")), "01ff:5a"), 1);
    EXPECT_EQ(files_in(folder->dir), (std::vector<std::string>{"b.sim", "out.txt"}));
}

// The board is written back when the run ends, so a save onto it (by any
// name) is refused; the options after it still run, and the board stays a
// board.
TEST_F(MemoryOptions, ASaveOntoTheBoardFileIsRefused) {
    struct {
        std::vector<std::string> args;
        std::string input;
        std::string name;
    } cases[] = {
        {{"-sp", "b.sim", "-dd"}, "", "b.sim"},
        {{"-se", "./b.sim", "-dd"}, "", "./b.sim"},
        {{"-sp", "link.sim", "-dd"}, "", "link.sim"},
        {{}, "SE\nb.sim\n\n\nDD\nQ\n", "b.sim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.input);
        fresh();
        board("flash 000002:1234\n");
        ASSERT_EQ(symlink("b.sim", path("link.sim").c_str()), 0);
        run_result r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.input.empty() ? 1 : 0);
        EXPECT_EQ(r.err, "Cannot write output file " + c.name + "!\n" + c.name +
                             ": it is the board file of this run\n");
        EXPECT_NE(r.out.find("Device codes: 1e 93 01\n"), std::string::npos) << r.out;
        EXPECT_EQ(records(), std::vector<std::string>{"flash 000002:1234"});
        EXPECT_NE(read_file(path("b.sim")).find("\nclock "), std::string::npos);
    }
}

TEST_F(MemoryOptions, EepromSavesHoldAllOfTheMemory) {
    board("eeprom 0005:41\neeprom 01ff:00\n");
    run_result r = run({"-se", "d.eep"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, found + "EEPROM file d.eep written (0-511)\n");
    std::vector<std::string> lines = lines_of(read_file(path("d.eep")));
    ASSERT_EQ(lines.size(), 512u);
    EXPECT_EQ(lines[0], "0000:ff");
    EXPECT_EQ(lines[5], "0005:41");
    EXPECT_EQ(lines[511], "01ff:00");
}

TEST_F(MemoryOptions, ListingsShowTheChipsMemories) {
    std::string settings;
    char line[40];
    for (int a = 0; a < 0x20; a++) {
        snprintf(line, sizeof line, "flash %6.6x:%4.4x\n", a, (a * 0x0101) ^ 0x8000);
        settings += line;
    }
    for (int a = 0x1f8; a <= 0x1ff; a++) {
        snprintf(line, sizeof line, "eeprom %4.4x:%2.2x\n", a, a & 0x3F);
        settings += line;
    }
    board(settings);
    run_result r = run({"-dp", "0", "0x1f", "-de", "0x1f8", "0x1ff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, found + "\n"
                             "0000 : 8000 8101 8202 8303 8404 8505 8606 8707\n"
                             "0008 : 8808 8909 8a0a 8b0b 8c0c 8d0d 8e0e 8f0f\n"
                             "0010 : 9010 9111 9212 9313 9414 9515 9616 9717\n"
                             "0018 : 9818 9919 9a1a 9b1b 9c1c 9d1d 9e1e 9f1f\n"
                             "\n"
                             "1f8 : 38 39 3a 3b 3c 3d 3e 3f\n");
}

TEST_F(MemoryOptions, AlterOptionsWriteOneCell) {
    struct {
        std::vector<std::string> args;
        std::vector<std::string> sent; // every instruction after the enable
        std::vector<std::string> records;
    } cases[] = {
        // The byte is always hexadecimal; the write is polled until it reads back.
        {{"-ae", "0x10", "41"}, {"c0 00 10 41", "a0 00 10 00"}, {"eeprom 0010:41"}},
        // Both bytes ff: written with a fixed wait, then read back once.
        {{"-ap", "100", "ffff"}, {"40 00 64 ff", "20 00 64 00", "48 00 64 ff", "28 00 64 00"}, {}},
        {{"-ap", "0443", "0x7f00"},
         {"40 01 23 00", "20 01 23 00", "48 01 23 7f", "28 01 23 00"},
         {"flash 000123:7f00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        fresh();
        board();
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, found);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> sent = sent_instructions(trace());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), enable);
        std::vector<std::string> after(sent.begin() + 1, sent.end());
        // The polls stop at the first read that shows the byte.
        std::vector<std::string> distinct;
        for (const std::string& s : after)
            if (distinct.empty() || distinct.back() != s)
                distinct.push_back(s);
        EXPECT_EQ(distinct, c.sent);
        EXPECT_EQ(records(), c.records);
    }
}

TEST_F(MemoryOptions, AnAlteredCellThatFailsToVerifyEndsTheRun) {
    struct {
        std::string settings;
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> writes;
    } cases[] = {
        // The high byte is never written.
        {"bad-cell flash 5\n",
         {"-ap", "5", "1234", "-dd", "-en"},
         "Error! Write to flash memory low byte 0x005 failed! (0xff!=0x34)\n",
         {enable, "40 00 05 34"}},
        {"bad-cell eeprom 0x1ff\n",
         {"-ae", "511", "0", "-dd", "-en"},
         "Error! Write to EEPROM memory byte 0x1ff failed! (0xff!=0x0)\n",
         {enable, "c0 01 ff 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        fresh();
        board(c.settings);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, found); // the options after it do not run
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(writes_of(sent_instructions(trace())), c.writes);
        // The last bit of the last poll and the exit's one write, RESET held.
        EXPECT_EQ(lines_of(trace()).back(), "W 378 00 x2");
    }
}

TEST_F(MemoryOptions, BadNumbersEndTheRunBeforeThePortIsTouched) {
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-dp", "10", "5"}, "Illegal finish address 5! (must be 10...4095)\n"},
        {{"-dp", "0", "4096"}, "Illegal finish address 4096! (must be 0...4095)\n"},
        {{"-de", "0", "512"}, "Illegal finish address 512! (must be 0...511)\n"},
        {{"-de", "512", "512"}, "Illegal start address 512! (must be 0...511)\n"},
        {{"-dp", "12abc", "20"}, "Non-numeric input!\n"},
        {{"-dp", "0", "08"}, "Non-numeric input!\n"},
        {{"-ap", "4096", "1"}, "Illegal value 4096! (must be 0...4095)\n"},
        {{"-ap", "0", "1g"}, "Non-numeric input!\n"},
        {{"-ae", "0x10", "100"}, "Illegal value 256! (must be 0...255)\n"},
        {{"-ae", "5", "-1"}, "Illegal value -1! (must be 0...255)\n"},
        {{"-ae", "0x200", "0"}, "Illegal value 512! (must be 0...511)\n"},
        // Checked as read, before any reduction to 16 bits.
        {{"-ap", "65536", "beef"}, "Illegal value 65536! (must be 0...4095)\n"},
        {{"-ap", "0", "12345"}, "Illegal value 74565! (must be 0...65535)\n"},
        {{"-ap", "0x123", "-1"}, "Illegal value -1! (must be 0...65535)\n"},
        {{"-ae", "65536", "ab"}, "Illegal value 65536! (must be 0...511)\n"},
        {{"-ae", "0", "65536"}, "Illegal value 415030! (must be 0...255)\n"},
        {{"-dp", "65536", "0"}, "Illegal start address 65536! (must be 0...4095)\n"},
        {{"-dp", "99999999999", "0"}, "Illegal start address 2147483647! (must be 0...4095)\n"},
        {{"-dp", "-99999999999", "0"}, "Illegal start address -2147483648! (must be 0...4095)\n"},
        {{"-de", "0", "65536"}, "Illegal finish address 65536! (must be 0...511)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        board();
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(trace(), "");
    }
}

TEST_F(MemoryOptions, MissingArgumentsShowTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"-lp"}, {"-le"}, {"-sp"}, {"-se"}, {"-dp", "5"}, {"-de"}, {"-ap", "1"}, {"-ae", "1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size() - 1));
        board();
        run_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: parisp [options]\n", 0), 0u) << r.err;
        EXPECT_EQ(trace(), "");
    }
}

// Full memories: 41 dots for 4096 words, 6 for 512 bytes; saved back they
// give the same files, and those load and save the same again.
TEST_F(MemoryOptions, FullImagesRoundTripThroughTheChip) {
    std::mt19937 random(11);
    std::string prog, data;
    char line[16];
    for (int a = 0; a < 4096; a++) {
        unsigned word = a == 4095 ? 0x1234 : static_cast<unsigned>(random() & 0xFFFF);
        snprintf(line, sizeof line, "%6.6x:%4.4x\n", a, word);
        prog += line;
    }
    for (int a = 0; a < 512; a++) {
        snprintf(line, sizeof line, "%4.4x:%2.2x\n", a, static_cast<unsigned>(random() & 0xFF));
        data += line;
    }
    file("prog.rom", prog);
    file("data.eep", data);
    board("flash 000100:0000\neeprom 0004:00\n");

    const std::string burned = found + "Sending the chip ERASE command\n" +
                               "writing Flash memory (0-4095)\n" + std::string(41, '.') + "\n" +
                               "writing EEPROM memory (0-511)\n" + std::string(6, '.') + "\n";
    run_result r = run({"-ce", "-lp", "prog.rom", "-le", "data.eep", "-en"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, burned);
    EXPECT_EQ(r.err, "");

    r = run({"-sp", "back.rom", "-se", "back.eep"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, found + "Program memory file back.rom written (0-4095)\n" +
                         "EEPROM file back.eep written (0-511)\n");
    EXPECT_EQ(read_file(path("back.rom")), prog);
    EXPECT_EQ(read_file(path("back.eep")), data);

    board("flash 000100:0000\n");
    r = run({"-ce", "-lp", "back.rom", "-le", "back.eep", "-sp", "again.rom", "-se", "again.eep"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("again.rom")), prog);
    EXPECT_EQ(read_file(path("again.eep")), data);
}

// Numbers typed at the prompts of the menu's commands.
TEST_F(MemoryOptions, TypedNumbersAtTheMenusPrompts) {
    struct {
        std::string input;
        std::string shown; // what the commands printed, after the menu
        std::vector<std::string> records;
    } cases[] = {
        {"DE\n0x1f0\n0766\nAE\n010\n0x41\nQ\n",
         "Enter command: start addressEEPROM memory list (0...511) [0]: "
         "ending addressEEPROM memory list (496...511) [511]: \n"
         "1f0 : ff ff ff ff ff ff ff\n"
         "Enter command: EEPROM write address (0...511) [0]: "
         "8-bit byte to write (0x0...0xff) [0x0]: "
         "Enter command: Reset is active\n",
         {"eeprom 0008:41"}},
        // A start out of limits and an end below the start are asked again.
        {"DE\n512\n0x1fe\n3\n\nq\n",
         "Enter command: start addressEEPROM memory list (0...511) [0]: "
         "Illegal start address 512! (must be 0...511)\n"
         "start addressEEPROM memory list (0...511) [0]: "
         "ending addressEEPROM memory list (510...511) [511]: "
         "Illegal finish address 3! (must be 510...511)\n"
         "ending addressEEPROM memory list (510...511) [511]: \n"
         "1fe : ff ff\n"
         "Enter command: Reset is active\n",
         {}},
        // Numbers out of limits as read (no reduction to 16 bits) are asked
        // again; the word is always hexadecimal.
        {"AP\n65537\n1\n12345\n1234\nQ\n",
         "Enter command: Flash memory write address (0...4095) [0]: "
         "Illegal value 65537! (must be 0...4095)\n"
         "Flash memory write address (0...4095) [0]: "
         "16-bit word to write (0x0...0xffff) [0x0]: "
         "Illegal value 74565! (must be 0...65535)\n"
         "16-bit word to write (0x0...0xffff) [0x0]: "
         "Enter command: Reset is active\n",
         {"flash 000001:1234"}},
        {"DP\n65536\n4094\n99999999999\n\nq\n",
         "Enter command: start addressFlash memory list (0...4095) [0]: "
         "Illegal start address 65536! (must be 0...4095)\n"
         "start addressFlash memory list (0...4095) [0]: "
         "ending addressFlash memory list (4094...4095) [4095]: "
         "Illegal finish address 2147483647! (must be 4094...4095)\n"
         "ending addressFlash memory list (4094...4095) [4095]: \n"
         "0ffe : ffff ffff\n"
         "Enter command: Reset is active\n",
         {}},
        // A typed line is taken 78 characters at a time.
        {"AE\n" + std::string(77, '0') + "541\nQ\n",
         "Enter command: EEPROM write address (0...511) [0]: "
         "8-bit byte to write (0x0...0xff) [0x0]: "
         "Enter command: Reset is active\n",
         {"eeprom 0005:41"}},
        // Non-numeric input at a range prompt ends the program.
        {"DP\n12abc\nQ\n",
         "Enter command: start addressFlash memory list (0...4095) [0]: Non-numeric input!\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        fresh();
        board();
        run_result r = run({}, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string menu_end = " Q  - Quit program\n\n";
        size_t at = r.out.find(menu_end);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at + menu_end.size()), c.shown);
        EXPECT_EQ(records(), c.records);
    }
}

} // namespace
