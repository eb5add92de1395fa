// SPDX-License-Identifier: GPL-3.0-or-later
// What the program tells a user who is stuck, end to end on simulated
// boards: a new board made for the part named, a board whose part line alone
// makes it another part, and the lines after a failed write, burn or verify
// that say what to do next.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string found = "Found LPT1 (I/O base 0x378)\n";
const std::string clear_bits = "(a write can only clear bits: erase the chip first, -ce)\n";
const std::string code_read = "30 00 00 00"; // the first of the three device code reads

int count(const std::vector<std::string>& items, const std::string& item) {
    int n = 0;
    for (const std::string& s : items)
        n += s == item;
    return n;
}

class NewBoard : public board_test {};

// A board that has no file yet is made for the part the last -part names,
// before or after -sim; the options are walked with their arguments, so a
// "-part" that is an option's file name names nothing. A board that exists
// keeps its part.
TEST_F(NewBoard, IsOfThePartNamedWhereverPartStands) {
    // A new page-mode chip runs on its slow factory clock.
    const std::string slow = "Chip answered with SCK held 2\n";
    struct {
        const char* what;
        std::string existing; // the board file before the run; "" = none
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        std::string part; // the board's part line afterwards
    } cases[] = {
        {"-part after -sim",
         "",
         {"-sim", "b.sim", "-part", "atmega8", "-dd"},
         0,
         found + slow + "Device codes: 1e 93 07\n",
         "",
         "part atmega8"},
        {"-part before -sim, other options between",
         "",
         {"-part", "ATmega16", "-sck", "2", "-sim", "b.sim", "-x2000", "-dd"},
         0,
         found + "Device codes: 1e 94 03\n",
         "",
         "part atmega16"},
        {"the last -part",
         "",
         {"-part", "atmega8", "-sim", "b.sim", "-part", "attiny2313", "-dd"},
         0,
         found + slow + "Device codes: 1e 91 0a\n",
         "",
         "part attiny2313"},
        {"a file named -part is no part option",
         "",
         {"-part", "atmega32", "-sim", "b.sim", "-sp", "-part", "-dd"},
         0,
         found + slow + "Program memory file -part written (0-0)\nDevice codes: 1e 95 02\n",
         "",
         "part atmega32"},
        {"-part auto: the default part",
         "",
         {"-sim", "b.sim", "-part", "auto", "-dd"},
         0,
         found + "Device codes: 1e 93 01\n",
         "Part: at90s8515 (device codes 1e 93 01)\n",
         "part at90s8515"},
        {"no -part: the default part",
         "",
         {"-sim", "b.sim", "-dd"},
         0,
         found + "Device codes: 1e 93 01\n",
         "",
         "part at90s8515"},
        {"an empty board file is a new board",
         "\n",
         {"-sim", "b.sim", "-part", "atmega88", "-dd"},
         0,
         found + slow + "Device codes: 1e 93 0a\n",
         "",
         "part atmega88"},
        {"a board that exists keeps its part",
         "chip present\n",
         {"-sim", "b.sim", "-part", "atmega8", "-dd"},
         1,
         found,
         "Device codes 1e 93 01 are those of at90s8515, not atmega8!\n",
         "part at90s8515"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (!c.existing.empty())
            file("b.sim", c.existing);
        run_result r = run_parisp(c.args, "", folder->dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(count_lines(read_file(path("b.sim")), c.part), 1) << read_file(path("b.sim"));
    }
}

// A board file leaves out what follows from its part, so the part line is
// all that tells two new boards of different parts apart: a board of the
// default part with its part line changed is, line for line, a new board of
// that part, and the chip on it shows that part's codes and fuses.
TEST_F(NewBoard, ChangingItsPartLineMakesItThatPart) {
    const struct {
        const char* part;
        const char* codes;
        const char* fuses; // as -df shows them; "" = no fuse bytes
    } parts[] = {
        {"at90s1200", "1e 90 01", ""},
        {"at90s2343", "1e 91 03", "Lock bits: ff  Fuse low: df\n"},
        {"at90s8535", "1e 93 03", "Lock bits: ff  Fuse low: df\n"},
        {"attiny2313", "1e 91 0a", "Lock bits: ff  Fuse low: 64  high: df  extended: ff\n"},
        {"atmega8", "1e 93 07", "Lock bits: ff  Fuse low: e1  high: d9\n"},
        {"atmega16", "1e 94 03", "Lock bits: ff  Fuse low: e1  high: 99\n"},
        {"atmega328p", "1e 95 0f", "Lock bits: ff  Fuse low: 62  high: d9  extended: ff\n"},
    };
    // --version ends the run before the cable is used: the board is saved as
    // it was made, its clock at 0.
    run_result r = run_parisp({"-sim", "default.sim", "--version"}, "", folder->dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = read_file(path("default.sim"));
    const std::string default_line = "\npart at90s8515\n";
    ASSERT_NE(made.find(default_line), std::string::npos) << made;
    for (const auto& p : parts) {
        SCOPED_TRACE(p.part);
        std::string edited = made;
        edited.replace(edited.find(default_line), default_line.size(),
                       std::string("\npart ") + p.part + "\n");
        std::filesystem::remove(path("new.sim"));
        r = run_parisp({"-part", p.part, "-sim", "new.sim", "--version"}, "", folder->dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(path("new.sim")), edited);

        write_file(path("b.sim"), edited);
        std::vector<std::string> args = {"-sim", "b.sim", "-part", "auto", "-dd"};
        if (p.fuses[0] != '\0')
            args.push_back("-df");
        r = run_parisp(args, "", folder->dir);
        EXPECT_EQ(r.status, 0);
        const bool classic = std::string(p.part).rfind("at90s", 0) == 0;
        const std::string slow = classic ? "" : "Chip answered with SCK held 2\n";
        EXPECT_EQ(r.out, found + slow + "Device codes: " + p.codes + "\n" + p.fuses);
        EXPECT_EQ(r.err, std::string("Part: ") + p.part + " (device codes " + p.codes + ")\n");
    }
}

class Hints : public board_test {};

// A flash write that failed where the chip holds a 0 under a 1 of the file
// says that only an erase raises bits; a cell that reads 1s where the file
// has 0s, and EEPROM (whose writes erase their byte), do not.
TEST_F(Hints, AFailedFlashWriteThatWouldRaiseABitSaysToEraseFirst) {
    struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        std::string failure;
        bool hint;
    } cases[] = {
        {"a byte-mode burn over a word not erased",
         "flash 000000:ff00\n",
         {"-lp", "p.rom"},
         "Error! Write to flash memory low byte 0x000 failed! (0x0!=0x34)\n",
         true},
        {"a page-mode burn over a word not erased",
         "part atmega8\nflash 000000:1200\n",
         {"-part", "atmega8", "-lp", "p.rom"},
         "Error! Write to flash memory low byte 0x000 failed! (0x0!=0x34)\n",
         true},
        {"a word altered where only its high byte must rise",
         "flash 000007:0034\n",
         {"-ap", "7", "1234"},
         "Error! Write to flash memory high byte 0x007 failed! (0x0!=0x12)\n",
         true},
        {"a flash cell that does not take the write, reading 1s",
         "bad-cell flash 0\n",
         {"-lp", "p.rom"},
         "Error! Write to flash memory low byte 0x000 failed! (0xff!=0x34)\n",
         false},
        {"an EEPROM byte that keeps a 0",
         "eeprom 0000:00\nbad-cell eeprom 0\n",
         {"-le", "d.eep"},
         "Error! Write to EEPROM memory byte 0x000 failed! (0x0!=0x41)\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.settings, {{"p.rom", "000000:1234\n"}, {"d.eep", "0000:41\n"}});
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.failure + (c.hint ? clear_bits : ""));
    }
}

// A burn or verify that failed without -part reads the device codes, once
// in the run, and names the part they are those of when that is not the
// default part. With -part, or when the codes are the default part's or no
// part's, nothing is added.
TEST_F(Hints, AFailedBurnOrVerifyWithoutPartNamesThePartTheChipShows) {
    const std::string add_atmega8 =
        "The chip's device codes 1e 93 07 are those of atmega8: add -part atmega8\n";
    struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
        int code_reads; // times the device codes were read
    } cases[] = {
        {"a burn on an atmega8",
         "part atmega8\n",
         {"-lp", "p.rom"},
         "",
         1,
         "Error! Write to flash memory low byte 0x000 failed! (0xff!=0x34)\n" + add_atmega8,
         1},
        {"a verify on an attiny2313",
         "part attiny2313\neeprom 0000:40\n",
         {"-ve", "d.eep"},
         "",
         1,
         "Verify error at 0x000: chip 0x40, file 0x41\n"
         "EEPROM verify failed: 1 of 1 bytes differ\n"
         "The chip's device codes 1e 91 0a are those of attiny2313: add -part attiny2313\n",
         1},
        {"a burn and a verify that both fail: the codes are read once",
         "part atmega8\n",
         {"-lp", "p.rom", "-vp", "p.rom"},
         "",
         1,
         "Error! Write to flash memory low byte 0x000 failed! (0xff!=0x34)\n" + add_atmega8 +
             "Verify error at 0x000: chip 0xffff, file 0x1234\n"
             "Program memory verify failed: 1 of 1 words differ\n",
         1},
        {"LP in the menu",
         "part atmega8\n",
         {},
         "LP\np.rom\nQ\n",
         0,
         "Error! Write to flash memory low byte 0x000 failed! (0xff!=0x34)\n" + add_atmega8,
         1},
        {"the codes of the default part",
         "flash 000000:0000\n",
         {"-vp", "p.rom"},
         "",
         1,
         "Verify error at 0x000: chip 0x0000, file 0x1234\n"
         "Program memory verify failed: 1 of 1 words differ\n",
         1},
        {"the codes of no part",
         "part atmega8\nsignature 12 34 56\n",
         {"-vp", "p.rom"},
         "",
         1,
         "Verify error at 0x000: chip 0xffff, file 0x1234\n"
         "Program memory verify failed: 1 of 1 words differ\n",
         1},
        {"with -part the codes were read at the start",
         "part atmega8\nsck-min-ticks 0\nbad-cell flash 0\n",
         {"-part", "atmega8", "-lp", "p.rom", "-vp", "p.rom"},
         "",
         1,
         "Error! Write to flash memory low byte 0x000 failed! (0xff!=0x34)\n"
         "Verify error at 0x000: chip 0xffff, file 0x1234\n"
         "Program memory verify failed: 1 of 1 words differ\n",
         1},
        {"a burn that works reads nothing", "", {"-lp", "p.rom", "-vp", "p.rom"}, "", 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Chips clocked fast enough for the default part's unheld exchange.
        start("sck-min-ticks 0\n" + c.settings,
              {{"p.rom", "000000:1234\n"}, {"d.eep", "0000:41\n"}});
        run_result r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(count(sent(), code_read), c.code_reads);
    }
}

// A Programming Enable that failed says on standard error what to try: the
// default part (no -part) is never searched, so a new ATmega or ATtiny on
// its slow factory clock must be named; a search that found no hold points
// at the cable, the power and the clock fuses. A part named with -sck, and
// a classic part named, get the failure alone. The word changes nothing on
// standard output, nor a single port access: the default part's failure
// leaves the trace of a named at90s8515's, its reset pulse of three waits
// and ten attempts, each followed by a wait and an SCK pulse of two.
TEST_F(Hints, AFailedProgrammingEnableSaysWhatToTry) {
    const std::string unnamed = "(a new ATmega or ATtiny runs on a slow clock and answers only "
                                "when named: add -part NAME, or -part auto)\n";
    const std::string no_hold = "(no answer with SCK held 1 to 1024: check the cable, the chip's "
                                "power, and that its clock fuses name a clock it has)\n";
    struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"a new atmega8, no -part", "part atmega8\n", {"-dd"}, unnamed},
        {"no chip, no -part", "chip none\n", {"-dd"}, unnamed},
        {"no chip, no -part, -sck given", "chip none\n", {"-sck", "3", "-dd"}, unnamed},
        {"no chip, a page-mode part named", "chip none\n", {"-part", "atmega8", "-dd"}, no_hold},
        {"no chip, -part auto", "chip none\n", {"-part", "auto", "-dd"}, no_hold},
        {"a chip past the longest hold",
         "part atmega8\nclock-khz 1\n",
         {"-part", "atmega8", "-dd"},
         no_hold},
        {"a page-mode part named with -sck",
         "part atmega8\n",
         {"-part", "atmega8", "-sck", "1", "-dd"},
         ""},
        {"no chip, the default part named", "chip none\n", {"-part", "at90s8515", "-dd"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.settings, {});
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, found + "Chip can not be enabled...\n");
        EXPECT_EQ(r.err, c.err);
    }

    start("chip none\n", {});
    run_result named = run({"-part", "at90s8515", "-dd"});
    const std::string named_trace = trace();
    start("chip none\n", {});
    run_result plain = run({"-dd"});
    EXPECT_EQ(plain.out, named.out);
    EXPECT_EQ(trace(), named_trace);
    std::vector<std::string> waits; // the runs of control register reads
    for (const std::string& line : lines_of(trace()))
        if (line.rfind("R 37a ", 0) == 0 && line.find(" x") != std::string::npos)
            waits.push_back(line.substr(line.rfind(' ') + 1));
    std::vector<std::string> classic(3, "x40000");
    classic.insert(classic.end(), 30, "x8000");
    EXPECT_EQ(waits, classic);
}

} // namespace

namespace {

// A chip whose lock bits keep its memories reads 0xff everywhere: after a
// verify, burn or fuse write that failed, the lock bits are read (where the
// part shows them) and the line says why and what to do.
TEST_F(Hints, AFailureOnALockedChipSaysItIsLocked) {
    const std::string locked = "The chip is locked (lock bits fc): erase it first, -ce\n";
    struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        std::string err_tail; // the end of standard error
    } cases[] = {
        {"a verify",
         "part atmega8\nlock 2\nsck-min-ticks 0\n",
         {"-part", "atmega8", "-vp", "p.hex"},
         "Program memory verify failed: 1 of 1 words differ\n" + locked},
        {"a burn",
         "part atmega8\nlock 2\nsck-min-ticks 0\n",
         {"-part", "atmega8", "-lp", "p.hex"},
         "Error! Write to flash memory low byte 0x000 failed! (0xff!=0x41)\n" + locked},
        {"a fuse write",
         "part atmega8\nlock 2\nsck-min-ticks 0\n",
         {"-part", "atmega8", "-fh", "d8"},
         "Error! Write to fuse high byte failed! (0xd9!=0xd8)\n" + locked},
        {"an unlocked chip says nothing of locks",
         "part atmega8\nsck-min-ticks 0\nflash 000000:0000\n",
         {"-part", "atmega8", "-vp", "p.hex"},
         "Program memory verify failed: 1 of 1 words differ\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.settings, {{"p.hex", ":0100000041BE\n:00000001FF\n"}});
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.err.size(), c.err_tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err_tail.size()), c.err_tail) << r.err;
        EXPECT_EQ(count_lines(r.err, locked.substr(0, locked.size() - 1)),
                  c.err_tail.find("locked") != std::string::npos ? 1 : 0);
    }
}

// A run that ends on an error of its command line before it reaches the
// port leaves no new board behind; a board that was there is kept as it was.
TEST_F(NewBoard, ARunThatFailsBeforeThePortMakesNoBoard) {
    const std::vector<std::vector<std::string>> runs = {
        {"-sim", "typo.sim", "-part", "atmega328pp", "-ce"},
        {"-part", "atmega8", "-sim", "typo.sim", "-q"},
        {"-sim", "typo.sim", "-x0", "-ce"},
        {"-sim", "typo.sim", "-dp", "0"},
        {"-sim", "typo.sim", "-cable", "nosuch", "-ce"},
        {"-sim", "typo.sim", "-part", "attiny10"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[3]);
        fresh();
        run_result r = run_parisp(args, "", folder->dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(path("typo.sim")));
    }
    // The corrected command then finds no board of the wrong part in its way.
    run_result r = run_parisp({"-sim", "typo.sim", "-part", "atmega328p", "-dd"}, "", folder->dir);
    EXPECT_EQ(r.status, 0) << r.err;
    board("part atmega8\nflash 000000:1234\n");
    EXPECT_EQ(run({"-part", "atmega328pp", "-ce"}).status, 1);
    EXPECT_EQ(records(), std::vector<std::string>{"flash 000000:1234"});
    EXPECT_NE(read_file(path("b.sim")).find("\npart atmega8\n"), std::string::npos);
}

} // namespace
