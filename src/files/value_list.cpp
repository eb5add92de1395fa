// SPDX-License-Identifier: GPL-3.0-or-later
// Lists of byte values, as users of AVR programmers type them on the command
// line and as reads write them for scripts: numbers in C notation separated
// by commas (0x62,98,0142,0b1100010).
#include "files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool is_separator(unsigned char c) { return c == ',' || isspace(c); }

// One number from text[at]: 0b binary, 0x hexadecimal, 0 octal, else
// decimal. Sets *at past it; false when no number of a byte stands there.
bool take_value(const std::string& text, size_t* at, uint8_t* value) {
    size_t end = *at;
    while (end < text.size() && !is_separator(static_cast<unsigned char>(text[end])))
        end++;
    std::string word = text.substr(*at, end - *at);
    *at = end;
    if (word.empty() || !isdigit(static_cast<unsigned char>(word[0])))
        return false;
    int base = 0;
    const char* digits = word.c_str();
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'b' || word[1] == 'B')) {
        base = 2;
        digits += 2;
    }
    errno = 0;
    char* stop = nullptr;
    unsigned long v = strtoul(digits, &stop, base);
    if (errno != 0 || stop != word.c_str() + word.size() || stop == digits || v > 0xFF)
        return false;
    *value = static_cast<uint8_t>(v);
    return true;
}

} // namespace

int parse_value_list(const char* text, size_t size, std::vector<uint8_t>* values,
                     std::string* err) {
    const std::string all(text, size);
    std::vector<uint8_t> taken;
    size_t at = 0;
    for (;;) {
        while (at < all.size() && isspace(static_cast<unsigned char>(all[at])))
            at++;
        if (at == all.size())
            break;
        size_t start = at;
        uint8_t value = 0;
        if (!take_value(all, &at, &value)) {
            std::string word = all.substr(start, at - start);
            if (word.empty())
                *err = "a value is missing before a comma";
            else if (word.find('\0') != std::string::npos || word.size() > 32)
                *err = "it holds something else than numbers";
            else
                *err = "\"" + word + "\" is not a byte value (0 to 255, as 0xd9, 0331 or 217)";
            return 0;
        }
        taken.push_back(value);
        while (at < all.size() && isspace(static_cast<unsigned char>(all[at])))
            at++;
        if (at < all.size() && all[at] == ',') {
            at++;
            size_t next = at;
            while (next < all.size() && isspace(static_cast<unsigned char>(all[next])))
                next++;
            if (next == all.size()) {
                *err = "a value is missing after the last comma";
                return 0;
            }
        }
    }
    *values = std::move(taken);
    return 1;
}

std::string format_value_list(const uint8_t* values, size_t count, value_base base) {
    std::string text;
    char one[16];
    for (size_t i = 0; i < count; i++) {
        unsigned v = values[i];
        if (i > 0)
            text += ',';
        switch (base) {
        case value_base::hexadecimal:
            snprintf(one, sizeof one, "0x%02x", v);
            break;
        case value_base::decimal:
            snprintf(one, sizeof one, "%u", v);
            break;
        case value_base::octal:
            snprintf(one, sizeof one, v == 0 ? "0" : "0%o", v);
            break;
        case value_base::binary: {
            int top = 7;
            while (top > 0 && !(v >> top & 1))
                top--;
            int n = snprintf(one, sizeof one, "0b");
            for (int bit = top; bit >= 0; bit--)
                one[n++] = static_cast<char>('0' + (v >> bit & 1));
            one[n] = '\0';
            break;
        }
        }
        text += one;
    }
    text += '\n';
    return text;
}
