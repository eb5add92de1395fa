// SPDX-License-Identifier: GPL-3.0-or-later
// Intel HEX and ELF files loaded with -lp and -le, and the chip verified
// against files with -vp, -ve, VP and VE, end to end on simulated boards:
// the real program's output and status, the board file afterwards, and the
// instructions its access trace shows.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string found = "Found LPT1 (I/O base 0x378)\n";
const std::string erased = "Sending the chip ERASE command\n";
const std::string enable = "ac 53 00 00"; // Programming Enable
const std::string erase = "ac 80 00 00";

#ifdef ELF_FIXTURES
const std::string fixtures = ELF_FIXTURES;
#endif

// Three words, the last with only its low byte given, in HEX and as text.
const std::string words_hex = ":03000200AABBCCCA\n:020000001122CB\n:00000001FF\n";
const std::string words_rom = "000000:2211\n000001:bbaa\n000002:ffcc\n";
// The last EEPROM byte, at the tool chain's EEPROM address.
const std::string last_byte_hex = ":02000004008179\n:0101FF005AA5\n:00000001FF\n";

// The read instructions among those sent.
std::vector<std::string> reads_of(const std::vector<std::string>& sent) {
    std::vector<std::string> reads;
    for (const std::string& s : sent)
        if (s.rfind("20 ", 0) == 0 || s.rfind("28 ", 0) == 0 || s.rfind("a0 ", 0) == 0)
            reads.push_back(s);
    return reads;
}

class Formats : public board_test {};

struct load_case {
    const char* what;
    named_files files;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> writes;
    std::vector<std::string> records;
};

const load_case load_cases[] = {
    {"program words from HEX, one with only its low byte given",
     {{"p.hex", words_hex}},
     {"-ce", "-lp", "p.hex", "-en"},
     0,
     found + erased + "writing Flash memory (0-2)\n.\n",
     "",
     {enable, erase, enable, "40 00 00 11", "48 00 00 22", "40 00 01 aa", "48 00 01 bb",
      "40 00 02 cc", "48 00 02 ff"},
     {"flash 000000:2211", "flash 000001:bbaa", "flash 000002:ffcc"}},
    {"the last EEPROM byte from HEX at the tool chain's EEPROM address",
     {{"e.hex", last_byte_hex}},
     {"-le", "e.hex", "-en"},
     0,
     found + "writing EEPROM memory (511-511)\n.\n",
     "",
     {enable, "c0 01 ff 5a"},
     {"eeprom 01ff:5a"}},
    {"a bad HEX file burns nothing, and the run goes on to its end",
     {{"p.hex", ":0100000041BE\n:0100000042BD\n:00000001FF\n"}},
     {"-lp", "p.hex", "-dd", "-en"},
     1,
     found + "Device codes: 1e 93 01\n",
     "Conflicting data at p.hex line 2: byte address 0x0 was given 0x41 before, now 0x42\n",
     {enable, "30 00 00 00", "30 00 01 00", "30 00 02 00"},
     {}},
    {"a bad HEX EEPROM file: nothing burned",
     {{"e.hex", ":0100000041BE\n"}},
     {"-le", "e.hex", "-en"},
     1,
     found,
     "No end of file record in e.hex\n",
     {enable},
     {}},
};

TEST_F(Formats, HexFilesLoadAndBurnWhatTheyGive) {
    for (const load_case& c : load_cases) {
        SCOPED_TRACE(c.what);
        start("", c.files);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(writes_of(sent()), c.writes);
        EXPECT_EQ(records(), c.records);
    }
}

// A file that romconv wrote as .rom or .eep loads as the HEX file it came
// from: the same range, the same messages, the same instructions.
TEST_F(Formats, ImageFilesThatRomconvWroteLoadAsTheirHexFiles) {
    struct {
        std::string option, hex, image, romconv_flag;
    } cases[] = {
        {"-lp", ":020000040000FA\n:03000200AABBCCCA\n:021FFE00CDAB69\n:00000001FF\n", "p.rom", ""},
        {"-le", last_byte_hex, "e.eep", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        fresh();
        file("in.hex", c.hex);
        run_options romconv = {.cwd = folder->dir, .argv0 = "romconv", .program = ROMCONV_EXE};
        ASSERT_EQ(run_parisp_with({"in.hex", c.image}, romconv).status, 0);
        std::vector<run_result> runs;
        std::vector<std::vector<std::string>> sents, boards;
        for (const std::string& name : {std::string("in.hex"), c.image}) {
            board();
            runs.push_back(run({"-ce", c.option, name}));
            sents.push_back(sent());
            boards.push_back(records());
        }
        EXPECT_EQ(runs[0].status, 0);
        EXPECT_EQ(runs[0].err, "");
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
        EXPECT_EQ(sents[1], sents[0]);
        EXPECT_EQ(boards[1], boards[0]);
        EXPECT_FALSE(boards[0].empty());
    }
}

// An ELF file from avr-gcc loads as the tool chain's HEX conversions of it:
// the code and the .data initialisers in program memory, .eeprom in EEPROM,
// the fuse byte in neither.
TEST_F(Formats, ElfFilesLoadAsTheToolChainsHexFiles) {
#ifndef ELF_FIXTURES
    GTEST_SKIP() << "avr-gcc and avr-objcopy are not installed: no ELF fixtures to load";
#else
    const std::string elf = fixtures + "/program.elf";
    const std::vector<std::vector<std::string>> ways = {
        {"-ce", "-lp", elf, "-le", elf, "-vp", elf, "-ve", elf, "-en"},
        {"-ce", "-lp", fixtures + "/program.hex", "-le", fixtures + "/program.eep.hex", "-vp",
         fixtures + "/program.hex", "-ve", fixtures + "/program.eep810000.hex", "-en"},
    };
    std::vector<std::vector<std::string>> sents;
    for (const auto& args : ways) {
        SCOPED_TRACE(args[2]);
        board();
        run_result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, found + erased +
                             "writing Flash memory (0-4)\n.\nwriting EEPROM memory (0-1)\n.\n"
                             "Program memory verified (0-4)\nEEPROM verified (0-1)\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(records(), (std::vector<std::string>{"flash 000000:e00f", "flash 000001:bb07",
                                                       "flash 000002:cffd", "flash 000003:0201",
                                                       "flash 000004:0003", "eeprom 0000:41",
                                                       "eeprom 0001:42"}));
        sents.push_back(sent());
    }
    EXPECT_EQ(sents[0], sents[1]);
#endif
}

// The program's own ELF file (for the machine the tests run on) needs no
// AVR tool chain; the rest are its fixtures.
TEST_F(Formats, ElfFilesThatCannotBeLoadedBurnNothing) {
    const std::string host = PARISP_EXE;
    struct refusal {
        std::vector<std::string> args;
        std::string err_start;
    };
    std::vector<refusal> cases = {
        {{"-lp", host, "-en"}, "ELF file " + host + " is not for AVR (machine "},
    };
#ifdef ELF_FIXTURES
    cases.insert(cases.end(),
                 {
                     {{"-le", fixtures + "/top.elf", "-en"},
                      "ELF file " + fixtures + "/top.elf has no .eeprom section\n"},
                     {{"-lp", fixtures + "/beyond.elf", "-en"},
                      "Data beyond the memory in " + fixtures + "/beyond.elf, section .high: "},
                 });
#else
    std::cout << "avr-gcc and avr-objcopy are not installed: ELF fixtures left out\n";
#endif
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.args[1]);
        board();
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, found);
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        EXPECT_EQ(writes_of(sent()), std::vector<std::string>{enable});
    }
}

struct verify_case {
    const char* what;
    std::string settings;
    named_files files;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::optional<std::vector<std::string>> reads; // the read instructions sent
};

const verify_case verify_cases[] = {
    {"a chip that holds what the files give",
     "flash 000000:2211\nflash 000001:bbaa\nflash 000002:ffcc\neeprom 01ff:5a\n",
     {{"p.hex", words_hex}, {"e.hex", last_byte_hex}},
     {"-vp", "p.hex", "-ve", "e.hex"},
     0,
     found + "Program memory verified (0-2)\nEEPROM verified (511-511)\n",
     "",
     std::vector<std::string>{"28 00 00 00", "20 00 00 00", "28 00 01 00", "20 00 01 00",
                              "28 00 02 00", "20 00 02 00", "a0 01 ff 00"}},
    {"only the words a file gives are read",
     "flash 000007:1234\n",
     {{"p.rom", "000000:ffff\n000005:ffff\n"}},
     {"-vp", "p.rom"},
     0,
     found + "Program memory verified (0-5)\n",
     "",
     std::vector<std::string>{"28 00 00 00", "20 00 00 00", "28 00 05 00", "20 00 05 00"}},
    {"a word of 0xffff that did not take (a write polling cannot check)",
     "flash 000004:0000\nflash 000005:1234\n",
     {{"p.rom", "000004:0000\n000005:ffff\n"}},
     {"-vp", "p.rom"},
     1,
     found,
     "Verify error at 0x005: chip 0x1234, file 0xffff\n"
     "Program memory verify failed: 1 of 2 words differ\n",
     std::vector<std::string>{"28 00 04 00", "20 00 04 00", "28 00 05 00", "20 00 05 00"}},
    {"words that differ only in their high byte or only in their low byte",
     "flash 000003:12cc\nflash 000004:12cc\n",
     {{"p.rom", "000003:34cc\n000004:12cd\n"}},
     {"-vp", "p.rom"},
     1,
     found,
     "Verify error at 0x003: chip 0x12cc, file 0x34cc\n"
     "Verify error at 0x004: chip 0x12cc, file 0x12cd\n"
     "Program memory verify failed: 2 of 2 words differ\n",
     std::vector<std::string>{"28 00 03 00", "20 00 03 00", "28 00 04 00", "20 00 04 00"}},
    {"a cell that never takes a write, and the bytes the failed burn left",
     "bad-cell eeprom 0x1a3\n",
     {{"d.eep", "01a2:11\n01a3:22\n01a4:33\n"}},
     {"-le", "d.eep", "-ve", "d.eep", "-en"},
     1,
     found + "writing EEPROM memory (418-420)\n.",
     "Error! Write to EEPROM memory byte 0x1a3 failed! (0xff!=0x22)\n"
     "Verify error at 0x1a3: chip 0xff, file 0x22\n"
     "Verify error at 0x1a4: chip 0xff, file 0x33\n"
     "EEPROM verify failed: 2 of 3 bytes differ\n",
     std::nullopt},
    // A negative value is no byte: it is refused, not cut to one.
    {"an EEPROM record with a negative value: nothing is read from the chip",
     "eeprom 0000:ff\n",
     {{"d.eep", "0000:-1\n"}},
     {"-ve", "d.eep", "-dd"},
     1,
     "Bad value at d.eep line 1\n   Bad input : 0000:-1\n" + found + "Device codes: 1e 93 01\n",
     "",
     std::vector<std::string>{}},
    {"more than ten differences: ten are shown, all are counted",
     "",
     {{"p.rom", "000000:0000\n000001:0001\n000002:0002\n000003:0003\n000004:0004\n"
                "000005:0005\n000006:0006\n000007:0007\n000008:0008\n000009:0009\n"
                "00000a:000a\n00000b:000b\n"}},
     {"-vp", "p.rom"},
     1,
     found,
     "Verify error at 0x000: chip 0xffff, file 0x0000\n"
     "Verify error at 0x001: chip 0xffff, file 0x0001\n"
     "Verify error at 0x002: chip 0xffff, file 0x0002\n"
     "Verify error at 0x003: chip 0xffff, file 0x0003\n"
     "Verify error at 0x004: chip 0xffff, file 0x0004\n"
     "Verify error at 0x005: chip 0xffff, file 0x0005\n"
     "Verify error at 0x006: chip 0xffff, file 0x0006\n"
     "Verify error at 0x007: chip 0xffff, file 0x0007\n"
     "Verify error at 0x008: chip 0xffff, file 0x0008\n"
     "Verify error at 0x009: chip 0xffff, file 0x0009\n"
     "Program memory verify failed: 12 of 12 words differ\n",
     std::nullopt},
    // A file without a cell has nothing to compare: no pass, and the run goes on.
    {"a HEX file with only its end record",
     "",
     {{"empty.hex", ":00000001FF\n"}},
     {"-vp", "empty.hex", "-dd"},
     1,
     found + "Device codes: 1e 93 01\n",
     "Nothing to verify: empty.hex gives no program memory data\n",
     std::vector<std::string>{}},
    {"an empty EEPROM file",
     "",
     {},
     {"-ve", "/dev/null"},
     1,
     found,
     "Nothing to verify: /dev/null gives no EEPROM data\n",
     std::vector<std::string>{}},
    {"a file that cannot be read: nothing is read from the chip, the run goes on",
     "",
     {},
     {"-vp", "missing.hex", "-dd", "-en"},
     1,
     found + "Device codes: 1e 93 01\n",
     "Cannot open input file missing.hex!\nmissing.hex: No such file or directory\n",
     std::vector<std::string>{}},
    {"a bad HEX file",
     "",
     {{"e.hex", ":0100000041BF\n:00000001FF\n"}},
     {"-ve", "e.hex", "-dd"},
     1,
     found + "Device codes: 1e 93 01\n",
     "Bad checksum at e.hex line 1: 0xbf (expected 0xbe)\n",
     std::vector<std::string>{}},
};

TEST_F(Formats, VerifyComparesEveryCellAFileGivesWithTheChip) {
    for (const verify_case& c : verify_cases) {
        SCOPED_TRACE(c.what);
        start(c.settings, c.files);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.reads) {
            EXPECT_EQ(reads_of(sent()), *c.reads);
        }
    }
}

// As with -le, the chip is only woken once the file has been read: a run
// that did nothing else goes on into the menu.
TEST_F(Formats, VerifyCommandsAskForTheFile) {
    board("flash 000000:2211\nflash 000001:bbaa\nflash 000002:ffcc\n");
    file("p.hex", words_hex);
    run_result r = run({}, "VP\np.hex\nve\nmissing.eep\nvp\n/dev/null\nq\n");
    EXPECT_EQ(r.status, 0);
    const std::string tail = "Enter command: Enter program file name to verify: "
                             "Program memory verified (0-2)\n"
                             "Enter command: Enter EEPROM file name to verify: "
                             "Enter command: Enter program file name to verify: "
                             "Enter command: Reset is active\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.err, "Cannot open input file missing.eep!\nmissing.eep: No such file or directory\n"
                     "Nothing to verify: /dev/null gives no program memory data\n");
}

} // namespace

namespace {

// One rule of names for every file read or written without a format named:
// .hex, .ihx and .ihex Intel HEX; .bin and .raw raw binary; .elf ELF, which
// is only read; any other name the text image (a read tells Intel HEX and
// ELF by content, so a .hex file of text records still loads).
TEST_F(Formats, FileNamesTellTheFormat) {
    const std::string board_words = "flash 000000:2211\nflash 000001:bbaa\nflash 000002:ffcc\n";
    const std::string hex = ":060000001122AABBCCFF97\r\n:00000001FF\r\n";
    const std::string bin = std::string("\x11\x22\xaa\xbb\xcc\xff", 6);
    const std::string rom = "000000:2211\n000001:bbaa\n000002:ffcc\n";
    struct {
        const char* name;
        std::string text;
    } saves[] = {{"back.hex", hex}, {"back.IHX", hex}, {"back.ihex", hex},
                 {"back.bin", bin}, {"back.raw", bin}, {"back.rom", rom}};
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        start(board_words, {});
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-sp", save.name},
              std::vector<std::string>{"-U", std::string("flash:r:") + save.name}}) {
            run_result r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(path(save.name)), save.text);
        }
        // Read back by its name alone, onto a fresh board.
        board();
        run_result r = run({"-ce", "-lp", save.name, "-vp", save.name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(records(), lines_of(board_words));
    }
    // The menu's saves follow the same rule.
    start(board_words, {});
    run_result r = run({}, "SP\nmenu.hex\n0\n2\nq\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("menu.hex")), hex);
    // A .hex file that holds text records, as saves once wrote them, loads.
    start("", {{"old.hex", rom}});
    r = run({"-lp", "old.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(), lines_of(board_words));
    // ELF is read only.
    start(board_words, {});
    r = run({"-sp", "back.elf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write output file back.elf!\nback.elf: ELF files are read, not "
                     "written (save as .hex, .bin or .rom)\n");
    EXPECT_FALSE(file_exists(path("back.elf")));
}

} // namespace
