// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the part end to end: -part NAME, auto and list, the check of the
// device codes after Programming Enable, and the options that need a part
// with fuses, on simulated boards.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string found = "Found LPT1 (I/O base 0x378)\n";
const std::string enable = "ac 53 00 00";
const std::vector<std::string> code_reads = {"30 00 00 00", "30 00 01 00", "30 00 02 00"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct choice_case {
    const char* what;
    std::string settings;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> sent; // every instruction, reads included
};

class PartChoice : public board_test {};

// The codes are read once, right after the first Programming Enable, and
// only when -part was given; a mismatch ends the run before anything else
// reaches the chip.
TEST_F(PartChoice, TheDeviceCodesAreCheckedOnceAfterProgrammingEnable) {
    const std::vector<std::string> dd = code_reads;
    const choice_case cases[] = {
        {"the part named, in any case",
         "",
         {"-part", "AT90S8515", "-dd"},
         0,
         found + "Device codes: 1e 93 01\n",
         "",
         joined(joined({enable}, code_reads), dd)},
        {"the codes of another part",
         "signature 1e 93 07\n",
         {"-part", "at90s8515", "-ce", "-en"},
         1,
         found,
         "Device codes 1e 93 07 are those of atmega8, not at90s8515!\n",
         joined({enable}, code_reads)},
        {"the codes of no known part",
         "signature 12 34 56\n",
         {"-part", "at90s2313", "-dd"},
         1,
         found,
         "Device codes 12 34 56 are those of no known part, not at90s2313!\n",
         joined({enable}, code_reads)},
        {"a read-protected chip only warns, so that an erase can unlock it",
         "signature ff ff ff\n",
         {"-part", "at90s8515", "-ce"},
         0,
         found + "Sending the chip ERASE command\n",
         "Warning! Device codes ff ff ff: a locked or silent chip, taken for at90s8515\n",
         joined(joined({enable}, code_reads), {"ac 80 00 00", enable})},
        {"a silent chip only warns",
         "signature 00 00 00\n",
         {"-part", "at90s8515", "-dd"},
         0,
         found + "Device codes: 00 00 00\n",
         "Warning! Device codes 00 00 00: a locked or silent chip, taken for at90s8515\n",
         joined(joined({enable}, code_reads), dd)},
        {"auto takes the part of the codes, and says which",
         "",
         {"-part", "auto", "-ce"},
         0,
         found + "Sending the chip ERASE command\n",
         "Part: at90s8515 (device codes 1e 93 01)\n",
         joined(joined({enable}, code_reads), {"ac 80 00 00", enable})},
        {"auto and codes of no known part",
         "signature 1e 93 02\n",
         {"-part", "auto", "-dd"},
         1,
         found,
         "Device codes 1e 93 02 are those of no known part!\n",
         joined({enable}, code_reads)},
        {"auto and a locked chip",
         "signature ff ff ff\n",
         {"-part", "auto", "-ce"},
         1,
         found,
         "Device codes ff ff ff are those of no known part!\n"
         "A locked or silent chip shows them: name its part with -part NAME.\n",
         joined({enable}, code_reads)},
        {"-part after an option that used the chip",
         "",
         {"-dd", "-part", "at90s8515", "-dd"},
         1,
         found + "Device codes: 1e 93 01\n",
         "parisp: -part must come before the options that use the chip\n",
         joined({enable}, dd)},
        {"no such part",
         "",
         {"-part", "atmega9", "-dd"},
         1,
         "",
         "parisp: no such part (atmega9)!  Use -part list to see them.\n",
         {}},
        {"a chip of another interface",
         "",
         {"-part", "ATtiny10", "-dd"},
         1,
         "",
         "ATtiny10 is programmed through TPI/PDI/UPDI, which this cable cannot do\n",
         {}},
        {"another name of a row: its chip's codes",
         "part atmega16\nsck-min-ticks 0\n",
         {"-part", "ATmega16A", "-dd"},
         0,
         found + "Device codes: 1e 94 03\n",
         "",
         joined(joined({enable}, code_reads), dd)},
        {"a part without fuse bytes",
         "signature 1e 91 01\n",
         {"-part", "at90s2313", "-df"},
         1,
         found,
         "The at90s2313 has no fuse bytes!\n",
         joined({enable}, code_reads)},
        {"no -part: no fuse bytes on the default part",
         "signature 1e 91 01\n",
         {"-fl", "e1"},
         1,
         found,
         "The at90s8515 has no fuse bytes!\n",
         {enable}},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        board(c.settings);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(sent(), c.sent);
        if (!c.out.empty()) {
            // The exit's write may fold with the last bit's.
            EXPECT_EQ(lines_of(trace()).back().rfind("W 378 00", 0), 0u) << "RESET held at exit";
        }
    }
}

// One line per row of the part table, then one per name or family of
// another interface; every row's line has its codes and sizes.
TEST_F(PartChoice, ThePartListNamesEveryPartAndEnds) {
    run_result r = run({"-part", "list", "-dd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 100u);
    EXPECT_EQ(lines[0], "part        short     device codes  words  EEPROM  page words  interface");
    const std::vector<std::string> expected = {
        "at90s1200   1200      1e 90 01        512      64           -  SPI",
        "at90s8515   8515      1e 93 01       4096     512           -  SPI",
        "attiny2313  t2313     1e 91 0a       1024     128          16  SPI (also "
        "attiny2313a/t2313a)",
        "atmega328p  m328p     1e 95 0f      16384    1024          64  SPI",
        "atmega16    m16       1e 94 03       8192     512          64  SPI (also atmega16a/m16a)",
        "atmega1284p m1284p    1e 97 05      65536    4096         128  SPI",
        "atmega2560  m2560     1e 98 01     131072    4096         128  SPI",
        "atmega3250pa m3250pa   1e 95 0e      16384    1024          64  SPI",
        "atmega2564rfr2 m2564rfr2 1e a8 03     131072    8192         128  SPI",
        "at90usb82   -         1e 93 82       4096     512          64  SPI",
        "at90pwm2b   -         1e 93 83       4096     512          32  SPI (also at90pwm3b "
        "at90pwm1)",
        "atmega169   m169      1e 94 05       8192     512          64  SPI (also atmega169a/m169a "
        "atmega169p/m169p atmega169pa/m169pa atmega165/m165)",
        "attiny10    t10       -                  -       -           -  TPI",
        "atxmega*    -         -                  -       -           -  PDI",
        "atmega4809  m4809     -                  -       -           -  UPDI",
    };
    for (const std::string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    std::vector<std::string> spi, other;
    for (size_t i = 1; i < lines.size(); i++)
        (lines[i].find("  SPI") != std::string::npos ? spi : other).push_back(lines[i]);
    EXPECT_EQ(spi.size() + other.size(), lines.size() - 1);
    EXPECT_GE(spi.size(), 90u);
    EXPECT_EQ(spi.front().substr(0, 9), "at90s1200");
    EXPECT_EQ(trace(), "") << "the list needs no chip";
}

// A short id stands for its name wherever a part is named: -part (a chip
// of another interface too), a new board of -part, the board file's part
// line and romconv. The board keeps its full name.
TEST_F(PartChoice, AShortIdStandsForItsNameWhereverAPartIsNamed) {
    const struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {"-part, in any case",
         "part atmega16\nsck-min-ticks 0\n",
         {"-part", "M16A", "-dd"},
         0,
         found + "Device codes: 1e 94 03\n",
         ""},
        {"an AT90S by its digits",
         "",
         {"-part", "8515", "-dd"},
         0,
         found + "Device codes: 1e 93 01\n",
         ""},
        {"checked against the chip as the name is",
         "part atmega16\nsck-min-ticks 0\n",
         {"-part", "m8", "-dd"},
         1,
         found,
         "Device codes 1e 94 03 are those of atmega16, not atmega8!\n"},
        {"the board's part line",
         "part t2313a\nsck-min-ticks 0\n",
         {"-part", "auto", "-dd"},
         0,
         found + "Device codes: 1e 91 0a\n",
         "Part: attiny2313 (device codes 1e 91 0a)\n"},
        {"a chip of another interface",
         "",
         {"-part", "t10", "-dd"},
         1,
         "",
         "t10 is programmed through TPI/PDI/UPDI, which this cable cannot do\n"},
        {"no such id",
         "",
         {"-part", "m9", "-dd"},
         1,
         "",
         "parisp: no such part (m9)!  Use -part list to see them.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        board(c.settings);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The board file written back names the row, however it was named.
    fresh();
    board("part t2313a\nsck-min-ticks 0\n");
    ASSERT_EQ(run({"-part", "auto", "-dd"}).status, 0);
    std::string saved = read_file(path("b.sim"));
    EXPECT_NE(saved.find("\npart attiny2313\n"), std::string::npos) << saved;

    // A new board of -part, and romconv's sizes.
    run_result r = run_parisp({"-part", "m8", "-sim", "new.sim", "--version"}, "", folder->dir);
    ASSERT_EQ(r.status, 0) << r.err;
    saved = read_file(path("new.sim"));
    EXPECT_NE(saved.find("\npart atmega8\n"), std::string::npos) << saved;
    file("top.rom", "003fff:1234\n");
    r = run_parisp_with({"-part", "M32", "top.rom", "top.hex"},
                        {.cwd = folder->dir, .program = ROMCONV_EXE});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("top.hex")), ":027FFE0034123B\r\n:00000001FF\r\n");
}

// A board of each part of the list (the board knows each by the same name):
// -part auto takes the part from the chip's codes, says so, and the menu
// names it.
TEST_F(PartChoice, AutoFindsEveryPartOfTheListOnABoardOfIt) {
    struct listed {
        std::string name, codes;
        bool paged; // leaves the factory on its slow internal clock
    };
    std::vector<listed> parts;
    for (const std::string& line : lines_of(run({"-part", "list"}).out))
        if (line.find("  SPI") != std::string::npos) {
            std::string name = line.substr(0, line.find(' '));
            size_t codes = line.find("1e ");
            parts.push_back(
                {name, line.substr(codes, 8), line.find(" -  SPI") == std::string::npos});
        }
    ASSERT_GE(parts.size(), 90u);
    for (const auto& [name, codes, paged] : parts) {
        SCOPED_TRACE(name);
        fresh();
        file("b.sim", "part " + name + "\n");
        run_result r = run({"-part", "auto"}, "Q\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Part: " + name + " (device codes " + codes + ")\n");
        // A page-mode chip on its factory clock answers at a longer hold.
        const std::string part_line = "Part: " + name + "\n";
        size_t at = r.out.find(found);
        ASSERT_NE(at, std::string::npos) << r.out;
        at += found.size();
        const std::string slow = "Chip answered with SCK held ";
        if (paged) {
            EXPECT_EQ(r.out.compare(at, slow.size(), slow), 0) << r.out;
            at = r.out.find('\n', at) + 1;
        }
        EXPECT_EQ(r.out.compare(at, part_line.size(), part_line), 0) << r.out;
    }
}

TEST_F(PartChoice, TheMenuNamesThePartItWasGiven) {
    struct {
        std::vector<std::string> args;
        std::string after_enable;
        std::string err;
    } cases[] = {
        {{"-part", "auto"},
         "Part: at90s8515\n\n CE - Chip Erase\n",
         "Part: at90s8515 (device codes 1e 93 01)\n"},
        {{"-part", "At90s8515"}, "Part: at90s8515\n\n CE - Chip Erase\n", ""},
        {{}, "\n CE - Chip Erase\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no -part" : c.args[1]);
        fresh();
        board();
        run_result r = run(c.args, "Q\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.rfind("Placing chip into RESET\n" + found + c.after_enable, 0), 0u)
            << r.out;
        EXPECT_EQ(r.out.find(" DF - "), std::string::npos) << "no fuses on this part";
    }
}

} // namespace

namespace {

// ---------------------------------------------------------- boards of each part

struct part_row {
    const char* name;
    unsigned words, eeprom_bytes, page_words;
    const char* codes;
};

const part_row parts[] = {
    {"at90s1200", 512, 64, 0, "1e 90 01"},
    {"at90s2313", 1024, 128, 0, "1e 91 01"},
    {"at90s2323", 1024, 128, 0, "1e 91 02"},
    {"at90s2343", 1024, 128, 0, "1e 91 03"},
    {"at90s4414", 2048, 256, 0, "1e 92 01"},
    {"at90s4434", 2048, 256, 0, "1e 92 02"},
    {"at90s8515", 4096, 512, 0, "1e 93 01"},
    {"at90s8535", 4096, 512, 0, "1e 93 03"},
    {"attiny2313", 1024, 128, 16, "1e 91 0a"},
    {"atmega48", 2048, 256, 32, "1e 92 05"},
    {"atmega8", 4096, 512, 32, "1e 93 07"},
    {"atmega8515", 4096, 512, 32, "1e 93 06"},
    {"atmega8535", 4096, 512, 32, "1e 93 08"},
    {"atmega88", 4096, 512, 32, "1e 93 0a"},
    {"atmega16", 8192, 512, 64, "1e 94 03"},
    {"atmega168", 8192, 512, 64, "1e 94 06"},
    {"atmega32", 16384, 1024, 64, "1e 95 02"},
    {"atmega328p", 16384, 1024, 64, "1e 95 0f"},
    // Of the rows that came after: the smallest page, a part that waits 5 ms
    // a page, the largest flash and EEPROM.
    {"attiny13", 512, 64, 16, "1e 90 07"},
    {"attiny1634", 8192, 256, 16, "1e 94 12"},
    {"at90usb1286", 65536, 4096, 128, "1e 97 82"},
    {"atmega128", 65536, 4096, 128, "1e 97 02"},
    {"atmega2560", 131072, 4096, 128, "1e 98 01"},
    {"atmega256rfr2", 131072, 8192, 128, "1e a8 02"},
};

// What -part auto says on standard error once it has taken the part.
std::string part_taken(const part_row& p) {
    return std::string("Part: ") + p.name + " (device codes " + p.codes + ")\n";
}

std::string record(const char* format, unsigned address, unsigned value) {
    char text[32];
    snprintf(text, sizeof text, format, address, value);
    return text;
}

// The dots of a burn of n addresses: after the first and every 100th.
std::string dots(unsigned n) { return std::string((n + 99) / 100, '.'); }

// A whole memory as a save writes it: every address, erased where cells
// does not give one.
std::string saved(const char* format, unsigned size, unsigned erased,
                  const std::vector<std::pair<unsigned, unsigned>>& cells) {
    std::vector<unsigned> values(size, erased);
    for (const auto& [a, v] : cells)
        values[a] = v;
    std::string text;
    for (unsigned a = 0; a < size; a++)
        text += record(format, a, values[a]) + "\n";
    return text;
}

class PartBoards : public board_test {
  protected:
    // A board of the part without a trace: full saves of the large parts
    // would make it long. Its chip runs fast enough for the unheld exchange
    // unless the settings say otherwise.
    void plain_board(const std::string& settings) { file("b.sim", "sck-min-ticks 0\n" + settings); }
    // A board with its trace on whose chip runs fast enough for the unheld
    // exchange.
    void fast_board(const std::string& settings) { board("sck-min-ticks 0\n" + settings); }
};

// On a board of each part: erase, burn both memories up to their last
// addresses, verify, save back; then -part auto finds the part and verifies
// again.
TEST_F(PartBoards, EveryPartTakesBothMemoriesToTheirTops) {
    for (const part_row& p : parts) {
        SCOPED_TRACE(p.name);
        fresh();
        plain_board(std::string("part ") + p.name + "\n");
        const unsigned top = p.words - 1, etop = p.eeprom_bytes - 1;
        const std::vector<std::pair<unsigned, unsigned>> words = {
            {0, 0x1234}, {1, 0x00ff}, {top / 2, 0x7f80}, {top - 1, 0xa5a5}, {top, 0x0f0f}};
        const std::vector<std::pair<unsigned, unsigned>> bytes = {{0, 0x41}, {etop, 0x7f}};
        std::string rom, eep;
        for (const auto& [a, v] : words)
            rom += record("%6.6x:%4.4x", a, v) + "\n";
        for (const auto& [a, v] : bytes)
            eep += record("%4.4x:%2.2x", a, v) + "\n";
        file("p.rom", rom);
        file("d.eep", eep);

        run_result r = run({"-part", p.name, "-ce", "-lp", "p.rom", "-le", "d.eep", "-vp", "p.rom",
                            "-ve", "d.eep", "-sp", "back.rom", "-se", "back.eep"});
        const std::string range = "(0-" + std::to_string(top) + ")";
        const std::string erange = "(0-" + std::to_string(etop) + ")";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, found + "Sending the chip ERASE command\n" + "writing Flash memory " +
                             range + "\n" + dots(p.words) + "\n" + "writing EEPROM memory " +
                             erange + "\n" + dots(p.eeprom_bytes) + "\n" +
                             "Program memory verified " + range + "\n" + "EEPROM verified " +
                             erange + "\n" + "Program memory file back.rom written " + range +
                             "\n" + "EEPROM file back.eep written " + erange + "\n");
        EXPECT_EQ(read_file(path("back.rom")), saved("%6.6x:%4.4x", p.words, 0xffff, words));
        EXPECT_EQ(read_file(path("back.eep")), saved("%4.4x:%2.2x", p.eeprom_bytes, 0xff, bytes));

        r = run(
            {"-part", "auto", "-vp", "p.rom", "-de", std::to_string(etop), std::to_string(etop)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, part_taken(p));
        EXPECT_EQ(r.out, found + "Program memory verified " + range + "\n\n" +
                             record("%3.3x :", etop, 0) + " 7f\n");
    }
}

// What changes the chip: every instruction but the reads and polls.
std::vector<std::string> changes_of(const std::vector<timed_instruction>& sent) {
    std::vector<std::string> changes;
    for (const timed_instruction& s : sent) {
        const std::string op = s.text.substr(0, 2);
        if (op != "20" && op != "28" && op != "a0" && op != "30" && op != "f0" && op != "50" &&
            op != "58")
            changes.push_back(s.text);
    }
    return changes;
}

// Pages without a given word are not written; each page written is waited
// for, by its page time or by Poll RDY/BSY, and read back.
TEST_F(PartBoards, PageModeWritesOnlyTheGivenPagesAndWaitsForEach) {
    struct {
        const char* part;
        bool polls;
    } cases[] = {{"atmega8", false}, {"atmega88", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        fresh();
        fast_board(std::string("part ") + c.part + "\n");
        // Pages 0 and 2 of 32 words; page 1 has no word of the file.
        file("p.rom", "000000:1234\n00001f:5678\n000040:9abc\n");
        run_result r = run({"-part", c.part, "-lp", "p.rom"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, found + "writing Flash memory (0-64)\n.\n");
        std::vector<timed_instruction> sent = timed_instructions(trace());
        EXPECT_EQ(changes_of(sent),
                  (std::vector<std::string>{enable, "40 00 00 34", "48 00 00 12", "40 00 1f 78",
                                            "48 00 1f 56", "4c 00 00 00", "40 00 00 bc",
                                            "48 00 00 9a", "4c 00 40 00"}));
        // From each page write to the first read back: the page time, and
        // no more than a poll or two beyond it.
        int pages = 0;
        for (size_t i = 0; i < sent.size(); i++) {
            if (sent[i].text.rfind("4c ", 0) != 0)
                continue;
            pages++;
            size_t next = i + 1, polls = 0;
            for (; next < sent.size() && sent[next].text.rfind("f0 ", 0) == 0; next++)
                polls++;
            ASSERT_LT(next, sent.size());
            EXPECT_EQ(sent[next].text.substr(0, 2), "20") << "read back after the page";
            uint64_t waited = sent[next].tick - sent[i].tick;
            EXPECT_GE(waited, 4500u);
            EXPECT_LT(waited, 4500u + 3 * 97);
            EXPECT_EQ(polls > 0, c.polls);
        }
        EXPECT_EQ(pages, 2);
        EXPECT_EQ(records(), (std::vector<std::string>{"flash 000000:1234", "flash 00001f:5678",
                                                       "flash 000040:9abc"}));
    }
}

// An image that starts in the middle of a page and runs over two more: each
// page is written once at its own first word, and every word lands (a page
// cut short would leave words erased while the burn says it worked).
TEST_F(PartBoards, APageModeBurnFromMidPageAcrossPagesWritesEveryWord) {
    for (const char* part : {"attiny2313", "atmega8", "atmega16"}) {
        SCOPED_TRACE(part);
        fresh();
        fast_board(std::string("part ") + part + "\n");
        unsigned page = 0;
        for (const part_row& p : parts)
            if (std::string(p.name) == part)
                page = p.page_words;
        ASSERT_NE(page, 0u);
        const unsigned first = page + page / 2, last = 3 * page + page / 2 + 2;
        std::string rom;
        std::vector<std::string> expected;
        for (unsigned a = first; a <= last; a++) {
            unsigned word = (a * 0x0101 + 0x1234) & 0x7FFF;
            rom += record("%6.6x:%4.4x", a, word) + "\n";
            expected.push_back(record("flash %6.6x:%4.4x", a, word));
        }
        file("p.rom", rom);
        run_result r = run({"-part", part, "-lp", "p.rom"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, found + "writing Flash memory (" + std::to_string(first) + "-" +
                             std::to_string(last) + ")\n" + dots(last - first + 1) + "\n");
        EXPECT_EQ(records(), expected);
        std::vector<std::string> page_writes;
        for (const std::string& s : sent())
            if (s.rfind("4c ", 0) == 0)
                page_writes.push_back(s);
        std::vector<std::string> pages;
        for (unsigned start = page; start <= last; start += page)
            pages.push_back(record("4c %02x %02x 00", start >> 8, start & 0xFF));
        EXPECT_EQ(page_writes, pages);
    }
}

// A word that does not take its page write: the first byte that reads back
// otherwise is reported, after the dots of the addresses before it; on a
// part of 16384 words its address takes four digits.
// Flash above 64K words: Load Extended Address Byte names the block before
// the first page write and read of each block, and only when the block
// changes; a part of 64K words sends none.
TEST_F(PartBoards, ALargeFlashIsReachedBlockByBlock) {
    fresh();
    fast_board("part atmega2560\n");
    file("p.rom", "00ffff:1234\n010000:5678\n01ffff:abcd\n");
    run_result r =
        run({"-part", "atmega2560", "-lp", "p.rom", "-vp", "p.rom", "-dp", "131071", "131071"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, found + "writing Flash memory (65535-131071)\n" + dots(65537) +
                         "\nProgram memory verified (65535-131071)\n\n1ffff : abcd\n");
    std::vector<std::string> blocks_and_pages;
    for (const std::string& s : sent())
        if (s.rfind("4d ", 0) == 0 || s.rfind("4c ", 0) == 0 || s == "28 ff ff 00" ||
            s == "28 00 00 00")
            blocks_and_pages.push_back(s);
    EXPECT_EQ(blocks_and_pages,
              (std::vector<std::string>{"4d 00 00 00", "4c ff 80 00", "28 ff ff 00", "4d 00 01 00",
                                        "4c 00 00 00", "28 00 00 00", "4c ff 80 00", "28 ff ff 00",
                                        "4d 00 00 00", "28 ff ff 00", "4d 00 01 00", "28 00 00 00",
                                        "28 ff ff 00", "28 ff ff 00"}));
    EXPECT_EQ(records(), (std::vector<std::string>{"flash 00ffff:1234", "flash 010000:5678",
                                                   "flash 01ffff:abcd"}));

    r = run({"-part", "atmega2560", "-dp", "0", "131072"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Illegal finish address 131072! (must be 0...131071)\n");

    fresh();
    fast_board("part atmega1284p\n");
    file("p.rom", "00ffff:1234\n");
    r = run({"-part", "atmega1284p", "-lp", "p.rom", "-dp", "65535", "65535"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, found + "writing Flash memory (65535-65535)\n.\n\nffff : 1234\n");
    for (const std::string& s : sent())
        EXPECT_NE(s.rfind("4d ", 0), 0u) << s;
}

TEST_F(PartBoards, APageThatDoesNotReadBackEndsTheBurnAtItsFirstDifference) {
    struct {
        const char* part;
        std::string settings;
        std::string rom;
        std::string out;
        std::string err;
    } cases[] = {
        {"atmega8", "bad-cell flash 0x25\n", "000020:1111\n000025:2222\n000027:3333\n",
         "writing Flash memory (32-39)\n.",
         "Error! Write to flash memory low byte 0x025 failed! (0xff!=0x22)\n"},
        {"atmega32", "bad-cell flash 0x3fff\n", "003fff:12ff\n",
         "writing Flash memory (16383-16383)\n",
         "Error! Write to flash memory high byte 0x3fff failed! (0xff!=0x12)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        fresh();
        plain_board(std::string("part ") + c.part + "\n" + c.settings);
        file("p.rom", c.rom);
        run_result r = run({"-part", c.part, "-lp", "p.rom"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, found + c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The notes of a board's trace: what the board saw the chip misused with.
std::vector<std::string> notes_of(const std::string& trace) {
    std::vector<std::string> notes;
    for (const std::string& line : lines_of(trace))
        if (line.rfind("# ", 0) == 0)
            notes.push_back(line);
    return notes;
}

// -ap and the menu's AP write a page-mode part's word as the data sheets
// ask: its low byte loaded, then its high byte, one page write, the wait,
// and the word read back; the rest of the page is left as it was.
TEST_F(PartBoards, AlteringAWordWritesItThroughThePageBuffer) {
    struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> changes; // after Programming Enable
        std::vector<std::string> read_back;
        std::vector<std::string> records;
    } cases[] = {
        {"-ap on a part that polls",
         "part atmega88\nflash 000044:abcd\n",
         {"-part", "atmega88", "-ap", "0x45", "1234"},
         "",
         {"40 00 05 34", "48 00 05 12", "4c 00 40 00"},
         {"20 00 45 00", "28 00 45 00"},
         {"flash 000044:abcd", "flash 000045:1234"}},
        {"-ap on a part that waits",
         "part atmega8\nflash 000046:abcd\n",
         {"-part", "atmega8", "-ap", "0x45", "00ff"},
         "",
         {"40 00 05 ff", "48 00 05 00", "4c 00 40 00"},
         {"20 00 45 00", "28 00 45 00"},
         {"flash 000045:00ff", "flash 000046:abcd"}},
        {"the menu's AP",
         "part attiny2313\n",
         {"-part", "attiny2313"},
         "AP\n0x3ff\n5a00\nQ\n",
         {"40 00 0f 00", "48 00 0f 5a", "4c 03 f0 00"},
         {"20 03 ff 00", "28 03 ff 00"},
         {"flash 0003ff:5a00"}},
        {"-ap above 64K words",
         "part atmega2560\n",
         {"-part", "atmega2560", "-ap", "0x10045", "1234"},
         "",
         {"4d 00 01 00", "40 00 45 34", "48 00 45 12", "4c 00 00 00"},
         {"20 00 45 00", "28 00 45 00"},
         {"flash 010045:1234"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fast_board(c.settings);
        run_result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<timed_instruction> sent = timed_instructions(trace());
        EXPECT_EQ(changes_of(sent), joined({enable}, c.changes));
        std::vector<std::string> after;
        for (size_t i = 0; i < sent.size(); i++)
            if (sent[i].text.rfind("4c ", 0) == 0)
                for (size_t j = i + 1; j < sent.size(); j++)
                    if (sent[j].text.rfind("f0 ", 0) != 0)
                        after.push_back(sent[j].text);
        EXPECT_EQ(after, c.read_back);
        EXPECT_EQ(records(), c.records);
        EXPECT_EQ(notes_of(trace()), std::vector<std::string>{});
    }
}

// The waits of a page-mode part's data sheet are minimums: a delay factor
// below the default leaves them whole and one above lengthens them; the
// AT90S parts' waits, the program's own, scale with it either way. Each
// case's wait is measured in the trace from the instruction to the next.
TEST_F(PartBoards, TheDataSheetsWaitsAreMinimumsWhateverTheDelayFactor) {
    struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        const char* instruction; // the one waited after
        uint64_t wait;           // ticks
        std::vector<std::string> records;
    } cases[] = {
        {"an erase at -x1",
         "part atmega8\nreset-ticks 20\nflash 000010:0000\n",
         {"-part", "atmega8", "-x1", "-ce", "-dd"},
         "ac 80 00 00",
         9000,
         {}},
        {"an erase at -x1000, and the burn after it",
         "part atmega8\nflash 000010:0000\n",
         {"-part", "atmega8", "-x1000", "-ce", "-lp", "p.rom"},
         "ac 80 00 00",
         9000,
         {"flash 000010:1234"}},
        {"an erase at -x4000",
         "part atmega8\n",
         {"-part", "atmega8", "-x4000", "-ce", "-dd"},
         "ac 80 00 00",
         18000,
         {}},
        {"a page at -x1000",
         "part atmega8\n",
         {"-part", "atmega8", "-x1000", "-lp", "p.rom"},
         "4c 00 00 00",
         4500,
         {"flash 000010:1234"}},
        {"an EEPROM byte that cannot be polled, at -x1000",
         "part atmega8\neeprom 0005:00\n",
         {"-part", "atmega8", "-x1000", "-ae", "5", "ff", "-ae", "6", "12"},
         "c0 00 05 ff",
         9000,
         {"eeprom 0006:12"}},
        {"a fuse byte at -x1000",
         "part atmega8\n",
         {"-part", "atmega8", "-x1000", "-fl", "e4"},
         "ac a0 00 e4",
         4500,
         {}},
        {"an AT90S EEPROM byte at -x1000",
         "part at90s8515\neeprom 0005:00\n",
         {"-part", "at90s8515", "-x1000", "-ae", "5", "ff"},
         "c0 00 05 ff",
         5000,
         {}},
        {"an AT90S EEPROM byte at -x4000",
         "part at90s8515\neeprom 0005:00\n",
         {"-part", "at90s8515", "-x4000", "-ae", "5", "ff"},
         "c0 00 05 ff",
         20000,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fast_board(c.settings);
        file("p.rom", "000010:1234\n");
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<timed_instruction> sent = timed_instructions(trace());
        size_t i = 0;
        while (i < sent.size() && sent[i].text != c.instruction)
            i++;
        ASSERT_LT(i + 1, sent.size());
        // The wait, and the exchange of the instruction that follows it.
        uint64_t waited = sent[i + 1].tick - sent[i].tick;
        EXPECT_GE(waited, c.wait);
        EXPECT_LT(waited, c.wait + 200);
        EXPECT_EQ(records(), c.records);
        EXPECT_EQ(notes_of(trace()), std::vector<std::string>{});
    }
}

// The tries at Programming Enable a run made: each begins with its reset
// pulse, which ends in the data sheet's wait of 20000 reads on a part that
// may run slowly, and in three waits of 20 units on the classic parts.
size_t enable_tries(const std::string& trace) {
    auto ends_with = [](const std::string& line, const std::string& end) {
        return line.size() > end.size() &&
               line.compare(line.size() - end.size(), end.size(), end) == 0;
    };
    size_t quick = 0, classic = 0;
    for (const std::string& line : lines_of(trace)) {
        quick += line.rfind("R 37a ", 0) == 0 && ends_with(line, " x20000");
        classic += ends_with(line, " x40000");
    }
    return quick + classic / 3;
}

// Standard error after a search that found no hold.
const std::string no_hold =
    "(no answer with SCK held 1 to 1024: check the cable, the chip's power, "
    "and that its clock fuses name a clock it has)\n";

// A chip as it leaves the factory runs on its slow internal clock: without
// -sck the program tries again with each SCK level held twice as long until
// the chip answers, each hold but the last tried once; the hold is then
// narrowed down to the shortest that answers (the chip needs levels of
// sck-min-ticks, a hold of one tick less), the run says so and programs the
// chip at that hold. -sck N is tried alone; a chip slower than the longest
// hold gets the usual failure after every try, and a word on standard error.
// The AT90S default part is tried once.
TEST_F(PartBoards, AFactoryNewChipIsReachedAtTheSckHoldItNeeds) {
    file("p.rom", "000000:1234\n000021:5678\n");
    const std::string burnt = "writing Flash memory (0-33)\n.\nProgram memory verified (0-33)\n";
    const std::vector<std::string> burn = {"-lp", "p.rom", "-vp", "p.rom"};
    const std::string failed = found + "Chip can not be enabled...\n";
    auto held = [&](int hold) {
        return found + "Chip answered with SCK held " + std::to_string(hold) + "\n" + burnt;
    };
    struct {
        std::string settings;
        std::vector<std::string> args; // before the burn's
        int status;
        std::string out;
        size_t tries;
        std::string err = "";
    } cases[] = {
        // Holds 0 and 1 fail, 2 answers.
        {"part attiny85\n", {"-part", "attiny85"}, 0, held(2), 3},
        {"part atmega8\n", {"-part", "atmega8"}, 0, held(2), 3},
        {"part atmega32u4\n", {"-part", "atmega32u4"}, 0, held(2), 3},
        {"part atmega2560\n", {"-part", "atmega2560"}, 0, held(2), 3},
        // Another cable: MOSI and SCK share a register.
        {"part atmega8\nwiring dapa\n", {"-cable", "dapa", "-part", "atmega8"}, 0, held(2), 3},
        // Found from its codes: the lean exchange from the start.
        {"part atmega8\n",
         {"-part", "auto"},
         0,
         held(2),
         3,
         "Part: atmega8 (device codes 1e 93 07)\n"},
        {"part atmega8\n", {"-part", "atmega8", "-sck", "1"}, 1, failed, 1},
        {"part atmega8\n", {"-part", "atmega8", "-sck", "2"}, 0, found + burnt, 1},
        {"part atmega8\nsck-min-ticks 0\n", {"-part", "atmega8"}, 0, found + burnt, 1},
        // Doubling reaches 64, whose levels are just long enough: 48, 56,
        // 60, 62 and 63 fail, and 64 is taken again.
        {"part atmega8\nsck-min-ticks 65\n", {"-part", "atmega8"}, 0, held(64), 8 + 5 + 1},
        // Doubling overshoots to 128: 96, 80, 72, 68, 66 and 65 answer.
        {"part atmega8\nsck-min-ticks 66\n", {"-part", "atmega8"}, 0, held(65), 9 + 6},
        {"part atmega8\nsck-min-ticks 1025\n", {"-part", "atmega8"}, 0, held(1024), 11 + 1 + 10},
        {"part atmega8\nsck-min-ticks 1026\n", {"-part", "atmega8"}, 1, failed, 12, no_hold},
        // The default part is not searched.
        {"part at90s8515\nsck-min-ticks 3\n",
         {},
         1,
         failed,
         1,
         "(a new ATmega or ATtiny runs on a slow clock and answers only when named: add -part "
         "NAME, or -part auto)\n"},
        // The chip's clock: the board's, else what its fuses select.
        {"part atmega8\nclock-khz 8000\n", {"-part", "atmega8"}, 0, found + burnt, 1},
        {"part atmega8\nfuses e4\n", {"-part", "atmega8"}, 0, found + burnt, 1},
        // 250 kHz: levels of 9 ticks; 4 fails, 8 answers, 6 and 7 fail.
        {"part atmega8\nclock-khz 250\n", {"-part", "atmega8"}, 0, held(8), 5 + 2 + 1},
        // 600 kHz: levels of 4 ticks; 2 fails, 4 answers, and so does 3.
        {"part atmega8\nclock-khz 600\n", {"-part", "atmega8"}, 0, held(3), 4 + 1},
        // 128 kHz: levels of 16 ticks; 8 fails, 16 answers, 12 and 14 fail,
        // 15 answers.
        {"part atmega8\nclock-khz 128\n", {"-part", "atmega8"}, 0, held(15), 6 + 3},
        {"part atmega8\nclock-khz 8000\nsck-min-ticks 3\n", {"-part", "atmega8"}, 0, held(2), 3},
        // 1 kHz: levels of 2001 ticks, past the longest hold.
        {"part atmega8\nclock-khz 1\n", {"-part", "atmega8"}, 1, failed, 12, no_hold},
        {"part atmega8\nclock-khz 1\n", {"-part", "auto"}, 1, failed, 12, no_hold},
        {"part atmega8\nclock-khz 1\n", {"-part", "atmega8", "-sck", "2000"}, 0, found + burnt, 1},
        // Out of step at every reset: no hold answers at its one attempt,
        // the last answers after three extra SCK pulses, and the search is
        // made again with all ten attempts at each hold.
        {"part atmega8\nout-of-step 3\n", {"-part", "atmega8"}, 0, held(2), 12 + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + " " + std::to_string(c.args.size()));
        board(c.settings);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), burn.begin(), burn.end());
        run_result r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(enable_tries(trace()), c.tries);
        if (c.status == 0) {
            EXPECT_EQ(records(),
                      (std::vector<std::string>{"flash 000000:1234", "flash 000021:5678"}));
        }
    }
}

// A board that leaves sck-min-ticks out follows its chip's clock from run to
// run: fuses written for the internal 8 MHz oscillator make the next run fast.
TEST_F(PartBoards, TheSckLevelsTheBoardNeedsFollowTheClockItsFusesSelect) {
    board("part atmega8\n");
    run_result r = run({"-part", "atmega8", "-fl", "e4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(found + "Chip answered with SCK held 2\n", 0), 0u) << r.out;
    EXPECT_EQ(read_file(path("b.sim")).find("sck-min-ticks"), std::string::npos);
    r = run({"-part", "atmega8", "-df"});
    EXPECT_EQ(r.out, found + "Lock bits: ff  Fuse low: e4  high: d9\n");
}

// Debug mode shows each try of the search and the reply of each of its
// attempts: a hold is tried once, the last (1024 reads) ten times. Its
// exchange holds each level a tick longer than the lean one: at 128 kHz
// (levels of 16 ticks) holds 0 to 8 fail, 16 answers, 12 fails, 14
// answers, 13 fails, and 14 is taken again.
TEST_F(PartBoards, TheSearchTriesEachHoldOnceButTheLast) {
    auto replies = [](const std::string& out) {
        std::vector<std::string> r3;
        for (const std::string& line : lines_of(out))
            if (line.rfind("r3=", 0) == 0)
                r3.push_back(line);
        return r3;
    };
    const std::string no = "r3=ff ", yes = "r3=53 ";
    struct {
        std::string settings;
        int status;
        int tries;
        std::vector<std::string> r3; // the reply of each attempt
        std::string answered;
    } cases[] = {
        {"part atmega8\nclock-khz 128\n",
         0,
         10,
         {no, no, no, no, no, yes, no, yes, no, yes},
         "Chip answered with SCK held 14\n"},
        {"part atmega8\nclock-khz 1\n", 1, 12, std::vector<std::string>(11 + 10, no), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        board(c.settings);
        run_result r = run({"-d", "-part", "atmega8", "-dd"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(replies(r.out), c.r3);
        EXPECT_EQ(count_lines(r.out, "Sending the programming enable command"), c.tries);
        if (!c.answered.empty()) {
            EXPECT_NE(r.out.find(c.answered), std::string::npos) << r.out;
        }
    }
}

// The slowest clock the fuses select: -fl 63 puts an atmega328p on its
// 128 kHz oscillator divided by 8, whose SCK levels must last 126 ticks.
// The next run finds that hold by itself, burns and verifies; so does a run
// on a board given that clock.
TEST_F(PartBoards, AChipOnTheSlowestClockIsFoundWithoutSck) {
    file("p.rom", "000000:1234\n000021:5678\n");
    const std::vector<std::string> burn = {"-lp", "p.rom", "-vp", "p.rom"};
    const std::string burnt = found + "Chip answered with SCK held 125\n" +
                              "writing Flash memory (0-33)\n.\nProgram memory verified (0-33)\n";
    const std::vector<std::string> burnt_records = {"flash 000000:1234", "flash 000021:5678"};
    board("part atmega328p\n");
    run_result r = run({"-part", "atmega328p", "-fl", "63"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(found + "Chip answered with SCK held 2\nFuse low byte written: 63\n", 0),
              0u)
        << r.out;
    r = run(joined({"-part", "atmega328p"}, burn));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, burnt);
    EXPECT_EQ(records(), burnt_records);
    for (const char* part : {"atmega8", "atmega328p"}) {
        SCOPED_TRACE(part);
        fresh();
        file("p.rom", "000000:1234\n000021:5678\n");
        board(std::string("part ") + part + "\nclock-khz 16\n");
        r = run(joined({"-part", part}, burn));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, burnt);
        EXPECT_EQ(records(), burnt_records);
    }
}

// The page-mode parts' exchange holds its SCK levels as -sck asks: a chip
// that misses short levels answers with it and not without.
TEST_F(PartBoards, TheLeanExchangeHoldsSckAsAsked) {
    file("p.rom", "000000:1234\n000021:5678\n");
    struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-part", "atmega8", "-sck", "3", "-lp", "p.rom", "-vp", "p.rom"},
         0,
         found + "writing Flash memory (0-33)\n.\nProgram memory verified (0-33)\n"},
        {{"-part", "atmega8", "-sck", "0", "-lp", "p.rom"},
         1,
         found + "Chip can not be enabled...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        plain_board("part atmega8\nsck-min-ticks 3\n");
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// -part auto settles the limits before an address is checked, and says on
// standard error which part it took.
TEST_F(PartBoards, AutoTakesTheLimitsOfThePartFound) {
    const std::string atmega32 = "Part: atmega32 (device codes 1e 95 02)\n";
    struct {
        std::string settings;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"part atmega32\n",
         {"-part", "auto", "-de", "1020", "1023"},
         0,
         found + "\n3fc : ff ff ff ff\n",
         atmega32},
        {"part atmega32\n",
         {"-part", "auto", "-de", "0", "1024"},
         1,
         found + "Illegal finish address 1024! (must be 0...1023)\n",
         atmega32},
        {"part attiny2313\n",
         {"-part", "auto", "-ap", "1024", "0"},
         1,
         found + "Illegal value 1024! (must be 0...1023)\n",
         "Part: attiny2313 (device codes 1e 91 0a)\n"},
        {"part atmega32\n",
         {"-part", "auto", "-dp", "16382", "16383"},
         0,
         found + "\n3ffe : ffff ffff\n",
         atmega32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args[3] + " " + c.args[4]);
        fresh();
        plain_board(c.settings);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(PartBoards, TheMenuTakesThePartsLimits) {
    plain_board("part atmega32\n");
    run_result r = run({"-part", "atmega32"}, "AE\n1024\n1023\n5a\nQ\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Part: atmega32\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" DF - Display Fuse and lock bits\n WF - Write a Fuse byte\n"
                         " Q  - Quit program\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Enter command: EEPROM write address (0...1023) [0]: "
                         "Illegal value 1024! (must be 0...1023)\n"
                         "EEPROM write address (0...1023) [0]: "
                         "8-bit byte to write (0x0...0xff) [0x0]: Enter command: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(records(), std::vector<std::string>{"eeprom 03ff:5a"});
}

// ------------------------------------------------------------ fuses and lock bits

struct fuse_case {
    const char* what;
    std::string settings; // the board's, after its part
    std::vector<std::string> args;
    int status;
    std::string out; // after the found line
    std::string err;
    std::vector<std::string> writes; // instructions that change the chip, after the enable
    std::string fuses;               // the board's fuses line afterwards ("" = not checked)
};

// The board writes no fuses line while every byte is the factory's.
const std::string factory_fuses = "(none: the factory's)";

const std::string protected_for_good = ", and that could not be undone through this cable.\n";

const fuse_case fuse_cases[] = {
    {"three fuse bytes shown",
     "part atmega168\n",
     {"-part", "atmega168", "-df"},
     0,
     "Lock bits: ff  Fuse low: 62  high: df  extended: f9\n",
     "",
     {},
     ""},
    {"two fuse bytes shown",
     "part atmega8\n",
     {"-part", "atmega8", "-df"},
     0,
     "Lock bits: ff  Fuse low: e1  high: d9\n",
     "",
     {},
     ""},
    {"the fuse bit of an AT90S part, shown apart from its lock bits",
     "part at90s2343\nlock 1\n",
     {"-part", "at90s2343", "-df"},
     0,
     "Lock bits: 7f  Fuse low: df\n",
     "",
     {},
     ""},
    {"a new clock source is written with a note",
     "part atmega168\n",
     {"-part", "atmega168", "-fl", "60"},
     0,
     "Fuse low byte written: 60\nNote: the clock source changed (CKSEL 0, was 2): the chip "
     "will need that clock to be programmed again.\n",
     "",
     {"ac a0 00 60"},
     "fuses 60 -- --"},
    {"bits the extended byte does not have are written 1",
     "part atmega168\n",
     {"-part", "atmega168", "-fx", "0"},
     0,
     "Fuse extended byte written: f8\n",
     "",
     {"ac a4 00 f8"},
     "fuses -- -- f8"},
    {"a high byte that keeps the cable's fuses as they are",
     "part atmega8\n",
     {"-part", "atmega8", "-fh", "c9"},
     0,
     "Fuse high byte written: c9\n",
     "",
     {"ac a8 00 c9"},
     "fuses -- c9 --"},
    {"the AT90S fuse bit programmed",
     "part at90s2343\n",
     {"-part", "at90s2343", "-fl", "de"},
     0,
     "Fuse low byte written: de\nNote: the clock source changed (RCEN 0, was 1): the chip will "
     "need that clock to be programmed again.\n",
     "",
     {"ac be 00 00"},
     ""},
    {"SPIEN unprogrammed",
     "part atmega168\n",
     {"-part", "atmega168", "-fh", "ff"},
     1,
     "",
     "Refused: fuse high byte ff would unprogram SPIEN (serial programming enable): the chip "
     "would no longer take serial programming instructions" +
         protected_for_good,
     {},
     factory_fuses},
    {"RSTDISBL programmed",
     "part atmega168\n",
     {"-part", "atmega168", "-fh", "5f"},
     1,
     "",
     "Refused: fuse high byte 5f would program RSTDISBL (external reset disable): RESET would no "
     "longer put the chip into programming mode" +
         protected_for_good,
     {},
     ""},
    {"DWEN programmed",
     "part atmega168\n",
     {"-part", "atmega168", "-fh", "9f"},
     1,
     "",
     "Refused: fuse high byte 9f would program DWEN (debugWIRE enable): RESET would become the "
     "debugWIRE line and no longer enter programming mode" +
         protected_for_good,
     {},
     ""},
    {"RSTDISBL in bit 0 on the attiny2313",
     "part attiny2313\n",
     {"-part", "attiny2313", "-fh", "de"},
     1,
     "",
     "Refused: fuse high byte de would program RSTDISBL (external reset disable): RESET would no "
     "longer put the chip into programming mode" +
         protected_for_good,
     {},
     ""},
    {"DWEN in bit 7 on the attiny2313",
     "part attiny2313\n",
     {"-part", "attiny2313", "-fh", "5f"},
     1,
     "",
     "Refused: fuse high byte 5f would program DWEN (debugWIRE enable): RESET would become the "
     "debugWIRE line and no longer enter programming mode" +
         protected_for_good,
     {},
     ""},
    {"EESAVE in bit 6 on the attiny2313, next to DWEN, is written",
     "part attiny2313\n",
     {"-part", "attiny2313", "-fh", "9f"},
     0,
     "Fuse high byte written: 9f\n",
     "",
     {"ac a8 00 9f"},
     "fuses -- 9f --"},
    {"RSTDISBL on the atmega8",
     "part atmega8\n",
     {"-part", "atmega8", "-fh", "59"},
     1,
     "",
     "Refused: fuse high byte 59 would program RSTDISBL (external reset disable): RESET would no "
     "longer put the chip into programming mode" +
         protected_for_good,
     {},
     ""},
    {"SPIEN of an AT90S part",
     "part at90s2323\n",
     {"-part", "at90s2323", "-fl", "ff"},
     1,
     "",
     "Refused: fuse low byte ff would unprogram SPIEN (serial programming enable): the chip "
     "would no longer take serial programming instructions" +
         protected_for_good,
     {},
     ""},
    {"no extended byte",
     "part atmega8\n",
     {"-part", "atmega8", "-fx", "ff"},
     1,
     "",
     "The atmega8 has no extended fuse byte!\n",
     {},
     ""},
    {"a byte that does not read back: LB1 locks the fuses",
     "part atmega168\nlock 1\n",
     {"-part", "atmega168", "-fl", "60", "-dd"},
     1,
     "",
     "Error! Write to fuse low byte failed! (0x62!=0x60)\n"
     "The chip is locked (lock bits fe): erase it first, -ce\n",
     {"ac a0 00 60"},
     factory_fuses},
    {"lock bits mode 1 as a lock byte",
     "part atmega8\n",
     {"-part", "atmega8", "-wp", "-df"},
     0,
     "Sent write protect bit\nLock bits: fe  Fuse low: e1  high: d9\n",
     "",
     {"ac e0 00 fe"},
     ""},
    {"lock bits mode 2 as a lock byte",
     "part atmega48\n",
     {"-part", "atmega48", "-rp", "-df"},
     0,
     "Sent write protect and read protect bits\nLock bits: fc  Fuse low: 62  high: df  "
     "extended: ff\n",
     "",
     {"ac e0 00 fc"},
     ""},
};

TEST_F(PartBoards, FusesAreShownWrittenAndRefused) {
    for (const fuse_case& c : fuse_cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fast_board(c.settings);
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, found + c.out);
        EXPECT_EQ(r.err, c.err);
        std::vector<std::string> changes = changes_of(timed_instructions(trace()));
        if (!changes.empty() && changes.front() == enable)
            changes.erase(changes.begin());
        EXPECT_EQ(changes, c.writes);
        const std::string b = read_file(path("b.sim"));
        if (c.fuses == factory_fuses) {
            EXPECT_EQ(b.find("\nfuses "), std::string::npos) << b;
        } else if (!c.fuses.empty()) {
            EXPECT_EQ(count_lines(b, c.fuses), 1) << b;
        }
    }
}

// What the refusals keep from happening: a chip whose SPIEN is unprogrammed,
// or whose RSTDISBL is programmed, no longer answers this cable.
TEST_F(PartBoards, AChipThatLostSerialProgrammingDoesNotAnswer) {
    for (const char* fuses : {"fuses 62 ff f9\n", "fuses 62 5f f9\n"}) {
        SCOPED_TRACE(fuses);
        fresh();
        plain_board(std::string("part atmega168\n") + fuses);
        run_result r = run({"-part", "atmega168", "-df"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, found + "Chip can not be enabled...\n");
    }
}

TEST_F(PartBoards, TheMenuShowsAndWritesFuses) {
    fast_board("part atmega168\n");
    run_result r =
        run({"-part", "atmega168"}, "DF\nWF\nh\n9f\nWF\nL\n60\nn\nWF\nl\ne2\ny\nDF\nQ\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Refused: fuse high byte 9f would program DWEN (debugWIRE enable): RESET "
                     "would become the debugWIRE line and no longer enter programming mode" +
                         protected_for_good);
    const std::string byte_prompt =
        "Enter command: Fuse byte to write (L - low, H - high, X - extended): ";
    EXPECT_NE(r.out.find("Enter command: Lock bits: ff  Fuse low: 62  high: df  extended: f9\n" +
                         byte_prompt + "Fuse high byte (0x0...0xff) [0x0]: " + byte_prompt +
                         "Fuse low byte (0x0...0xff) [0x0]: "
                         "Fuse low byte: 62 now, 60 to be written\nAre you sure (Y/N)? " +
                         byte_prompt +
                         "Fuse low byte (0x0...0xff) [0x0]: "
                         "Fuse low byte: 62 now, e2 to be written\nAre you sure (Y/N)? "
                         "Fuse low byte written: e2\n"
                         "Enter command: Lock bits: ff  Fuse low: e2  high: df  extended: f9\n"),
              std::string::npos)
        << r.out;
    std::vector<std::string> changes = changes_of(timed_instructions(trace()));
    EXPECT_EQ(changes, (std::vector<std::string>{enable, "ac a0 00 e2"}));
}

// A fuse byte goes only to a chip whose device codes, read back, are those
// of the part named: a locked or silent chip could be another part, on
// which the byte would program other bits. Reading the fuses stays allowed.
TEST_F(PartBoards, FusesAreWrittenOnlyToAChipThatShowsThePart) {
    const std::string silent_warning =
        "Warning! Device codes %s: a locked or silent chip, taken for atmega168\n";
    const std::string refused = "Refused: device codes %s do not confirm atmega168; fuses are "
                                "written only to a chip that identifies itself\n";
    auto with = [](const std::string& format, const char* codes) {
        char text[256];
        snprintf(text, sizeof text, format.c_str(), codes);
        return std::string(text);
    };
    struct {
        const char* codes;
        bool silent;
        bool named_elsewhere; // the codes of another part: the run ends at the check
    } chips[] = {
        {"ff ff ff", true, false},
        {"00 00 00", true, false},
        {"1e 93 07", false, true}, // an atmega8
        {"1e 94 06", false, false},
    };
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string write;   // the instruction that writes the byte
        std::string written; // the program's line once it is written
        std::string shown;   // the fuses as -df shows them afterwards
    } writes[] = {
        {"-fl",
         {"-fl", "e2"},
         "",
         "ac a0 00 e2",
         "Fuse low byte written: e2\n",
         "Fuse low: e2  high: df  extended: f9"},
        {"-fh",
         {"-fh", "dd"},
         "",
         "ac a8 00 dd",
         "Fuse high byte written: dd\n",
         "Fuse low: 62  high: dd  extended: f9"},
        {"-fx",
         {"-fx", "f8"},
         "",
         "ac a4 00 f8",
         "Fuse extended byte written: f8\n",
         "Fuse low: 62  high: df  extended: f8"},
        {"WF",
         {},
         "WF\nl\ne2\ny\nQ\n",
         "ac a0 00 e2",
         "Fuse low byte written: e2\n",
         "Fuse low: e2  high: df  extended: f9"},
    };
    const std::string factory = "Fuse low: 62  high: df  extended: f9";
    for (const auto& chip : chips) {
        for (const auto& w : writes) {
            SCOPED_TRACE(std::string(w.what) + " on a chip with codes " + chip.codes);
            fresh();
            fast_board(std::string("part atmega168\nsignature ") + chip.codes + "\n");
            std::vector<std::string> args = {"-part", "atmega168"};
            args.insert(args.end(), w.args.begin(), w.args.end());
            run_result r = run(args, w.input);
            const bool menu = !w.input.empty();
            const bool confirmed = !chip.silent && !chip.named_elsewhere;
            std::string err = chip.silent ? with(silent_warning, chip.codes) : "";
            if (chip.named_elsewhere)
                err = "Device codes 1e 93 07 are those of atmega8, not atmega168!\n";
            else if (!confirmed)
                err += with(refused, chip.codes);
            EXPECT_EQ(r.err, err);
            // The menu goes on after a refusal and ends with Q.
            EXPECT_EQ(r.status, confirmed || (menu && !chip.named_elsewhere) ? 0 : 1);
            EXPECT_EQ(r.out.find(w.written) != std::string::npos, confirmed) << r.out;
            std::vector<std::string> changes = changes_of(timed_instructions(trace()));
            std::vector<std::string> expected = {enable};
            if (confirmed)
                expected.push_back(w.write);
            EXPECT_EQ(changes, expected);
            if (chip.named_elsewhere)
                continue;
            // Reading the fuses is still allowed, whatever the chip shows.
            r = run({"-part", "atmega168", "-df"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, found + "Lock bits: ff  " + (confirmed ? w.shown : factory) + "\n");
        }
    }
}

TEST_F(PartBoards, RomconvTakesThePartsSizes) {
    file("top.rom", "003fff:1234\n");
    run_options o = {.cwd = folder->dir, .program = ROMCONV_EXE};
    run_result r = run_parisp_with({"-part", "atmega32", "top.rom", "top.hex"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("top.hex")), ":027FFE0034123B\r\n:00000001FF\r\n");
    r = run_parisp_with({"top.rom", "top2.hex"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Bad addr  : 0x3fff (expected 0...4095)"), std::string::npos) << r.err;
}

} // namespace
