// The part table against the tool chain's own description of each chip:
// avr-libc's headers, compiled for each name of each row, give the device
// codes (SIGNATURE_0..2), the memory ends (FLASHEND, E2END), the flash page
// (SPM_PAGESIZE, bytes), the number of fuse bytes (FUSE_MEMORY_SIZE) and
// the factory fuses (LFUSE/HFUSE/EFUSE_DEFAULT) that the simulated board
// starts its chips with. Skipped without avr-gcc and avr-libc.
#include "board.h"
#include "parisp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The facts in the order the probe below lists them; -1 where the header
// does not define one.
enum fact { SIG0, SIG1, SIG2, FLASH_END, E2_END, SPM_PAGE, FUSE_COUNT, LFUSE, HFUSE, EFUSE, FACTS };

const char* const PROBE = R"(#include <avr/io.h>
#ifndef SIGNATURE_0
#define SIGNATURE_0 -1
#define SIGNATURE_1 -1
#define SIGNATURE_2 -1
#endif
#ifndef SPM_PAGESIZE
#define SPM_PAGESIZE 0
#endif
#ifndef FUSE_MEMORY_SIZE
#define FUSE_MEMORY_SIZE -1
#endif
#if !defined(LFUSE_DEFAULT) && defined(FUSE_DEFAULT)
#define LFUSE_DEFAULT FUSE_DEFAULT
#endif
#ifndef LFUSE_DEFAULT
#define LFUSE_DEFAULT -1
#endif
#ifndef HFUSE_DEFAULT
#define HFUSE_DEFAULT -1
#endif
#ifndef EFUSE_DEFAULT
#define EFUSE_DEFAULT -1
#endif
const long parisp_facts[] = {SIGNATURE_0, SIGNATURE_1, SIGNATURE_2, FLASHEND, E2END,
                             SPM_PAGESIZE, FUSE_MEMORY_SIZE, LFUSE_DEFAULT, HFUSE_DEFAULT,
                             EFUSE_DEFAULT};
)";

// The probe compiled for mcu: its array as the assembler listing gives it,
// byte by byte, little-endian. Empty when it does not compile.
std::vector<long> header_facts(const std::string& compiler, const std::string& probe,
                               const std::string& mcu) {
    std::string command =
        "'" + compiler + "' -mmcu=" + mcu + " -S -o - '" + probe + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return {};
    std::vector<uint8_t> bytes;
    bool inside = false;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream words(line);
        std::string first, value;
        words >> first;
        if (first == "parisp_facts:") {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        int size = first == ".byte"                        ? 1
                   : first == ".word" || first == ".short" ? 2
                   : first == ".long"                      ? 4
                                                           : 0;
        if (first == ".zero" && words >> value) {
            bytes.insert(bytes.end(), strtoul(value.c_str(), nullptr, 0), 0);
            continue;
        }
        if (size == 0)
            break;
        while (std::getline(words >> std::ws, value, ',')) {
            long v = strtol(value.c_str(), nullptr, 0);
            for (int i = 0; i < size; i++)
                bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    pclose(p);
    std::vector<long> facts;
    for (size_t i = 0; i + 4 <= bytes.size() && facts.size() < FACTS; i += 4)
        facts.push_back(static_cast<int32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                             static_cast<uint32_t>(bytes[i + 3]) << 24));
    if (facts.size() != FACTS || facts[FLASH_END] <= 0)
        facts.clear();
    return facts;
}

// The macro the compiler defines for mcu, which <avr/io.h> picks the header by.
std::string mcu_macro(const std::string& mcu) {
    std::string upper;
    for (char c : mcu)
        upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const char* family : {"mega", "tiny"})
        if (mcu.rfind(std::string("at") + family, 0) == 0)
            return "__AVR_AT" + std::string(family) + upper.substr(2 + strlen(family)) + "__";
    return "__AVR_" + upper + "__";
}

// The facts of mcu; a part the compiler takes for assembler only (avr1) is
// compiled for the next architecture with its header chosen by hand.
std::vector<long> facts_of(const std::string& compiler, const std::string& probe,
                           const std::string& mcu) {
    std::vector<long> facts = header_facts(compiler, probe, mcu);
    if (facts.empty())
        facts = header_facts(compiler, probe, "avr2 -D" + mcu_macro(mcu));
    return facts;
}

std::vector<std::string> names_of(const part_desc& p) {
    std::vector<std::string> names = {p.name};
    std::istringstream also(p.also ? p.also : "");
    for (std::string name; also >> name;)
        names.push_back(name);
    return names;
}

// Where the headers are wrong by the data sheets, or silent.
const std::map<std::string, std::string> CODES_FROM_DATA_SHEET = {
    {"at90s4434", "the header gives the AT90S8535's codes"},
    {"atmega164a", "the header gives the ATmega164P's codes"},
    {"atmega164p", "the header gives the ATmega164A's codes"},
    {"at90pwm1", "the header gives no codes"},
    {"at90pwm2", "the header gives no codes"},
    {"at90pwm3", "the header gives no codes"},
    {"at90usb82", "the header gives no codes"},
};
const std::map<std::string, std::string> SIZES_FROM_DATA_SHEET = {
    {"attiny13a", "the header's FLASHEND and E2END are one beyond the last address"},
};

class PartTable : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef AVR_GCC
        GTEST_SKIP() << "avr-gcc not found: the headers of avr-libc cannot be read";
#else
        char dir[] = "/tmp/parisp-part-table-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        probe = folder + "/probe.c";
        std::ofstream(probe) << PROBE;
        if (facts("at90s8515").empty())
            GTEST_SKIP() << "avr-gcc cannot include <avr/io.h>: avr-libc is not installed";
#endif
    }
    void TearDown() override {
        if (!folder.empty()) {
            unlink(probe.c_str());
            rmdir(folder.c_str());
        }
    }
    // Each name is compiled once for all the tests.
    std::vector<long> facts(const std::string& mcu) {
        static std::map<std::string, std::vector<long>> known;
#ifdef AVR_GCC
        if (!known.count(mcu))
            known[mcu] = facts_of(AVR_GCC, probe, mcu);
#endif
        return known[mcu];
    }
    std::string folder, probe;
};

TEST_F(PartTable, EveryNameOfEveryRowIsWhatTheToolChainsHeadersDescribe) {
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        for (const std::string& name : names_of(p)) {
            SCOPED_TRACE(name);
            std::vector<long> h = facts(name);
            ASSERT_FALSE(h.empty()) << "no header for this part";
            if (!CODES_FROM_DATA_SHEET.count(name)) {
                EXPECT_EQ(p.codes[0], h[SIG0]);
                EXPECT_EQ(p.codes[1], h[SIG1]);
                EXPECT_EQ(p.codes[2], h[SIG2]);
            }
            if (!SIZES_FROM_DATA_SHEET.count(name)) {
                EXPECT_EQ(2 * static_cast<long>(p.flash_words), h[FLASH_END] + 1);
                EXPECT_EQ(p.eeprom_bytes, h[E2_END] + 1);
            }
            EXPECT_EQ(p.page_words, h[SPM_PAGE] / 2);
            // The classic parts' fuse bits are mostly out of the serial
            // interface's reach: it reaches at most the header's byte.
            int reached = p.fuses ? p.fuses->bytes : 0;
            if (p.page_words != 0)
                EXPECT_EQ(reached, h[FUSE_COUNT]);
            else
                EXPECT_LE(reached, h[FUSE_COUNT]);
        }
    }
}

// The headers that give no usable factory fuses: the board takes a sibling's.
const std::map<std::string, std::string> FACTORY_FUSES_ELSEWHERE = {
    {"atmega128rfa1", "the header's defaults name fuse bits it does not define"},
    {"atmega165a", "the header gives no defaults"},
};

// The board starts each page-mode chip with the fuses the header says it
// leaves the factory with (the bits the byte has).
TEST_F(PartTable, TheBoardsChipsLeaveTheFactoryWithTheHeadersFuses) {
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        if (p.page_words == 0 || FACTORY_FUSES_ELSEWHERE.count(p.name))
            continue;
        SCOPED_TRACE(p.name);
        const sim_part* board_part = sim_part_named(p.name, strlen(p.name));
        ASSERT_NE(board_part, nullptr);
        std::vector<long> h = facts(p.name);
        ASSERT_FALSE(h.empty());
        for (int b = 0; b < p.fuses->bytes; b++) {
            SCOPED_TRACE(fuse_name(b));
            long header = h[LFUSE + b];
            ASSERT_GE(header, 0) << "the header gives no default";
            EXPECT_EQ(board_part->fuse_factory[b] & p.fuses->valid[b], header & p.fuses->valid[b]);
        }
    }
}

// Every page-mode row has its factory fuses on the board, and the board
// names no other chip.
TEST(PartTableBoard, TheBoardsTableIsKeyedByTheRows) {
    for (int i = 0; i < part_count; i++) {
        if (part_table[i].page_words == 0)
            continue;
        int found = 0;
        for (int j = 0; j < sim_factory_count; j++)
            found += strcmp(sim_factory_table[j].name, part_table[i].name) == 0;
        EXPECT_EQ(found, 1) << part_table[i].name;
    }
    for (int j = 0; j < sim_factory_count; j++) {
        const part_desc* row = find_part(sim_factory_table[j].name);
        ASSERT_NE(row, nullptr) << sim_factory_table[j].name;
        EXPECT_STREQ(row->name, sim_factory_table[j].name);
    }
}

// Two parts with the same codes could not be told apart by -part auto; a
// name of two rows, or of a row and of another interface, could not be
// chosen.
TEST(PartTableNames, NamesAndCodesAreEachOnesOwn) {
    std::map<std::string, const part_desc*> names;
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        EXPECT_EQ(part_with_codes(p.codes), &p) << p.name;
        for (const std::string& name : names_of(p)) {
            EXPECT_EQ(names.count(name), 0u) << name;
            names[name] = &p;
            EXPECT_EQ(find_part(name.c_str()), &p) << name;
            EXPECT_EQ(foreign_interface(name.c_str()), nullptr) << name;
        }
    }
    EXPECT_EQ(find_part("ATmega328P"), part_with_codes(find_part("atmega328p")->codes));
    EXPECT_EQ(find_part("ATMEGA16A"), find_part("atmega16"));
    EXPECT_EQ(find_part("atmega16a "), nullptr);
    EXPECT_EQ(find_part("atmega1"), nullptr);
    EXPECT_EQ(find_part("at90s8515"), default_part);
}

TEST(PartTableNames, TheAvrsOfAnotherInterfaceAreKnownByNameOrFamily) {
    const struct {
        const char* name;
        const char* interface;
    } cases[] = {
        {"attiny10", "TPI"},     {"ATtiny4", "TPI"},     {"attiny104", "TPI"},
        {"atxmega128a1", "PDI"}, {"ATXMEGA32E5", "PDI"}, {"attiny1614", "UPDI"},
        {"atmega4809", "UPDI"},  {"avr128da48", "UPDI"}, {"atxmega", nullptr},
        {"avr", nullptr},        {"attiny1", nullptr},   {"attiny13", nullptr},
        {"attiny100", nullptr},  {"atmega48", nullptr},  {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* found = foreign_interface(c.name);
        if (c.interface)
            EXPECT_STREQ(found, c.interface);
        else
            EXPECT_EQ(found, nullptr);
    }
}

} // namespace
