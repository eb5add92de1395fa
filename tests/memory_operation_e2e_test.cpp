// SPDX-License-Identifier: GPL-3.0-or-later
// -U memory:op:file[:format] end to end on simulated boards: each memory
// with each operation in the formats that matter, round trips through the
// files a read writes, and the mistakes a -U argument can hold. The board's
// trace and file are the oracle of what reached the chip.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string found = "Found LPT1 (I/O base 0x378)\n";
const std::string erased = "Sending the chip ERASE command\n";
const std::string enable = "ac 53 00 00";
const std::string erase = "ac 80 00 00";

const std::string words_hex = ":03000200AABBCCCA\n:020000001122CB\n:00000001FF\n";
const std::string three_words = "flash 000000:2211\nflash 000001:bbaa\nflash 000002:ffcc\n";
const std::vector<std::string> three_records = {"flash 000000:2211", "flash 000001:bbaa",
                                                "flash 000002:ffcc"};

// The instructions that change the chip: writes of flash, EEPROM, fuses and
// lock, and Chip Erase (Programming Enable left out).
std::vector<std::string> changes(const std::vector<std::string>& sent) {
    std::vector<std::string> kept;
    for (const std::string& s : sent)
        if (s != enable && (s.rfind("ac ", 0) == 0 || s.rfind("40 ", 0) == 0 ||
                            s.rfind("48 ", 0) == 0 || s.rfind("c0 ", 0) == 0))
            kept.push_back(s);
    return kept;
}

// Chips clocked fast enough for the unheld exchange: the memories, not the
// clock, are the point here.
class MemoryOperation : public board_test {
  protected:
    void start(const std::string& settings, const named_files& texts) {
        board_test::start("sck-min-ticks 0\n" + settings, texts);
    }
};

struct operation_case {
    const char* what;
    std::string settings;
    named_files files;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> writes;  // the write instructions the chip got
    named_files saved;                // files the run wrote, with their contents
    std::vector<std::string> records; // the board's memories afterwards
};

const operation_case operation_cases[] = {
    {"flash w from HEX burns the cells the file gives, then verifies them",
     "",
     {{"p.hex", words_hex}},
     {"-ce", "-U", "flash:w:p.hex"},
     0,
     found + erased + "writing Flash memory (0-2)\n.\nProgram memory verified (0-2)\n",
     "",
     {erase, "40 00 00 11", "48 00 00 22", "40 00 01 aa", "48 00 01 bb", "40 00 02 cc",
      "48 00 02 ff"},
     {},
     three_records},
    {"flash r in each format: Intel HEX named, raw binary and text by extension",
     three_words,
     {},
     {"-U", "flash:r:back.hex:i", "-U", "flash:r:back.bin", "-U", "flash:r:back.rom"},
     0,
     found + "Program memory file back.hex written (0-2)\n"
             "Program memory file back.bin written (0-2)\n"
             "Program memory file back.rom written (0-2)\n",
     "",
     {},
     {{"back.hex", ":060000001122AABBCCFF97\r\n:00000001FF\r\n"},
      {"back.bin", std::string("\x11\x22\xaa\xbb\xcc\xff", 6)},
      {"back.rom", "000000:2211\n000001:bbaa\n000002:ffcc\n"}},
     three_records},
    {"flash v against a file that differs in one word",
     three_words,
     {{"p.rom", "000000:1234\n000001:bbaa\n"}},
     {"-U", "flash:v:p.rom:t"},
     1,
     found,
     "Verify error at 0x000: chip 0x2211, file 0x1234\n"
     "Program memory verify failed: 1 of 2 words differ\n",
     {},
     {},
     three_records},
    {"eeprom w from raw binary, named",
     "",
     {{"e.img", "\x5a\xa5"}},
     {"-U", "eeprom:w:e.img:r"},
     0,
     found + "writing EEPROM memory (0-1)\n.\nEEPROM verified (0-1)\n",
     "",
     {"c0 00 00 5a", "c0 00 01 a5"},
     {},
     {"eeprom 0000:5a", "eeprom 0001:a5"}},
    {"a file name with a colon: the last field is a format only when one character long",
     "",
     {{"a:b.hex", words_hex}},
     {"-ce", "-U", "flash:w:a:b.hex"},
     0,
     found + erased + "writing Flash memory (0-2)\n.\nProgram memory verified (0-2)\n",
     "",
     {erase, "40 00 00 11", "48 00 00 22", "40 00 01 aa", "48 00 01 bb", "40 00 02 cc",
      "48 00 02 ff"},
     {},
     three_records},
    {"fuse bytes read into files: a value line, Intel HEX of the byte at address 0",
     "part atmega8\n",
     {},
     {"-U", "hfuse:r:h.txt:m", "-U", "lfuse:r:l.hex", "-U", "lock:r:k.bin"},
     0,
     found + "Fuse high byte d9 written to h.txt\nFuse low byte e1 written to l.hex\n"
             "Lock byte ff written to k.bin\n",
     "",
     {},
     {{"h.txt", "0xd9\n"}, {"l.hex", ":01000000E11E\r\n:00000001FF\r\n"}, {"k.bin", "\xff"}},
     {}},
    {"fuse w of an immediate value and of a file, read back; v of each",
     "part atmega8\n",
     {{"l.txt", "  0xe4\n"}},
     {"-U", "hfuse:w:0xd8:m", "-U", "lfuse:w:l.txt", "-U", "hfuse:v:216:m", "-U", "lfuse:v:l.txt"},
     0,
     found + "Fuse high byte written: d8\nFuse low byte written: e4\n"
             "Note: the clock source changed (CKSEL 4, was 1): the chip will need that clock to "
             "be programmed again.\n"
             "Fuse high byte verified: d8\nFuse low byte verified: e4\n",
     "",
     {"ac a8 00 d8", "ac a0 00 e4"},
     {},
     {}},
    {"fuse v that differs: reported, the run goes on with status 1",
     "part atmega8\n",
     {},
     {"-U", "lfuse:v:0xff:m", "-dd"},
     1,
     found + "Device codes: 1e 93 07\n",
     "Fuse low byte verify failed: chip e1, file ff\n",
     {},
     {},
     {}},
    {"a fuse write that would unprogram SPIEN is refused as -fh refuses it",
     "part atmega8\n",
     {},
     {"-U", "hfuse:w:0xf9:m", "-dd"},
     1,
     found,
     "Refused: fuse high byte f9 would unprogram SPIEN (serial programming enable): the chip "
     "would no longer take serial programming instructions, and that could not be undone "
     "through this cable.\n",
     {},
     {},
     {}},
    {"a fuse the part lacks",
     "part atmega8\n",
     {},
     {"-U", "efuse:w:0xff:m"},
     1,
     found,
     "The atmega8 has no extended fuse byte!\n",
     {},
     {},
     {}},
    {"a part without fuse bytes",
     "",
     {},
     {"-U", "lfuse:r:l.txt"},
     1,
     found,
     "The at90s8515 has no fuse bytes!\n",
     {},
     {},
     {}},
    {"lock w programs both lock bits and reads them back",
     "part atmega8\n",
     {},
     {"-U", "lock:w:0xfc:m", "-U", "lock:v:0xfc:m"},
     0,
     found + "Lock byte written: fc\nLock byte verified: fc\n",
     "",
     {"ac e0 00 fc"},
     {},
     {}},
    {"lock w of bits the chip has programmed: only an erase unprograms them",
     "part atmega8\n",
     {},
     {"-U", "lock:w:0xfc:m", "-U", "lock:w:0xff:m", "-dd"},
     1,
     found + "Lock byte written: fc\n",
     "Error! Write to lock byte failed! (0xfc!=0xff)\n"
     "(lock bits can only be cleared: erase the chip first, -ce)\n",
     {"ac e0 00 fc", "ac e0 00 ff"},
     {},
     {}},
    {"lock w that the chip has not taken when it is read back",
     "part atmega8\nfuse-ticks 100000\n",
     {},
     {"-U", "lock:w:0xfe:m"},
     1,
     found,
     "Error! Write to lock byte failed! (0xff!=0xfe)\n",
     {"ac e0 00 fe"},
     {},
     {}},
    {"efuse w and v: the bits the byte lacks read 1 and are not compared",
     "part atmega328p\n",
     {},
     {"-U", "efuse:w:0x05:m", "-U", "efuse:v:0x05:m"},
     0,
     found + "Fuse extended byte written: fd\nFuse extended byte verified: fd\n",
     "",
     {"ac a4 00 fd"},
     {},
     {}},
    {"values of m for EEPROM and flash, bytes from address 0 (a word low byte first)",
     "",
     {},
     {"-ce", "-U", "eeprom:w:0x11,0x22,0x33:m", "-U", "flash:w:0x11,0x22,0xaa:m"},
     0,
     found + erased +
         "writing EEPROM memory (0-2)\n.\nEEPROM verified (0-2)\n"
         "writing Flash memory (0-1)\n.\nProgram memory verified (0-1)\n",
     "",
     {erase, "c0 00 00 11", "c0 00 01 22", "c0 00 02 33", "40 00 00 11", "48 00 00 22",
      "40 00 01 aa", "48 00 01 ff"},
     {},
     {"flash 000000:2211", "flash 000001:ffaa", "eeprom 0000:11", "eeprom 0001:22",
      "eeprom 0002:33"}},
    {"flash r as the value lists h, d, o and b",
     three_words,
     {},
     {"-U", "flash:r:h.txt:h", "-U", "flash:r:d.txt:d", "-U", "flash:r:o.txt:o", "-U",
      "flash:r:b.txt:b"},
     0,
     found + "Program memory file h.txt written (0-2)\nProgram memory file d.txt written (0-2)\n"
             "Program memory file o.txt written (0-2)\nProgram memory file b.txt written (0-2)\n",
     "",
     {},
     {{"h.txt", "0x11,0x22,0xaa,0xbb,0xcc,0xff\n"},
      {"d.txt", "17,34,170,187,204,255\n"},
      {"o.txt", "021,042,0252,0273,0314,0377\n"},
      {"b.txt", "0b10001,0b100010,0b10101010,0b10111011,0b11001100,0b11111111\n"}},
     three_records},
    {"signature and calibration bytes read and verified",
     "part atmega8\n",
     {{"sig.hex", ":030000001E930745\n:00000001FF\n"}},
     {"-U", "signature:r:s.txt", "-U", "signature:v:sig.hex", "-U", "calibration:r:c.txt:d", "-U",
      "calibration:v:0x5a,0x5b,0x5c,0x5e:m"},
     1,
     found + "Signature 1e 93 07 written to s.txt\nSignature verified: 1e 93 07\n"
             "Calibration bytes 5a 5b 5c 5d written to c.txt\n",
     "Calibration bytes verify failed: chip 5a 5b 5c 5d, file 5a 5b 5c 5e\n",
     {},
     {{"s.txt", "0x1e,0x93,0x07\n"}, {"c.txt", "90,91,92,93\n"}},
     {}},
    {"calibration bytes on a part without them",
     "",
     {},
     {"-U", "calibration:r:c.txt"},
     1,
     found,
     "The at90s8515 has no calibration bytes!\n",
     {},
     {},
     {}},
    {"lock w on a classic part takes the mode instruction",
     "",
     {},
     {"-U", "lock:w:0xfe:m"},
     0,
     found + "Lock byte sent: fe (the at90s8515 does not show it to a read)\n",
     "",
     {"ac fd 00 00"},
     {},
     {}},
};

TEST_F(MemoryOperation, EachMemoryWithEachOperation) {
    for (const operation_case& c : operation_cases) {
        SCOPED_TRACE(c.what);
        start(c.settings, c.files);
        std::vector<std::string> args = c.args;
        if (c.settings.rfind("part ", 0) == 0) // the part the board is, named
            args.insert(args.begin(), {"-part", c.settings.substr(5, c.settings.find('\n') - 5)});
        run_result r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(changes(sent()), c.writes);
        for (const auto& [name, text] : c.saved)
            EXPECT_EQ(read_file(path(name)), text) << name;
        if (!c.records.empty()) {
            EXPECT_EQ(records(), c.records);
        }
    }
}

// What a read writes, a write takes back: the same memory on a fresh board,
// in each format the program writes.
TEST_F(MemoryOperation, ReadFilesWriteTheSameMemoryBack) {
    for (const char* file : {"x.hex:i", "x.img:r", "x.hex", "x.bin", "x.rom", "x.txt:t"}) {
        SCOPED_TRACE(file);
        start(three_words, {});
        ASSERT_EQ(run({"-U", std::string("flash:r:") + file}).status, 0);
        board();
        run_result r = run({"-ce", "-U", std::string("flash:w:") + file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(records(), three_records);
    }
}

// Mistakes in the argument are found before the chip is touched.
TEST_F(MemoryOperation, MalformedArgumentsAreRefusedBeforeTheChip) {
    const std::string lists = "h, d, o and b are written by reads, give values with m or a file in "
                              "i, r, t or a";
    const std::string not_values = "not a list of byte values (0 to 255 each, as 0xd9, 0331 or "
                                   "217, separated by commas)";
    struct {
        std::string arg, why;
    } cases[] = {
        {"flash", "malformed memory operation, use -U memory:op:file[:format]"},
        {"flash:w:", "malformed memory operation, use -U memory:op:file[:format]"},
        {"flash:w::i", "malformed memory operation, use -U memory:op:file[:format]"},
        {"rom:w:p.hex",
         "no such memory, use flash, eeprom, lfuse, hfuse, efuse, lock, signature or calibration"},
        {"flash:x:p.hex", "no such operation, use w (write), r (read) or v (verify)"},
        {"flash:w:p.hex:q", "no such format, use i, e, r, t, a, m, h, d, o or b"},
        {"flash:r:p.elf:e", "ELF files are read only, save as i, r or t"},
        {"flash:r:p.elf", "ELF files are read only, save as i, r or t"},
        {"hfuse:v:p.elf:e", "ELF files give flash and eeprom only"},
        {"signature:w:0x1e,0x93,0x07:m",
         "the signature and the calibration bytes are read only, use r or v"},
        {"flash:w:p.txt:h", lists},
        {"eeprom:v:p.txt:b", lists},
        {"flash:r:p.hex:a", "a (the format told by content) is for files that are read"},
        {"hfuse:w:0x100:m", not_values},
        {"hfuse:w:d9:m", not_values},
        {"eeprom:w:1,,2:m", not_values},
        {"eeprom:w:1,2,:m", not_values},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        start("part atmega8\n", {});
        run_result r = run({"-part", "atmega8", "-ce", "-U", c.arg});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "parisp: " + c.why + " (-U " + c.arg + ")!\n");
        EXPECT_EQ(trace(), "");
    }
}

// Every -U is checked before any option is carried out: a wrong file, or a
// folder that cannot take a read's file, leaves the chip as it was (the
// erase before it not sent, the cable not even looked for) and the run
// ends with its message and status 1.
TEST_F(MemoryOperation, AWrongFileTouchesNoChip) {
    const std::string flash164 = [] {
        std::string hex;
        for (int line = 0; line < 10; line++) {
            char record[64];
            unsigned sum = 16 + (line * 16 >> 8) + (line * 16 & 0xFF);
            std::string data;
            for (int i = 0; i < 16; i++) {
                data += "0C";
                sum += 0x0C;
            }
            snprintf(record, sizeof record, ":10%04X00%s%02X\n", line * 16, data.c_str(),
                     (0x100 - (sum & 0xFF)) & 0xFF);
            hex += record;
        }
        return hex + ":040A00000C0C0C0CC2\n:00000001FF\n";
    }();
    struct {
        const char* what;
        std::vector<std::string> args;
        named_files files;
        std::string err;
    } cases[] = {
        {"a missing file",
         {"-ce", "-U", "flash:w:typo.hex"},
         {},
         "Cannot open input file typo.hex!\ntypo.hex: No such file or directory\n"},
        {"a bad checksum",
         {"-ce", "-U", "flash:w:p.hex"},
         {{"p.hex", ":0100000041BF\n"}},
         "Bad checksum at p.hex line 1: 0xbf (expected 0xbe)\n"},
        {"a file too large for the part",
         {"-ce", "-U", "flash:w:p.hex"},
         {{"p.hex", ":020000040000FA\n:01200000419E\n:00000001FF\n"}},
         "Data beyond the memory at p.hex line 2: byte address 0x2000 (program memory ends at "
         "0x1fff)\n"},
        {"a verify after the erase, its file missing",
         {"-ce", "-U", "flash:w:p.hex", "-U", "eeprom:v:typo.eep"},
         {{"p.hex", words_hex}},
         "Cannot open input file typo.eep!\ntypo.eep: No such file or directory\n"},
        {"a read into a folder that is not there",
         {"-ce", "-U", "flash:r:out/back.hex"},
         {},
         "Cannot open output file out/back.hex!\nout/back.hex: No such file or directory\n"},
        {"a read into a file's name as a folder",
         {"-ce", "-U", "flash:r:p.hex/back.hex"},
         {{"p.hex", words_hex}},
         "Cannot open output file p.hex/back.hex!\np.hex/back.hex: Not a directory\n"},
        {"a read into a folder's name",
         {"-ce", "-U", "eeprom:r:."},
         {},
         "Cannot open output file .!\n.: Is a directory\n"},
        {"the cable search of -lpt comes after",
         {"-lpt1", "-U", "flash:w:typo.hex"},
         {},
         "Cannot open input file typo.hex!\ntypo.hex: No such file or directory\n"},
        {"a flash program as the low fuse",
         {"-ce", "-U", "lfuse:w:blink.hex"},
         {{"blink.hex", flash164}},
         "lfuse takes one byte: blink.hex gives 164\n"},
        {"a text file with more after a NUL",
         {"-U", "lock:w:l.txt"},
         {{"l.txt", std::string("0xe1\0junk", 9)}},
         "No byte value in l.txt: it holds something else than numbers\n"},
        {"a fuse file without a number",
         {"-U", "hfuse:w:h.txt"},
         {{"h.txt", "d9 please\n"}},
         "No byte value in h.txt: \"d9\" is not a byte value (0 to 255, as 0xd9, 0331 or 217)\n"},
        {"an empty file",
         {"-ce", "-U", "flash:w:empty.hex"},
         {{"empty.hex", ""}},
         "Nothing to write: empty.hex gives no program memory data\n"},
        {"a lock byte away from address 0",
         {"-U", "lock:w:k.hex"},
         {{"k.hex", ":0100010041BD\n:00000001FF\n"}},
         "lock takes its bytes from address 0: k.hex gives one at 0x1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start("part atmega8\n" + three_words, c.files);
        std::vector<std::string> args = {"-part", "atmega8"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(trace(), "");
        EXPECT_EQ(records(), three_records);
    }
}

// "-" is standard input for a write or verify and standard output for a
// read; a read into it leaves standard output to the data alone, the run's
// messages going to standard error, so that a pipe gets a clean file.
TEST_F(MemoryOperation, StandardStreamsStandForTheFile) {
    start(three_words, {});
    run_result r = run({"-U", "flash:r:-:i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ":060000001122AABBCCFF97\r\n:00000001FF\r\n");
    EXPECT_EQ(r.err, found + "Program memory file <stdout> written (0-2)\n");

    start("part atmega8\n", {});
    r = run({"-part", "atmega8", "-ce", "-U", "flash:w:-", "-U", "lfuse:r:-", "-U",
             "flash:v:0xff,0xff:m"},
            words_hex);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0xe1\n");
    EXPECT_EQ(r.err, found + erased +
                         "writing Flash memory (0-2)\n.\nProgram memory verified (0-2)\n"
                         "Fuse low byte e1 written to <stdout>\n"
                         "Verify error at 0x000: chip 0x2211, file 0xffff\n"
                         "Program memory verify failed: 1 of 1 words differ\n");
    EXPECT_EQ(records(), three_records);

    start("", {});
    r = run({"-U", "flash:w:-", "-U", "eeprom:v:-"}, words_hex);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "parisp: standard input is read by an earlier -U already (-U eeprom:v:-)!\n");
    EXPECT_EQ(trace(), "");
}

// A file that an earlier option of the same command line writes is taken
// when its turn comes; a read's file in an unwritable folder is refused.
TEST_F(MemoryOperation, AFileAnEarlierOptionWritesIsCheckedAtItsTurn) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-U", "flash:r:x.hex", "-U", "flash:v:x.hex"},
          std::vector<std::string>{"-sp", "x.hex", "-U", "flash:v:x.hex:i"},
          std::vector<std::string>{"-U", "eeprom:r:e.bin", "-U", "eeprom:w:e.bin"}}) {
        SCOPED_TRACE(args[1]);
        start("part atmega8\n" + three_words, {});
        std::vector<std::string> all = {"-part", "atmega8"};
        all.insert(all.end(), args.begin(), args.end());
        run_result r = run(all);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(records(), three_records);
    }
}

} // namespace
