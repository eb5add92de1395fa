// SPDX-License-Identifier: GPL-3.0-or-later
// The part table against the tool chain's own description of each chip:
// avr-libc's headers, read through the compiler's preprocessor, give the
// device codes (SIGNATURE_0..2), the memory ends (FLASHEND, E2END), the
// flash page (SPM_PAGESIZE, bytes) and the fuse bits (FUSE_SPIEN and the
// rest), against which the fuse values refused are checked. Skipped without
// avr-gcc and avr-libc.
#include "parisp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The macros the compiler defines for a part after <avr/io.h>; empty when
// it cannot preprocess for that part.
std::map<std::string, long> header_macros(const std::string& compiler, const std::string& part) {
    std::string command = "echo '#include <avr/io.h>' | '" + compiler + "' -mmcu=" + part +
                          " -E -dM -x c - 2>/dev/null";
    std::map<std::string, long> macros;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return macros;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream words(line);
        std::string define, name, value;
        if (!(words >> define >> name >> value) || define != "#define")
            continue;
        char* end = nullptr;
        long number = strtol(value.c_str(), &end, 0);
        if (end != value.c_str() && *end == '\0')
            macros[name] = number;
    }
    pclose(p);
    return macros;
}

TEST(PartTable, SizesAndCodesAreThoseOfTheToolChainsHeaders) {
#ifndef AVR_GCC
    GTEST_SKIP() << "avr-gcc not found: the headers of avr-libc cannot be read";
#else
    if (header_macros(AVR_GCC, "at90s8515").count("FLASHEND") == 0)
        GTEST_SKIP() << "avr-gcc cannot include <avr/io.h>: avr-libc is not installed";
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        SCOPED_TRACE(p.name);
        std::map<std::string, long> m = header_macros(AVR_GCC, p.name);
        ASSERT_EQ(m.count("FLASHEND"), 1u) << "no header for this part";
        EXPECT_EQ(p.flash_words, (m["FLASHEND"] + 1) / 2);
        EXPECT_EQ(p.eeprom_bytes, m["E2END"] + 1);
        EXPECT_EQ(p.page_words, m.count("SPM_PAGESIZE") ? m["SPM_PAGESIZE"] / 2 : 0);
        // The AT90S4434's header gives the codes of the AT90S8535; the chip
        // itself answers those of its data sheet.
        if (std::string(p.name) == "at90s4434") {
            EXPECT_EQ((std::vector<int>{p.codes[0], p.codes[1], p.codes[2]}),
                      (std::vector<int>{0x1E, 0x92, 0x02}));
            continue;
        }
        EXPECT_EQ(p.codes[0], m["SIGNATURE_0"]);
        EXPECT_EQ(p.codes[1], m["SIGNATURE_1"]);
        EXPECT_EQ(p.codes[2], m["SIGNATURE_2"]);
    }
#endif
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

// Every bit avr-libc names in each fuse byte of a page-mode part, programmed
// alone with SPIEN kept programmed, is refused exactly when it is RSTDISBL
// or DWEN, and by that name; SPIEN unprogrammed is refused. A guard on
// another bit or byte than the header's fails here. The AT90S parts are left
// out: their fuse bit is read with the lock bits in one byte arranged as the
// serial instruction gives it, which is not the headers' byte (the
// AT90S4434's SPIEN is bit 1 there).
TEST(PartTable, TheFuseValuesRefusedAreThoseOfTheHeadersBits) {
#ifndef AVR_GCC
    GTEST_SKIP() << "avr-gcc not found: the headers of avr-libc cannot be read";
#else
    if (header_fuse_bits(AVR_GCC, "atmega8").count("SPIEN") == 0)
        GTEST_SKIP() << "avr-gcc cannot include <avr/io.h>: avr-libc is not installed";
    const std::set<std::string> guarded = {"RSTDISBL", "DWEN"};
    int parts_checked = 0;
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        if (!p.fuses || p.fuses->classic)
            continue;
        SCOPED_TRACE(p.name);
        parts_checked++;
        std::map<std::string, named_fuse_bit> bits = header_fuse_bits(AVR_GCC, p.name);
        ASSERT_EQ(bits.count("SPIEN"), 1u) << "no fuse bits in the header";
        const named_fuse_bit spien = bits["SPIEN"];
        current_part = &p;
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
                                  guarded.count(name) ? "would program " + name + " (" : ""};
            if (byte == spien.byte)
                cases[n++] = {"SPIEN unprogrammed", 0xFF, "would unprogram SPIEN ("};
            ASSERT_GT(n, 0) << "the header names no bit of this byte";
            for (int c = 0; c < n; c++) {
                SCOPED_TRACE(cases[c].what);
                testing::internal::CaptureStderr();
                int refused = fuse_refused(byte, cases[c].value);
                std::string message = testing::internal::GetCapturedStderr();
                EXPECT_EQ(refused, cases[c].refusal.empty() ? 0 : 1) << message;
                if (!cases[c].refusal.empty()) {
                    EXPECT_NE(message.find(cases[c].refusal), std::string::npos) << message;
                }
            }
        }
    }
    current_part = default_part;
    EXPECT_GT(parts_checked, 0);
#endif
}

// Two parts with the same codes could not be told apart by -part auto.
TEST(PartTable, NamesAndCodesAreEachOnesOwn) {
    for (int i = 0; i < part_count; i++)
        for (int j = i + 1; j < part_count; j++) {
            SCOPED_TRACE(std::string(part_table[i].name) + " and " + part_table[j].name);
            EXPECT_NE(part_with_codes(part_table[j].codes), &part_table[i]);
            EXPECT_NE(find_part(part_table[j].name), &part_table[i]);
        }
    EXPECT_EQ(find_part("ATmega328P"), part_with_codes(find_part("atmega328p")->codes));
    EXPECT_EQ(find_part("at90s8515"), default_part);
}

} // namespace
