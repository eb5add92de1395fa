// SPDX-License-Identifier: GPL-3.0-or-later
// Properties of burns, checked end to end over many random images: what a
// burn writes, saves and reloads is exactly what the image gave, and a
// second burn onto unerased flash fails at exactly the first bit that would
// have to rise. Each case runs from a seed of its own, shown when it fails.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int CASES = 16;
constexpr unsigned FIRST_SEED = 2024; // case i runs from FIRST_SEED + i

const std::string found = "Found LPT1 (I/O base 0x378)\n";

using cells = std::map<int, unsigned>; // address -> word or byte

int uniform(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A byte, now and then one of the two that a burn cannot poll.
unsigned random_byte(std::mt19937& rng) {
    switch (uniform(rng, 0, 9)) {
    case 0:
        return 0xFF;
    case 1:
        return 0x7F;
    default:
        return static_cast<unsigned>(uniform(rng, 0, 255));
    }
}

unsigned random_word(std::mt19937& rng) { return random_byte(rng) << 8 | random_byte(rng); }

// Addresses in runs below extent, gaps between them: up to runs runs of up
// to length cells each.
std::vector<int> random_runs(std::mt19937& rng, int extent, int runs, int length) {
    std::vector<int> addresses;
    for (int r = uniform(rng, 1, runs); r > 0; r--) {
        int start = uniform(rng, 0, extent - 1);
        int end = std::min(extent - 1, start + uniform(rng, 0, length - 1));
        for (int a = start; a <= end; a++)
            addresses.push_back(a);
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

// Some cells below extent holding a value, the rest erased.
cells random_contents(std::mt19937& rng, int extent, int percent, bool flash) {
    cells c;
    for (int a = 0; a < extent; a++)
        if (uniform(rng, 0, 99) < percent)
            c[a] = flash ? random_word(rng) : random_byte(rng);
    return c;
}

std::string record(bool flash, int address, unsigned value) {
    char text[16];
    snprintf(text, sizeof text, flash ? "%6.6x:%4.4x\n" : "%4.4x:%2.2x\n", address, value);
    return text;
}

// An image file of the cells, its records in random order.
std::string image_file(std::mt19937& rng, const cells& image, bool flash) {
    std::vector<std::string> records;
    for (const auto& [a, v] : image)
        records.push_back(record(flash, a, v));
    std::shuffle(records.begin(), records.end(), rng);
    std::string text;
    for (const std::string& r : records)
        text += r;
    return text;
}

// The board lines of the memories, as the board writes them: ascending,
// erased cells left out.
std::vector<std::string> board_records(const cells& flash, const cells& eeprom) {
    std::vector<std::string> lines;
    for (const auto& [a, v] : flash)
        if (v != 0xFFFF)
            lines.push_back("flash " + record(true, a, v).substr(0, 11));
    for (const auto& [a, v] : eeprom)
        if (v != 0xFF)
            lines.push_back("eeprom " + record(false, a, v).substr(0, 7));
    return lines;
}

std::string board_file(const cells& flash, const cells& eeprom) {
    std::string text;
    for (const std::string& line : board_records(flash, eeprom))
        text += line + "\n";
    return text;
}

// A save of a whole memory: every cell up to top, erased ones too.
std::string saved_file(const cells& memory, int top, bool flash) {
    std::string text;
    for (int a = 0; a <= top; a++) {
        auto at = memory.find(a);
        text += record(flash, a, at != memory.end() ? at->second : (flash ? 0xFFFF : 0xFF));
    }
    return text;
}

class BurnProperties : public board_test {};

// Random images of both memories, with gaps, burned onto a chip holding
// other data: the chip then holds the records, and outside them what it
// held; the saved memories loaded onto an erased chip give it again.
TEST_F(BurnProperties, BurnedSavedAndReloadedImagesGiveTheirRecordsAndNothingElse) {
    for (int i = 0; i < CASES; i++) {
        unsigned seed = FIRST_SEED + static_cast<unsigned>(i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        int extent = 64 << (i % 5); // 64 to 1024 words: saves and reloads stay short
        cells flash = random_contents(rng, extent, 20, true);
        cells eeprom = random_contents(rng, 512, 30, false);
        cells flash_image, eeprom_image;
        for (int a : random_runs(rng, extent, 6, 40)) {
            // Onto an erased word, or one whose bits the record only clears.
            auto old = flash.find(a);
            bool keep_old = old != flash.end() && uniform(rng, 0, 1) == 0;
            flash_image[a] = keep_old ? old->second & random_word(rng) : random_word(rng);
            if (!keep_old)
                flash.erase(a);
        }
        for (int a : random_runs(rng, 512, 6, 40))
            eeprom_image[a] = random_byte(rng);
        start("", {{"i.rom", image_file(rng, flash_image, true)},
                   {"i.eep", image_file(rng, eeprom_image, false)}});
        file("b.sim", board_file(flash, eeprom));

        run_result r = run({"-lp", "i.rom", "-le", "i.eep", "-sp", "s.rom", "-se", "s.eep"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const auto& [a, v] : flash_image)
            flash[a] = v;
        for (const auto& [a, v] : eeprom_image)
            eeprom[a] = v;
        std::vector<std::string> expected = board_records(flash, eeprom);
        EXPECT_EQ(records(), expected);
        int top = 0;
        for (const auto& [a, v] : flash)
            if (v != 0xFFFF)
                top = a;
        EXPECT_EQ(read_file(path("s.rom")), saved_file(flash, top, true));
        EXPECT_EQ(read_file(path("s.eep")), saved_file(eeprom, 511, false));

        file("b.sim", "");
        r = run({"-lp", "s.rom", "-le", "s.eep"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(records(), expected);
        if (HasFailure())
            break;
    }
}

// Flash programs bits from 1 to 0 only. A second image burned without an
// erase goes through while each byte only clears bits, and fails at the
// first byte (low before high, ascending) that needs a bit to rise: that
// byte reads back as old AND new, the cells before it hold the second
// image, those after it the first.
TEST_F(BurnProperties, FlashBurnedTwiceFailsExactlyWhereABitWouldHaveToRise) {
    int failed = 0;
    for (int i = 0; i < CASES; i++) {
        unsigned seed = FIRST_SEED + CASES + static_cast<unsigned>(i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        int extent = uniform(rng, 8, 300);
        cells first, second;
        for (int a : random_runs(rng, extent, 5, 60))
            first[a] = random_word(rng);
        // Bits cleared from what the chip will hold, now and then one bit
        // set that may have to rise.
        int rare = uniform(rng, 2, 60);
        for (int a : random_runs(rng, extent, 5, 60)) {
            unsigned held = first.count(a) ? first[a] : 0xFFFF;
            second[a] = held & random_word(rng);
            if (uniform(rng, 0, rare) == 0)
                second[a] |= 1u << uniform(rng, 0, 15);
        }
        start("",
              {{"a.rom", image_file(rng, first, true)}, {"b.rom", image_file(rng, second, true)}});
        run_result r = run({"-lp", "a.rom"});
        ASSERT_EQ(r.status, 0) << r.err;

        // The burn as the chip must see it.
        cells chip = first;
        std::string err;
        int lo = second.begin()->first, hi = second.rbegin()->first;
        int reached = hi + 1; // the address the burn stopped at
        for (const auto& [a, wanted] : second) {
            unsigned held = chip.count(a) ? chip[a] : 0xFFFF;
            for (int half = 0; half < 2 && err.empty(); half++) {
                int shift = half * 8;
                unsigned old = held >> shift & 0xFF, want = wanted >> shift & 0xFF;
                held = (held & ~(0xFFu << shift)) | (old & want) << shift;
                if ((old & want) != want) {
                    char text[96];
                    snprintf(text, sizeof text,
                             "Error! Write to flash memory %s byte 0x%03x failed! (0x%x!=0x%x)\n",
                             half ? "high" : "low", a, old & want, want);
                    // The bit that had to rise is what the user is told of.
                    err = std::string(text) +
                          "(a write can only clear bits: erase the chip first, -ce)\n";
                }
            }
            chip[a] = held;
            if (!err.empty()) {
                reached = a;
                break;
            }
        }
        // A dot after the first address of the range and every 100th after it.
        std::string dots;
        for (int a = lo; a < reached; a++)
            if ((a - lo) % 100 == 0)
                dots += ".";

        r = run({"-lp", "b.rom"});
        EXPECT_EQ(r.status, err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, found + "writing Flash memory (" + std::to_string(lo) + "-" +
                             std::to_string(hi) + ")\n" + dots + (err.empty() ? "\n" : ""));
        EXPECT_EQ(records(), board_records(chip, {}));
        failed += err.empty() ? 0 : 1;
        if (HasFailure())
            break;
    }
    // Both ends of the property came up.
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, CASES);
}

} // namespace
