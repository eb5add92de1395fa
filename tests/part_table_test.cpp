// SPDX-License-Identifier: GPL-3.0-or-later
// The part table against the tool chain's own description of each chip:
// avr-libc's headers, read through the compiler's preprocessor, give the
// device codes (SIGNATURE_0..2), the memory ends (FLASHEND, E2END) and the
// flash page (SPM_PAGESIZE, bytes). Skipped without avr-gcc and avr-libc.
#include "parisp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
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
