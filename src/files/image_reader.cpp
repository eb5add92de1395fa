// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the program's own image files, program memory (.ROM) and EEPROM
// (.EEP), into a memory image. One record per line: address, colon, value,
// in hex.
#include "files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int READ_SIZE = 19; // characters taken in one read of a line

// A read of a pipe or FIFO that waits is cut short by a signal: given up
// when the run is to end, the source then ending there.
int next_char(text_source* source, stop_flag stop) {
    if (source->at < source->head_size)
        return source->head[source->at++];
    if (!source->rest || source->stopped)
        return EOF;
    for (;;) {
        int c = getc(source->rest);
        if (c == EOF && ferror(source->rest)) {
            if (errno == EINTR) {
                clearerr(source->rest);
                if (stop && *stop != 0) {
                    source->stopped = true;
                    return EOF;
                }
                continue;
            }
            source->error = errno;
        }
        return c;
    }
}

// One read of a text line: up to READ_SIZE characters, through a line feed.
// Carriage returns are dropped and Ctrl-Z ends the file, as text mode does
// on the systems these files often come from. Returns the count read.
int read_text(text_source* source, stop_flag stop, char* buf, bool* ended) {
    int n = 0;
    while (n < READ_SIZE && !*ended) {
        int c = next_char(source, stop);
        if (c == EOF || c == 0x1A) {
            *ended = true;
            break;
        }
        if (c == '\r')
            continue;
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return n;
}

// Bytes outside printable ASCII show as \xNN: the line may hold anything.
void show_input(const message_channel& c, const char* text) {
    std::string shown;
    for (const char* p = text; *p; p++) {
        unsigned char b = static_cast<unsigned char>(*p);
        char escaped[8];
        if (b >= 0x20 && b < 0x7F) {
            shown += static_cast<char>(b);
        } else {
            snprintf(escaped, sizeof escaped, "\\x%02x", b);
            shown += escaped;
        }
    }
    say_out(c, "   Bad input : %s\n", shown.c_str());
}

// One hexadecimal field as the record patterns read it: leading white space
// skipped, then within width an optional sign and 0x prefix and the digits.
// The value is kept whole, sign and all, so that the checks after the scan
// see what the file says (past 32 bits of digits it stops growing). Returns
// 1, 0 when nothing converts, -1 at the end.
int scan_hex(const char** text, int width, int64_t* out) {
    const char* p = *text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '\0')
        return -1;
    const char* end = width > 0 ? p + width : nullptr;
    auto room = [&] { return end == nullptr || p < end; };
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    constexpr int64_t LARGEST = 0xFFFFFFFF;
    int64_t value = 0;
    bool digits = false;
    if (room() && *p == '0') {
        p++;
        digits = true;
        if (room() && (*p == 'x' || *p == 'X'))
            p++;
    }
    while (room() && hex_digit_value(*p) >= 0) {
        value = std::min(LARGEST, value << 4 | hex_digit_value(*p++));
        digits = true;
    }
    if (!digits)
        return 0;
    *out = negative ? -value : value;
    *text = p;
    return 1;
}

// Scans "hi lo : value" with the widths of the record kind. Returns the
// number of fields converted, -1 when the text is nothing but white space.
int scan_record(const char* text, int hi_width, int64_t* hi, int64_t* lo, int64_t* value) {
    const char* p = text;
    int r = scan_hex(&p, hi_width, hi);
    if (r != 1)
        return r;
    if (scan_hex(&p, 2, lo) != 1)
        return 1;
    if (*p != ':')
        return 2;
    p++;
    return scan_hex(&p, 0, value) == 1 ? 3 : 2;
}

} // namespace

int hex_digit_value(unsigned char c) {
    if (!isxdigit(c))
        return -1;
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool read_text_image(const memory_geometry& g, const message_channel& c, const char* name,
                     const unsigned char* bytes, size_t size, mem_buffer* image) {
    erase_image(image);
    text_source source = {.head = bytes, .head_size = size, .rest = nullptr, .error = 0, .at = 0};
    return read_text_records(g, c, nullptr, name, &source, image) == file_status::done;
}

// The records load one by one: on a bad line those before it stay loaded.
file_status read_text_records(const memory_geometry& g, const message_channel& c, stop_flag stop,
                              const char* name, text_source* source, mem_buffer* image) {
    image->lo = image->hi = RANGE_NONE;
    for (uint8_t& given : image->given)
        given = 0;
    int line = 0;
    char text[READ_SIZE + 1];
    bool good = true;
    bool ended = false;
    while (read_text(source, stop, text, &ended) > 0) {
        // An endless file (a pipe that never closes) must not hold a run
        // that is to end.
        if (stop && *stop != 0)
            return file_status::stopped;
        text[strcspn(text, "\n")] = '\0';
        text[strcspn(text, "\r")] = '\0';
        if (line < INT_MAX)
            line++;
        size_t length = strlen(text);
        if (length != g.record_length) {
            say_out(c, "Bad data at %s line %d\n", name, line);
            show_input(c, text);
            say_out(c, "   Bad len   : %u (expected %d)\n", static_cast<unsigned>(length),
                    static_cast<int>(g.record_length));
            good = false;
            break;
        }
        if (c.debug)
            say_out(c, "%s \n", text);
        int64_t hi = 0, lo = 0, value = 0;
        int fields = scan_record(text, g.hi_width, &hi, &lo, &value);
        if (fields != 3) {
            say_out(c, "Bad format at %s line %d (%d)\n", name, line, fields);
            show_input(c, text);
            good = false;
            break;
        }
        // The whole address, every digit of the high field counted: a record
        // beyond the memory is refused, never folded onto an address inside
        // it. A sign in either field makes it negative.
        int64_t address = hi * 256 | lo;
        if (address < 0 || address > g.top) {
            say_out(c, "Bad address at %s line %d\n", name, line);
            show_input(c, text);
            say_out(c, "   Bad addr  : 0x%x (expected %d...%u)\n", static_cast<unsigned>(address),
                    0, g.top);
            good = false;
            break;
        }
        if (value < 0 || value > g.cell_max) {
            say_out(c, "Bad value at %s line %d\n", name, line);
            show_input(c, text);
            good = false;
            break;
        }
        give_entry(image, static_cast<uint32_t>(address), static_cast<uint16_t>(value));
    }
    if (source->stopped)
        return file_status::stopped;
    // A file that opens but cannot be read (a folder, a failing device)
    // must not pass for one without records.
    if (good && source->error != 0) {
        report_file_error(c, "read input", name, source->error);
        return file_status::failed;
    }
    return good ? file_status::done : file_status::failed;
}
