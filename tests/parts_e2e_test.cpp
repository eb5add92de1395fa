// Choosing the part end to end: -part NAME, auto and list, the check of the
// device codes after Programming Enable, and the options that need a part
// with fuses, on simulated boards.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <string>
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
        {"auto takes the part of the codes",
         "",
         {"-part", "auto", "-ce"},
         0,
         found + "Sending the chip ERASE command\n",
         "",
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

TEST_F(PartChoice, ThePartListNamesEveryPartAndEnds) {
    run_result r = run({"-part", "list", "-dd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "part        device codes  words  EEPROM  page words");
    EXPECT_EQ(lines[1], "at90s1200   1e 90 01        512      64           -");
    EXPECT_EQ(lines[7], "at90s8515   1e 93 01       4096     512           -");
    EXPECT_EQ(lines[9], "attiny2313  1e 91 0a       1024     128          16");
    EXPECT_EQ(lines[18], "atmega328p  1e 95 0f      16384    1024          64");
    EXPECT_EQ(trace(), "") << "the list needs no chip";
}

TEST_F(PartChoice, TheMenuNamesThePartItWasGiven) {
    struct {
        std::vector<std::string> args;
        std::string after_enable;
    } cases[] = {
        {{"-part", "auto"}, "Part: at90s8515\n\n CE - Chip Erase\n"},
        {{"-part", "At90s8515"}, "Part: at90s8515\n\n CE - Chip Erase\n"},
        {{}, "\n CE - Chip Erase\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no -part" : c.args[1]);
        fresh();
        board();
        run_result r = run(c.args, "Q\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Placing chip into RESET\n" + found + c.after_enable, 0), 0u)
            << r.out;
        EXPECT_EQ(r.out.find(" DF - "), std::string::npos) << "no fuses on this part";
    }
}

} // namespace
