// SPDX-License-Identifier: GPL-3.0-or-later
// romconv end to end: one table of small files converted in both directions
// between the image files, Intel HEX and raw binary, every error of the HEX
// reader, the converter's own errors, and ELF files from the AVR tool chain
// checked against the tool chain's own conversions.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

run_result romconv(const std::vector<std::string>& args, const std::string& cwd) {
    return run_parisp_with(args, {.cwd = cwd, .argv0 = "romconv", .program = ROMCONV_EXE});
}

const std::string end_record = ":00000001FF\r\n";

struct conversion {
    const char* what;
    std::vector<std::string> args; // the last two are IN and OUT
    std::string in;                // the text of IN
    std::string out;               // the text of OUT afterwards
    std::string err = "";          // when set: the error, status 1 and no OUT
};

const conversion conversions[] = {
    // The program's own image files to HEX and binary.
    {"program words go low byte first, a gap starts a new record",
     {"in.rom", "out.hex"},
     "000000:e00f\n000001:bb07\n000005:1234\n",
     ":040000000FE007BB4B\r\n:02000A003412AE\r\n" + end_record},
    {"a run of 18 bytes is cut into 16 and 2",
     {"in.rom", "out.hex"},
     "000010:0100\n000011:0302\n000012:0504\n000013:0706\n000014:0908\n000015:0b0a\n"
     "000016:0d0c\n000017:0f0e\n000018:1110\n",
     ":10002000000102030405060708090A0B0C0D0E0F58\r\n:020030001011AD\r\n" + end_record},
    {"the last word of program memory",
     {"in.rom", "out.hex"},
     "000fff:abcd\n",
     ":021FFE00CDAB69\r\n" + end_record},
    {"EEPROM bytes, up to the last address",
     {"in.eep", "out.hex"},
     "0000:41\n0001:42\n01ff:00\n",
     ":0200000041427B\r\n:0101FF0000FF\r\n" + end_record},
    {"an image without records is the end record alone", {"in.rom", "out.hex"}, "", end_record},
    {"binary from address 0, the gaps erased",
     {"in.rom", "out.bin"},
     "000003:abcd\n000001:1234\n",
     std::string("\xff\xff\x34\x12\xff\xff\xcd\xab", 8)},
    {"EEPROM binary", {"in.eep", "out.bin"}, "0002:7f\n", "\xff\xff\x7f"},
    // HEX and binary to the program's own image files.
    {"HEX records in any order; a word with one byte given keeps 0xff in the other",
     {"in.hex", "out.rom"},
     ":03000200aabbccca\n:020000001122cb\n:00000001ff\n",
     "000000:2211\n000001:bbaa\n000002:ffcc\n"},
    {"blank lines, CR LF, white space around records, start addresses, Ctrl-Z",
     {"in.hex", "out.rom"},
     "\r\n  :0400000300001234B3\r\n\n\t:020000003412B8 \r\n:0400000500000000F7\r\n"
     ":00000001FF\r\n\x1a:junk",
     "000000:1234\n"},
    {"one byte given twice with the same value",
     {"in.hex", "out.rom"},
     ":0100000041BE\n:0100000041BE\n:00000001FF\n",
     "000000:ff41\n"},
    {"the highest word after an extended linear address record of 0",
     {"in.hex", "out.rom"},
     ":020000040000FA\n:021FFE00CDAB69\n:00000001FF\n",
     "000fff:abcd\n"},
    {"EEPROM addresses from 0x810000 count from there",
     {"in.hex", "out.eep"},
     ":02000004008179\n:0101FF005AA5\n:00000001FF\n",
     "01ff:5a\n"},
    {"an extended segment address record",
     {"in.hex", "out.eep"},
     ":020000020010EC\n:0200FE0061623D\n:00000001FF\n",
     "01fe:61\n01ff:62\n"},
    {"a HEX file with the end record alone", {"in.hex", "out.rom"}, ":00000001FF\n", ""},
    {"-e takes the EEPROM side of a HEX file",
     {"-e", "in.hex", "out.bin"},
     ":02000004008179\n:0100020041BC\n:00000001FF\n",
     "\xff\xff\x41"},
    {"binary of odd length into program words",
     {"in.bin", "out.rom"},
     "\x01\x02\x03",
     "000000:0201\n000001:ff03\n"},
    {"binary into HEX", {"in.bin", "out.hex"}, "\x41\x42", ":0200000041427B\r\n" + end_record},
    {"extensions in either case",
     {"IN.HEX", "OUT.ROM"},
     ":020000003412B8\n:00000001FF\n",
     "000000:1234\n"},
    {"the other HEX extensions",
     {"in.ihx", "out.eep"},
     ":0100000041BE\n:00000001FF\n",
     "0000:41\n"},
    {"the other HEX extensions", {"in.ihex", "out.raw"}, ":0100000041BE\n:00000001FF\n", "A\xff"},

    // Every error of the HEX reader: nothing is written.
    {"bad checksum",
     {"in.hex", "out.rom"},
     ":0100000041BF\n:00000001FF\n",
     "",
     "Bad checksum at in.hex line 1: 0xbf (expected 0xbe)\n"},
    {"unknown record type",
     {"in.hex", "out.rom"},
     ":00000006FA\n",
     "",
     "Unknown record type at in.hex line 1: 06\n"},
    {"an odd character in a record",
     {"in.hex", "out.rom"},
     ":0100000041BG\n",
     "",
     "Odd character at in.hex line 1: 'G' in column 13\n"},
    {"a line that is no record",
     {"in.hex", "out.rom"},
     ":0100000041BE\n  x\n",
     "",
     "Odd character at in.hex line 2: 'x' in column 3\n"},
    {"a control character",
     {"in.hex", "out.rom"},
     ":01000000\00141BE\n",
     "",
     "Odd character at in.hex line 1: 0x01 in column 10\n"},
    {"a line too short for any record",
     {"in.hex", "out.rom"},
     ":0000\n",
     "",
     "Short line at in.hex line 1: 4 hex digits, the record needs 10\n"},
    {"a line shorter than its byte count",
     {"in.hex", "out.rom"},
     ":0200000041BD\n",
     "",
     "Short line at in.hex line 1: 12 hex digits, the record needs 14\n"},
    {"a line longer than its byte count",
     {"in.hex", "out.rom"},
     ":00000001FF00\n",
     "",
     "Long line at in.hex line 1: 12 hex digits, the record needs 10\n"},
    {"an end record with data",
     {"in.hex", "out.rom"},
     ":0100000100FE\n",
     "",
     "Bad record at in.hex line 1: type 01 needs 0 data bytes, not 1\n"},
    {"an address record of one byte",
     {"in.hex", "out.rom"},
     ":0100000200FD\n",
     "",
     "Bad record at in.hex line 1: type 02 needs 2 data bytes, not 1\n"},
    {"program memory ends at byte 0x1fff",
     {"in.hex", "out.rom"},
     ":021FFE00CDAB69\n:0120000001DE\n:00000001FF\n",
     "",
     "Data beyond the memory at in.hex line 2: byte address 0x2000 (program memory ends at "
     "0x1fff)\n"},
    // Extended address records reach past 16 bits: what they place beyond
    // the memory is refused, not folded onto byte 0.
    {"an extended linear address beyond program memory",
     {"in.hex", "out.rom"},
     ":020000040001F9\n:02000000EFBE51\n:00000001FF\n",
     "",
     "Data beyond the memory at in.hex line 2: byte address 0x10000 (program memory ends at "
     "0x1fff)\n"},
    {"an extended segment address beyond program memory",
     {"in.hex", "out.rom"},
     ":020000021000EC\n:02000000EFBE51\n:00000001FF\n",
     "",
     "Data beyond the memory at in.hex line 2: byte address 0x10000 (program memory ends at "
     "0x1fff)\n"},
    {"EEPROM ends at 0x1ff, also counted from 0x810000",
     {"in.hex", "out.eep"},
     ":02000004008179\n:010200005BA2\n:00000001FF\n",
     "",
     "Data beyond the memory at in.hex line 2: byte address 0x810200 (EEPROM ends at 0x1ff)\n"},
    {"two records give one byte different values",
     {"in.hex", "out.rom"},
     ":0100000041BE\n:0100000042BD\n:00000001FF\n",
     "",
     "Conflicting data at in.hex line 2: byte address 0x0 was given 0x41 before, now 0x42\n"},
    {"no end record",
     {"in.hex", "out.rom"},
     ":0100000041BE\n",
     "",
     "No end of file record in in.hex\n"},
    {"a record after the end record",
     {"in.hex", "out.rom"},
     ":00000001FF\n\n:0100000041BE\n",
     "",
     "Record after the end of file record at in.hex line 3\n"},
    {"a binary file too long for EEPROM",
     {"in.bin", "out.eep"},
     std::string(513, '\x55'),
     "",
     "Data beyond the memory in in.bin: byte address 0x200 (EEPROM ends at 0x1ff)\n"},
    {"a bad line of an image file is reported on standard error",
     {"in.rom", "out.hex"},
     "000000:1234\nzz\n",
     "",
     "Bad data at in.rom line 2\n   Bad input : zz\n   Bad len   : 2 (expected 11)\n"},
    {"a program memory record above word 0xffff: no file",
     {"in.rom", "out.hex"},
     "000000:1234\n010000:dead\n",
     "",
     "Bad address at in.rom line 2\n   Bad input : 010000:dead\n"
     "   Bad addr  : 0x10000 (expected 0...4095)\n"},
    {"a negative EEPROM value: no file",
     {"in.eep", "out.eep"},
     "0010:-1\n",
     "",
     "Bad value at in.eep line 1\n   Bad input : 0010:-1\n"},

    // The converter's own errors.
    {"an extension it does not know",
     {"in.txt", "out.hex"},
     "",
     "",
     "romconv: in.txt: unknown extension (use .rom, .eep, .hex, .ihx, .ihex, .bin, .raw or "
     ".elf)\n"},
    {"ELF is read, not written",
     {"in.hex", "out.elf"},
     ":00000001FF\n",
     "",
     "romconv: out.elf: ELF files are read, not written\n"},
    {"program memory into an EEPROM image file",
     {"in.rom", "out.eep"},
     "000000:1234\n",
     "",
     "romconv: in.rom holds program memory, out.eep EEPROM\n"},
    {"-e with a program memory image file",
     {"-e", "in.hex", "out.rom"},
     ":00000001FF\n",
     "",
     "romconv: -e takes EEPROM, but out.rom holds program memory\n"},
};

TEST(Romconv, ConvertsBetweenTheFormatsAndRefusesBadFiles) {
    for (const conversion& c : conversions) {
        SCOPED_TRACE(c.what);
        temp_folder dir;
        const std::string in = c.args[c.args.size() - 2];
        const std::string out = c.args.back();
        write_file(dir.path(in), c.in);
        run_result r = romconv(c.args, dir.dir);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(read_file(dir.path(out)), c.out);
            EXPECT_EQ(files_in(dir.dir).size(), 2u) << "no temporary file left";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(files_in(dir.dir), std::vector<std::string>{in}) << "nothing written";
        }
    }
}

TEST(Romconv, AFailedConversionLeavesAnOlderOutputAsItWas) {
    temp_folder dir;
    write_file(dir.path("in.hex"), ":0100000041BF\n:00000001FF\n");
    write_file(dir.path("out.rom"), "000000:1234\n");
    run_result r = romconv({"in.hex", "out.rom"}, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.path("out.rom")), "000000:1234\n");
    EXPECT_EQ(files_in(dir.dir), (std::vector<std::string>{"in.hex", "out.rom"}));
}

TEST(Romconv, ReportsFilesItCannotOpen) {
    temp_folder dir;
    write_file(dir.path("in.eep"), "0000:41\n");
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"missing.hex", "out.rom"},
         "Cannot open input file missing.hex!\nmissing.hex: No such file or directory\n"},
        {{"in.eep", "nowhere/out.hex"},
         "Cannot open output file nowhere/out.hex!\nnowhere/out.hex: No such file or "
         "directory\n"},
    };
    for (const auto& c : cases) {
        run_result r = romconv(c.args, dir.dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Romconv, ShowsItsUsage) {
    run_result help = romconv({"-h"}, ".");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: romconv [-e] [-part name] IN OUT\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("   -e "), std::string::npos);
    EXPECT_EQ(help.err, "");
    // The first line shows every option that the list below it gives, but -h.
    const std::string first = lines_of(help.out).at(0);
    int listed = 0;
    for (const std::string& line : lines_of(help.out)) {
        if (line.rfind("   -", 0) != 0 || line.rfind("   -h ", 0) == 0)
            continue;
        listed++;
        std::string option = line.substr(3, line.find(" - ") - 3);
        option.erase(option.find_last_not_of(' ') + 1);
        EXPECT_NE(first.find("[" + option + "]"), std::string::npos)
            << first << " lacks " << option;
    }
    EXPECT_GE(listed, 2) << help.out;

    struct {
        std::vector<std::string> args;
        std::string first_line;
    } wrong[] = {
        {{}, "usage: romconv [-e] [-part name] IN OUT"},
        {{"a.hex"}, "usage: romconv [-e] [-part name] IN OUT"},
        {{"a.hex", "b.rom", "c.rom"}, "usage: romconv [-e] [-part name] IN OUT"},
        {{"-x", "a.hex", "b.rom"}, "romconv: unknown option (-x)!"},
    };
    for (const auto& c : wrong) {
        run_result r = romconv(c.args, ".");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err).at(0), c.first_line);
        EXPECT_NE(r.err.find(help.out), std::string::npos) << "the whole usage text";
    }
}

#ifdef ELF_FIXTURES
const std::string fixtures = ELF_FIXTURES;
#endif

// ELF files that avr-gcc linked (tests/elf/): what romconv makes of them
// matches the tool chain's own binaries byte for byte.
TEST(Romconv, TakesElfFilesAsTheToolChainDoes) {
#ifndef ELF_FIXTURES
    GTEST_SKIP() << "avr-gcc and avr-objcopy are not installed: no ELF fixtures to convert";
#else
    temp_folder dir;
    struct {
        std::vector<std::string> args;
        std::string out;
        std::string expected;
    } cases[] = {
        {{fixtures + "/program.elf", "p.bin"}, "p.bin", read_file(fixtures + "/program.bin")},
        {{"-e", fixtures + "/program.elf", "e.bin"},
         "e.bin",
         read_file(fixtures + "/program.eep.bin")},
        {{fixtures + "/program.elf", "p.rom"},
         "p.rom",
         "000000:e00f\n000001:bb07\n000002:cffd\n000003:0201\n000004:0003\n"},
        {{fixtures + "/program.elf", "e.eep"}, "e.eep", "0000:41\n0001:42\n"},
        {{fixtures + "/top.elf", "t.rom"}, "t.rom", "000000:cfff\n000fff:abcd\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        run_result r = romconv(c.args, dir.dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir.path(c.out)), c.expected);
    }
    ASSERT_GT(read_file(fixtures + "/program.bin").size(), 6u) << "the .data initialisers too";
#endif
}

// An ELF file for the machine the tests run on (romconv itself) and a file
// that only has the name need no AVR tool chain; the rest are its fixtures.
TEST(Romconv, RefusesElfFilesItCannotTake) {
    temp_folder dir;
    write_file(dir.path("hex.elf"), ":00000001FF\n");
    const std::string host = dir.path("host.elf");
    write_file(host, read_file(ROMCONV_EXE));
    const std::string header = read_file(host).substr(0, 20);
    const int host_machine = static_cast<unsigned char>(header[18]) |
                             static_cast<unsigned char>(header[19]) << 8; // e_machine, LSB first
    struct refusal {
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<refusal> cases = {
        {{host, "p.hex"},
         "ELF file " + host + " is not for AVR (machine " + std::to_string(host_machine) + ")\n"},
        {{"hex.elf", "p.hex"}, "Bad ELF file hex.elf: no ELF header\n"},
    };
#ifdef ELF_FIXTURES
    write_file(dir.path("object.elf"), read_file(fixtures + "/program.o"));
    cases.insert(
        cases.end(),
        {
            {{"-e", fixtures + "/top.elf", "e.hex"},
             "ELF file " + fixtures + "/top.elf has no .eeprom section\n"},
            {{fixtures + "/beyond.elf", "p.hex"},
             "Data beyond the memory in " + fixtures +
                 "/beyond.elf, section .high: byte address 0x2000 (program memory ends at "
                 "0x1fff)\n"},
            {{fixtures + "/overlap.elf", "p.hex"},
             "Conflicting data in " + fixtures +
                 "/overlap.elf, section .text: byte address 0x0 was given 0xcd before, now "
                 "0xff\n"},
            {{"object.elf", "p.hex"}, "ELF file object.elf is not an executable (type 1)\n"},
        });
#else
    std::cout << "avr-gcc and avr-objcopy are not installed: ELF fixtures left out\n";
#endif
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.err);
        run_result r = romconv(c.args, dir.dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(dir.path(c.args.back()))) << "nothing written";
    }
}

} // namespace
