// SPDX-License-Identifier: GPL-3.0-or-later
// The part table against the tool chain's own description of each chip:
// avr-libc's headers, compiled for each name of each row, give the device
// codes (SIGNATURE_0..2), the memory ends (FLASHEND, E2END), the flash page
// (SPM_PAGESIZE, bytes), the number of fuse bytes (FUSE_MEMORY_SIZE), the
// factory fuses (LFUSE/HFUSE/EFUSE_DEFAULT) that the simulated board starts
// its chips with, and the fuse bits (FUSE_SPIEN and the rest), against which
// the fuse values refused are checked. Skipped without avr-gcc and avr-libc.
// The calibration bytes, which the headers do not give, are held to the
// data sheets' counts.
#include "board.h"
#include "parisp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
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

// A fuse bit as avr-libc names it: its byte (0 low, 1 high, 2 extended) and
// its mask.
struct named_fuse_bit {
    int byte;
    uint8_t mask;
};

// The text a command prints, "" when it cannot run.
std::string command_output(const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return text;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, p)) > 0)
        text.append(chunk, got);
    pclose(p);
    return text;
}

// The fuse bits avr-libc's header names for a part (FUSE_SPIEN gives
// "SPIEN"). The header lists each byte's bits and then that byte's default
// (LFUSE_DEFAULT, HFUSE_DEFAULT, EFUSE_DEFAULT), which tells the bytes apart;
// the compiler works out each bit's value, a byte with the bit programmed (0).
std::map<std::string, named_fuse_bit> header_fuse_bits(const std::string& compiler,
                                                       const std::string& part) {
    std::string defines = command_output("echo '#include <avr/io.h>' | '" + compiler +
                                         "' -mmcu=" + part + " -E -dD -x c - 2>/dev/null");
    std::map<std::string, int> byte_of;
    std::vector<std::string> pending;
    std::istringstream lines(defines);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string define, name;
        if (!(words >> define >> name) || define != "#define")
            continue;
        const std::string defaults[] = {"LFUSE_DEFAULT", "HFUSE_DEFAULT", "EFUSE_DEFAULT"};
        for (int b = 0; b < 3; b++)
            if (name == defaults[b]) {
                for (const std::string& bit : pending)
                    byte_of[bit] = b;
                pending.clear();
            }
        if (name.rfind("FUSE_", 0) == 0 && name != "FUSE_MEMORY_SIZE" &&
            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos)
            pending.push_back(name);
    }
    std::string source = "#include <avr/io.h>\n";
    for (const auto& [name, byte] : byte_of)
        source += "const unsigned char v_" + name + " = " + name + ";\n";
    std::string assembly = command_output("printf '%s' '" + source + "' | '" + compiler +
                                          "' -mmcu=" + part + " -S -o - -x c - 2>/dev/null");
    std::map<std::string, named_fuse_bit> bits;
    std::istringstream asm_lines(assembly);
    std::string label;
    for (std::string line; std::getline(asm_lines, line);) {
        if (line.rfind("v_FUSE_", 0) == 0 && line.back() == ':') {
            label = line.substr(7, line.size() - 8);
            continue;
        }
        std::istringstream words(line);
        std::string directive;
        long value = 0;
        if (!label.empty() && words >> directive >> value && directive == ".byte")
            bits[label] = {byte_of["FUSE_" + label], static_cast<uint8_t>(~value & 0xFF)};
        label.clear();
    }
    return bits;
}

// The headers whose fuse bits cannot be told apart by byte: the
// ATmega128RFA1's names none, the ATmega165A's gives no byte defaults.
const std::set<std::string> HEADER_FUSE_BITS_UNUSABLE = {"atmega128rfa1", "atmega165a"};

std::string refused_name(const std::string& name) { return name == "RSTDSBL" ? "RSTDISBL" : name; }

// Every bit avr-libc names in each fuse byte of a page-mode part, programmed
// alone with SPIEN kept programmed, is refused exactly when it is RSTDISBL
// or DWEN, and by that name; SPIEN unprogrammed is refused. A guard on
// another bit or byte than the header's fails here. The AT90S parts are left
// out: their fuse bit is read with the lock bits in one byte arranged as the
// serial instruction gives it, which is not the headers' byte (the
// AT90S4434's SPIEN is bit 1 there).
TEST(PartTableFuses, TheFuseValuesRefusedAreThoseOfTheHeadersBits) {
#ifndef AVR_GCC
    GTEST_SKIP() << "avr-gcc not found: the headers of avr-libc cannot be read";
#else
    if (header_fuse_bits(AVR_GCC, "atmega8").count("SPIEN") == 0)
        GTEST_SKIP() << "avr-gcc cannot include <avr/io.h>: avr-libc is not installed";
    // RSTDSBL is the AT90USB162's header's name of RSTDISBL.
    const std::set<std::string> guarded = {"RSTDISBL", "RSTDSBL", "DWEN"};
    int parts_checked = 0;
    auto session = std::make_unique<isp_session>();
    isp_session& s = *session;
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        if (!p.fuses || p.fuses->classic || HEADER_FUSE_BITS_UNUSABLE.count(p.name))
            continue;
        SCOPED_TRACE(p.name);
        parts_checked++;
        std::map<std::string, named_fuse_bit> bits = header_fuse_bits(AVR_GCC, p.name);
        ASSERT_EQ(bits.count("SPIEN"), 1u) << "no fuse bits in the header";
        const named_fuse_bit spien = bits["SPIEN"];
        s.part = &p;
        for (int byte = 0; byte < p.fuses->bytes; byte++) {
            SCOPED_TRACE(fuse_name(byte));
            const uint8_t safe = byte == spien.byte ? static_cast<uint8_t>(~spien.mask) : 0xFF;
            struct {
                std::string what;
                uint8_t value;
                std::string refusal; // "" when the value is written
            } cases[10];
            int n = 0;
            for (const auto& [name, bit] : bits)
                if (bit.byte == byte)
                    cases[n++] = {name + " programmed", static_cast<uint8_t>(safe & ~bit.mask),
                                  guarded.count(name) ? "would program " + refused_name(name) + " ("
                                                      : ""};
            if (byte == spien.byte)
                cases[n++] = {"SPIEN unprogrammed", 0xFF, "would unprogram SPIEN ("};
            ASSERT_GT(n, 0) << "the header names no bit of this byte";
            for (int c = 0; c < n; c++) {
                SCOPED_TRACE(cases[c].what);
                testing::internal::CaptureStderr();
                int refused = fuse_refused(s, byte, cases[c].value);
                std::string message = testing::internal::GetCapturedStderr();
                EXPECT_EQ(refused, cases[c].refusal.empty() ? 0 : 1) << message;
                if (!cases[c].refusal.empty()) {
                    EXPECT_NE(message.find(cases[c].refusal), std::string::npos) << message;
                }
            }
        }
    }
    EXPECT_GT(parts_checked, 0);
#endif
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

// The calibration bytes as the data sheets' Read Calibration Byte (and,
// where the data sheet was not at hand, the vendor's device descriptions)
// give them: every part with more than one, and some of the one-byte
// families. A count is 1, 2 or 4, so that the chip's b takes whole bits.
TEST(PartTableCalibration, EachPartHasItsOscillatorsCalibrationBytes) {
    const struct {
        const char* part;
        int bytes;
    } cases[] = {
        {"at90s8515", 0},  {"at90s2343", 0},     {"at90s1200", 0},   {"atmega8", 4},
        {"atmega8a", 4},   {"atmega8515", 4},    {"atmega8535", 4},  {"atmega16", 4},
        {"atmega32a", 4},  {"atmega64", 4},      {"atmega128", 4},   {"attiny13a", 2},
        {"attiny2313", 2}, {"attiny4313", 2},    {"attiny25", 2},    {"attiny45", 2},
        {"attiny85", 2},   {"attiny828", 2},     {"attiny1634", 2},  {"attiny24", 1},
        {"attiny261", 1},  {"attiny43u", 1},     {"attiny88", 1},    {"attiny87", 1},
        {"atmega328p", 1}, {"atmega162", 1},     {"atmega1284p", 1}, {"atmega2560", 1},
        {"at90pwm81", 1},  {"atmega128rfa1", 1},
    };
    for (const auto& c : cases) {
        const part_desc* row = find_part(c.part);
        ASSERT_NE(row, nullptr) << c.part;
        EXPECT_EQ(calibration_bytes(row), c.bytes) << c.part;
    }
    for (int i = 0; i < part_count; i++) {
        int bytes = calibration_bytes(&part_table[i]);
        if (part_table[i].page_words == 0)
            EXPECT_EQ(bytes, 0) << part_table[i].name;
        else
            EXPECT_TRUE(bytes == 1 || bytes == 2 || bytes == PART_CALIBRATION_BYTES_MAX)
                << part_table[i].name;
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

// Each name of the ATmega, ATtiny and AT90S families has a short id, by one
// rule, that chooses its row in any case; no id names two rows or is a name
// of another, and the names of the other families have none.
TEST(PartTableNames, EveryShortIdNamesTheRowOfItsNameAndNoOther) {
    std::map<std::string, const part_desc*> rows_of_ids;
    std::set<std::string> names;
    int with_id = 0;
    for (int i = 0; i < part_count; i++)
        for (const std::string& name : names_of(part_table[i]))
            names.insert(name);
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        for (const std::string& name : names_of(p)) {
            SCOPED_TRACE(name);
            char id[PART_NAME_SIZE] = "";
            bool family = name.rfind("atmega", 0) == 0 || name.rfind("attiny", 0) == 0 ||
                          name.rfind("at90s", 0) == 0;
            ASSERT_EQ(part_short_id(name.c_str(), id, sizeof id), family ? 1 : 0);
            if (!family)
                continue;
            with_id++;
            std::string upper = id;
            for (char& c : upper)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(find_part(id), &p) << id;
            EXPECT_EQ(find_part(upper.c_str()), &p) << upper;
            EXPECT_EQ(foreign_interface(id), nullptr) << id;
            EXPECT_EQ(names.count(id), 0u) << id << " is also a name";
            auto [at, fresh] = rows_of_ids.insert({id, &p});
            EXPECT_TRUE(fresh) << id << " names " << at->second->name << " too";
        }
    }
    EXPECT_GE(with_id, 130);
    const struct {
        const char* name;
        const char* id; // nullptr: none
    } cases[] = {
        {"atmega8", "m8"},       {"ATmega8A", "m8a"},    {"atmega328p", "m328p"},
        {"atmega2560", "m2560"}, {"attiny85", "t85"},    {"attiny2313", "t2313"},
        {"attiny13a", "t13a"},   {"at90s8515", "8515"},  {"AT90S2313", "2313"},
        {"at90s1200", "1200"},   {"at90usb82", nullptr}, {"at90can128", nullptr},
        {"at90pwm2b", nullptr},  {"atxmega*", nullptr},  {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char id[PART_NAME_SIZE] = "";
        EXPECT_EQ(part_short_id(c.name, id, sizeof id), c.id ? 1 : 0);
        if (c.id) {
            EXPECT_STREQ(id, c.id);
        }
    }
    // Near misses: no id but by the rule.
    for (const char* text :
         {"m", "t", "mega8", "m 8", "m8 ", "x128a1", "s8515", "90s8515", "8515a", "t2313b"})
        EXPECT_EQ(find_part(text), nullptr) << text;
    // The AVRs of another interface are told by their short ids too.
    EXPECT_STREQ(foreign_interface("t10"), "TPI");
    EXPECT_STREQ(foreign_interface("M4809"), "UPDI");
    EXPECT_EQ(foreign_interface("t13"), nullptr);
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

// The port pins avr-libc's header names for a part (PORTB5, or PB5 in the
// older headers), as a pin mask per port of PART_PORT_NAMES. A part the
// compiler takes for assembler only (avr1) is read with its header chosen
// by hand.
std::vector<uint8_t> header_port_pins(const std::string& compiler, const std::string& mcu) {
    std::string defines;
    for (const std::string& target : {mcu, "avr2 -D" + mcu_macro(mcu)}) {
        defines = command_output("echo '#include <avr/io.h>' | '" + compiler + "' -mmcu=" + target +
                                 " -E -dD -x c - 2>/dev/null");
        if (!defines.empty())
            break;
    }
    std::vector<uint8_t> pins(PART_PORTS, 0);
    const std::regex pin("#define (PORT|P)([A-L])([0-7]) .*");
    std::istringstream lines(defines);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, pin))
            continue;
        const char* at = strchr(PART_PORT_NAMES, m[2].str()[0]);
        if (at == nullptr) {
            ADD_FAILURE() << "a port this table cannot hold: " << line;
            continue;
        }
        pins[static_cast<size_t>(at - PART_PORT_NAMES)] |=
            static_cast<uint8_t>(1u << std::stoi(m[3]));
    }
    return pins;
}

// Every row's ports, the pins a simulated chip shows in its waveform, are
// those avr-libc's header names for the row's part.
TEST(PartTablePorts, EveryRowsPortsAreTheHeadersPins) {
#ifndef AVR_GCC
    GTEST_SKIP() << "avr-gcc not found: the headers of avr-libc cannot be read";
#else
    if (header_port_pins(AVR_GCC, "atmega8")[1] == 0)
        GTEST_SKIP() << "avr-gcc cannot include <avr/io.h>: avr-libc is not installed";
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> header = header_port_pins(AVR_GCC, p.name);
        int ports = 0;
        for (int port = 0; port < PART_PORTS; port++) {
            SCOPED_TRACE(PART_PORT_NAMES[port]);
            EXPECT_EQ(part_port_pins(p.ports, port), header[static_cast<size_t>(port)]);
            ports += header[static_cast<size_t>(port)] != 0;
        }
        EXPECT_GT(ports, 0) << "the header names no port";
    }
#endif
}

// Where the table says what a part's clock fuses select, the bits it reads
// them from are where avr-libc's header puts CKSEL and CKDIV8: CKSEL3..0 (the
// attiny13's CKSEL1..0; SUT_CKSEL3..0 in some headers) at the bottom of the
// low byte, CKDIV8 in its bit 7
// (the attiny13's bit 4), and no CKDIV8 on the parts whose meaning has none.
TEST(PartTableClock, TheClockFusesAreReadFromTheHeadersBits) {
#ifndef AVR_GCC
    GTEST_SKIP() << "avr-gcc not found: the headers of avr-libc cannot be read";
#else
    if (header_fuse_bits(AVR_GCC, "atmega8").count("SPIEN") == 0)
        GTEST_SKIP() << "avr-gcc cannot include <avr/io.h>: avr-libc is not installed";
    int parts_checked = 0;
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        if (p.clock == CLOCK_UNGIVEN)
            continue;
        SCOPED_TRACE(p.name);
        parts_checked++;
        std::map<std::string, named_fuse_bit> bits = header_fuse_bits(AVR_GCC, p.name);
        const bool tiny13 = p.clock == CLOCK_TINY13;
        for (int b = 0; b < (tiny13 ? 2 : 4); b++) {
            // Some headers name the clock select and start-up bits as one field.
            std::string name = "CKSEL" + std::to_string(b);
            if (!bits.count(name))
                name = "SUT_" + name;
            ASSERT_EQ(bits.count(name), 1u) << name;
            EXPECT_EQ(bits[name].byte, FUSE_LOW) << name;
            EXPECT_EQ(bits[name].mask, 1u << b) << name;
        }
        if (p.clock == CLOCK_MEGA8) {
            EXPECT_EQ(bits.count("CKDIV8"), 0u);
        } else {
            ASSERT_EQ(bits.count("CKDIV8"), 1u);
            EXPECT_EQ(bits["CKDIV8"].byte, FUSE_LOW);
            EXPECT_EQ(bits["CKDIV8"].mask, tiny13 ? 0x10 : 0x80);
        }
    }
    EXPECT_GT(parts_checked, 0);
#endif
}

} // namespace
