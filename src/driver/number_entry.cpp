// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers and address ranges from the command line or typed at a prompt:
// conversion, limit checks, defaults, and the prompt-again rule.
#include "parisp.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int ENTRY_SIZE = 80;
constexpr int ENTRY_READ = 79; // a read takes at most 78 characters

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

bool is_hex_prefix(const char* p) { return p[0] == '0' && (p[1] == 'x' || p[1] == 'X'); }

// Converts like the C library's string-to-long in signed 32-bit arithmetic,
// saturating at its ends. Radix 0 reads 0x-prefixed hex, 0-prefixed octal or
// decimal; radix 16 hex with an optional 0x. A bare 0x reads as 0. Returns
// true when the conversion stops at the end of text. The value is checked
// against the field's limits as it is: reduced to 16 bits first, 65536 would
// pass for 0.
bool convert_number(const char* text, int radix, int32_t* out) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int base = radix;
    bool prefix = false;
    if ((radix == 0 || radix == 16) && is_hex_prefix(p)) {
        base = 16;
        prefix = true;
        p += 2;
    } else if (radix == 0) {
        base = *p == '0' ? 8 : 10;
    }
    int64_t value = 0;
    const char* digits = p;
    for (; digit_value(*p) < base; p++) {
        value = value * base + digit_value(*p);
        if (value > INT32_MAX + int64_t{1})
            value = INT32_MAX + int64_t{1};
    }
    const char* stop = p;
    if (p == digits && !prefix)
        stop = text; // no digits: nothing converted
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    *out = static_cast<int32_t>(value);
    return *stop == '\0';
}

// The prompt, then one typed line into entry; false at end of input.
bool read_entry(const char* prompt, char* entry) {
    for (int i = 0; i < ENTRY_SIZE; i++)
        entry[i] = '\0';
    if (!read_line(prompt, entry, ENTRY_READ))
        return false;
    for (char* p = entry; *p; p++)
        if (*p == '\n') {
            *p = '\0';
            break;
        }
    return true;
}

// The limits a prompt shows in decimal are addresses, and show as they are.
long as_signed(uint32_t v) { return static_cast<long>(v); }

// The prompt's text, for the line reader to show.
std::string prompt(int16_t radix, const char* prefix, const char* label, uint32_t lo, uint32_t hi,
                   uint32_t initial) {
    char text[512];
    if (radix == 16)
        snprintf(text, sizeof text, "%s%s (0x%x...0x%x) [0x%x]: ", prefix, label, lo, hi, initial);
    else
        snprintf(text, sizeof text, "%s%s (%ld...%ld) [%ld]: ", prefix, label, as_signed(lo),
                 as_signed(hi), as_signed(initial));
    return text;
}

} // namespace

int get_mem_range(const isp_session& s, const char* label, const char* start_text,
                  const char* end_text, int16_t radix, uint32_t min, uint32_t max,
                  uint32_t* start_out, uint32_t* end_out) {
    if (s.debug)
        printf("get_mem_range(%lx %lx, %lx, %d, %ld, %ld, %lx, %lx)\n",
               reinterpret_cast<unsigned long>(label), reinterpret_cast<unsigned long>(start_text),
               reinterpret_cast<unsigned long>(end_text), radix, as_signed(min), as_signed(max),
               reinterpret_cast<unsigned long>(start_out),
               reinterpret_cast<unsigned long>(end_out));
    const bool range = end_out != nullptr;
    *start_out = min;
    if (range)
        *end_out = max;
    char entry[ENTRY_SIZE];

    int32_t value;
    for (;;) {
        value = min;
        const char* text = start_text;
        if (!start_text) {
            if (!read_entry(
                    prompt(radix, range ? "start address" : "", label, min, max, min).c_str(),
                    entry))
                return 0;
            text = entry;
        }
        if (*text != '\0' && !convert_number(text, radix, &value)) {
            printf("Non-numeric input!\n");
            return 0;
        }
        if (value >= 0 && static_cast<uint32_t>(value) >= min &&
            static_cast<uint32_t>(value) <= max)
            break;
        printf("Illegal %s %d! (must be %u...%u)\n", range ? "start address" : "value", value, min,
               max);
        if (start_text)
            return 0;
    }
    *start_out = static_cast<uint32_t>(value);
    if (!range)
        return 1;

    for (;;) {
        int32_t end = max;
        const char* text = end_text;
        if (!end_text) {
            if (!read_entry(prompt(radix, "ending address", label, *start_out, max, max).c_str(),
                            entry))
                return 0;
            text = entry;
        }
        if (end_text || *text != '\0') {
            if (!convert_number(text, 0, &end)) {
                printf("Non-numeric input!\n");
                return 0;
            }
        }
        if (end >= value && static_cast<uint32_t>(end) <= max) {
            *end_out = static_cast<uint32_t>(end);
            return 1;
        }
        printf("Illegal finish address %d! (must be %d...%u)\n", end, value, max);
        if (end_text)
            return 0;
    }
}
