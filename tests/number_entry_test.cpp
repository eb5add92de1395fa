// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers and ranges given as texts (the command-line form): conversion,
// limits, defaults and the messages of each failure.
#include "parisp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class NumberEntry : public ::testing::Test {
  protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { reset_program_state(); }
    isp_session s; // number entry reads only its debug flag
};

struct single_case {
    const char* text;
    int16_t radix;
    uint32_t min, max;
    int result;
    uint32_t value; // what start_out holds afterwards
    const char* out;
};

const single_case single_cases[] = {
    // Automatic radix: decimal, 0x hex, 0 octal.
    {"16", 0, 0, 4095, 1, 16, ""},
    {"0x10", 0, 0, 4095, 1, 16, ""},
    {"0X1f", 0, 0, 4095, 1, 31, ""},
    {"010", 0, 0, 4095, 1, 8, ""},
    {"09", 0, 0, 4095, 0, 0, "Non-numeric input!\n"},
    {" \t+42", 0, 0, 4095, 1, 42, ""},
    {"42 ", 0, 0, 4095, 0, 0, "Non-numeric input!\n"},
    {"12abc", 0, 0, 4095, 0, 0, "Non-numeric input!\n"},
    {"abc", 0, 0, 4095, 0, 0, "Non-numeric input!\n"},
    {"-", 0, 0, 4095, 0, 0, "Non-numeric input!\n"},
    {"0x1g", 0, 0, 4095, 0, 0, "Non-numeric input!\n"},
    // A bare 0x is zero in both radixes.
    {"0x", 0, 0, 4095, 1, 0, ""},
    {"0X", 16, 0, 255, 1, 0, ""},
    // Radix 16: always hexadecimal, 0x optional.
    {"41", 16, 0, 255, 1, 0x41, ""},
    {"0x41", 16, 0, 255, 1, 0x41, ""},
    {"010", 16, 0, 255, 1, 0x10, ""},
    {"ffff", 16, 0, 0xFFFF, 1, 0xFFFF, ""},
    // A value outside the limits is refused as it was read, in 32 bits: no
    // reduction to 16 bits lets it pass for another.
    {"12abc", 16, 0, 0xFFFF, 0, 0, "Illegal value 76476! (must be 0...65535)\n"},
    {"10000", 16, 0, 0xFFFF, 0, 0, "Illegal value 65536! (must be 0...65535)\n"},
    {"65536", 0, 0, 4095, 0, 0, "Illegal value 65536! (must be 0...4095)\n"},
    {"65537", 0, 0, 4095, 0, 0, "Illegal value 65537! (must be 0...4095)\n"},
    {"65536", 16, 0, 255, 0, 0, "Illegal value 415030! (must be 0...255)\n"},
    {"-1", 0, 0, 0xFFFF, 0, 0, "Illegal value -1! (must be 0...65535)\n"},
    {"-1", 0, 0, 4095, 0, 0, "Illegal value -1! (must be 0...4095)\n"},
    {"-1", 16, 0, 255, 0, 0, "Illegal value -1! (must be 0...255)\n"},
    {"-0", 0, 0, 4095, 1, 0, ""},
    // Beyond 32 bits the conversion saturates.
    {"2147483647", 0, 0, 0xFFFF, 0, 0, "Illegal value 2147483647! (must be 0...65535)\n"},
    {"2147483648", 0, 0, 0xFFFF, 0, 0, "Illegal value 2147483647! (must be 0...65535)\n"},
    {"4294967296", 0, 0, 0xFFFF, 0, 0, "Illegal value 2147483647! (must be 0...65535)\n"},
    {"99999999999999999999999", 0, 0, 4095, 0, 0, "Illegal value 2147483647! (must be 0...4095)\n"},
    {"0x100000000", 16, 0, 255, 0, 0, "Illegal value 2147483647! (must be 0...255)\n"},
    {"-2147483648", 0, 0, 0xFFFF, 0, 0, "Illegal value -2147483648! (must be 0...65535)\n"},
    {"-2147483649", 0, 0, 0xFFFF, 0, 0, "Illegal value -2147483648! (must be 0...65535)\n"},
    {"-99999999999999999999999", 0, 0, 4095, 0, 0,
     "Illegal value -2147483648! (must be 0...4095)\n"},
    // Limits, and the default for an empty text.
    {"4095", 0, 0, 4095, 1, 4095, ""},
    {"4096", 0, 0, 4095, 0, 0, "Illegal value 4096! (must be 0...4095)\n"},
    {"9", 0, 10, 20, 0, 10, "Illegal value 9! (must be 10...20)\n"},
    {"", 0, 10, 20, 1, 10, ""},
    {"", 16, 0, 255, 1, 0, ""},
};

TEST_F(NumberEntry, SingleNumbersConvertCheckAndReport) {
    for (const single_case& c : single_cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\" radix " + std::to_string(c.radix));
        uint32_t value = 0xBEEF;
        CaptureStdout();
        EXPECT_EQ(get_mem_range(s, "", c.text, nullptr, c.radix, c.min, c.max, &value, nullptr),
                  c.result);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(value, c.value);
    }
}

struct range_case {
    const char* start;
    const char* end;
    uint32_t max;
    int result;
    uint32_t lo, hi; // start_out and end_out afterwards
    const char* out;
};

const range_case range_cases[] = {
    {"0", "0x1f", 4095, 1, 0, 31, ""},
    {"0x1f8", "0x1ff", 511, 1, 0x1f8, 0x1ff, ""},
    {"4095", "4095", 4095, 1, 4095, 4095, ""},
    {"7", "7", 4095, 1, 7, 7, ""},
    // The end is converted with automatic radix: 010 is 8, below 16.
    {"0x10", "010", 4095, 0, 16, 4095, "Illegal finish address 8! (must be 16...4095)\n"},
    {"10", "5", 4095, 0, 10, 4095, "Illegal finish address 5! (must be 10...4095)\n"},
    {"0", "4096", 4095, 0, 0, 4095, "Illegal finish address 4096! (must be 0...4095)\n"},
    {"0", "512", 511, 0, 0, 511, "Illegal finish address 512! (must be 0...511)\n"},
    {"0", "-1", 511, 0, 0, 511, "Illegal finish address -1! (must be 0...511)\n"},
    // Both numbers are checked in 32 bits.
    {"0", "65536", 4095, 0, 0, 4095, "Illegal finish address 65536! (must be 0...4095)\n"},
    {"0", "0x8000", 0xFFFF, 1, 0, 0x8000, ""},
    {"0x8000", "0x10000", 0xFFFF, 0, 0x8000, 0xFFFF,
     "Illegal finish address 65536! (must be 32768...65535)\n"},
    {"65536", "0", 4095, 0, 0, 4095, "Illegal start address 65536! (must be 0...4095)\n"},
    {"99999999999", "0", 4095, 0, 0, 4095,
     "Illegal start address 2147483647! (must be 0...4095)\n"},
    {"-99999999999", "0", 4095, 0, 0, 4095,
     "Illegal start address -2147483648! (must be 0...4095)\n"},
    {"1", "-99999999999", 4095, 0, 1, 4095,
     "Illegal finish address -2147483648! (must be 1...4095)\n"},
    // An empty start takes min; an empty end is converted and gives 0.
    {"", "", 4095, 1, 0, 0, ""},
    {"", "9", 4095, 1, 0, 9, ""},
    {"5", "", 4095, 0, 5, 4095, "Illegal finish address 0! (must be 5...4095)\n"},
    {"5000", "6", 4095, 0, 0, 4095, "Illegal start address 5000! (must be 0...4095)\n"},
    {"512", "6", 511, 0, 0, 511, "Illegal start address 512! (must be 0...511)\n"},
    {"x", "5", 4095, 0, 0, 4095, "Non-numeric input!\n"},
    {"1", "5x", 4095, 0, 1, 4095, "Non-numeric input!\n"},
    {"1", " ", 4095, 0, 1, 4095, "Non-numeric input!\n"},
};

TEST_F(NumberEntry, RangesTakeTheStartThenTheEnd) {
    for (const range_case& c : range_cases) {
        SCOPED_TRACE(std::string("\"") + c.start + "\" \"" + c.end + "\"");
        uint32_t lo = 0xBEEF, hi = 0xBEEF;
        CaptureStdout();
        EXPECT_EQ(get_mem_range(s, "", c.start, c.end, 0, 0, c.max, &lo, &hi), c.result);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

TEST_F(NumberEntry, DebugModeShowsTheCall) {
    s.debug = 1;
    const char* label = "";
    const char* start = "0x10";
    const char* end = "0x20";
    uint32_t lo = 0, hi = 0;
    char expected[256];

    CaptureStdout();
    EXPECT_EQ(get_mem_range(s, label, start, end, 0, 0, 4095, &lo, &hi), 1);
    snprintf(expected, sizeof expected, "get_mem_range(%lx %lx, %lx, 0, 0, 4095, %lx, %lx)\n",
             reinterpret_cast<unsigned long>(label), reinterpret_cast<unsigned long>(start),
             reinterpret_cast<unsigned long>(end), reinterpret_cast<unsigned long>(&lo),
             reinterpret_cast<unsigned long>(&hi));
    EXPECT_EQ(GetCapturedStdout(), expected);

    // Absent texts and locations show as 0.
    CaptureStdout();
    EXPECT_EQ(get_mem_range(s, label, start, nullptr, 16, 0, 255, &lo, nullptr), 1);
    snprintf(expected, sizeof expected, "get_mem_range(%lx %lx, 0, 16, 0, 255, %lx, 0)\n",
             reinterpret_cast<unsigned long>(label), reinterpret_cast<unsigned long>(start),
             reinterpret_cast<unsigned long>(&lo));
    EXPECT_EQ(GetCapturedStdout(), expected);
}

} // namespace
