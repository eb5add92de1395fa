// SPDX-License-Identifier: GPL-3.0-or-later
// The access trace: one line per run of identical port accesses, appended to
// a file, and a line of note where the board saw the chip misused. Accesses
// go through the trace's fixed buffer so that tracing costs no allocation,
// and formatting happens only when a run ends.
#include "board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

constexpr size_t LONGEST_LINE = 40; // "R ffff ff x18446744073709551615\n"

static void flush_buffer(trace_writer& t) {
    size_t done = 0;
    while (t.write_errno == 0 && !t.interrupted && done < t.used) {
        ssize_t n = write(t.fd, t.buffer + done, t.used - done);
        if (n < 0 && errno == EINTR)
            t.interrupted = true;
        else if (n <= 0)
            t.write_errno = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    t.used = 0;
}

static char* put_hex(char* p, unsigned value, int min_digits) {
    static const char hex[] = "0123456789abcdef";
    int digits = 1;
    while (digits < 8 && (value >> (4 * digits)) != 0)
        ++digits;
    if (digits < min_digits)
        digits = min_digits;
    for (int i = digits - 1; i >= 0; --i)
        *p++ = hex[(value >> (4 * i)) & 0xF];
    return p;
}

static void end_run(trace_writer& t) {
    if (t.run_count == 0)
        return;
    if (SIM_TRACE_BUFFER_SIZE - t.used < LONGEST_LINE)
        flush_buffer(t);
    char* p = t.buffer + t.used;
    *p++ = (t.run_key >> 24) == TRACE_READ ? 'R' : 'W';
    *p++ = ' ';
    p = put_hex(p, (t.run_key >> 8) & 0xFFFF, 3);
    *p++ = ' ';
    p = put_hex(p, t.run_key & 0xFF, 2);
    if (t.run_count > 1) {
        char digits[24];
        int n = 0;
        for (uint64_t c = t.run_count; c != 0; c /= 10)
            digits[n++] = static_cast<char>('0' + c % 10);
        *p++ = ' ';
        *p++ = 'x';
        while (n > 0)
            *p++ = digits[--n];
    }
    *p++ = '\n';
    t.used = static_cast<size_t>(p - t.buffer);
    t.run_count = 0;
}

void trace_start(trace_writer& t, int fd, const std::string& file) {
    t.fd = fd;
    t.name = file;
    t.used = 0;
    t.write_errno = 0;
    t.interrupted = false;
    t.run_count = 0;
}

void trace_access(trace_writer& t, uint32_t direction, uint16_t address, uint8_t value,
                  uint64_t count) {
    uint32_t key = (direction << 24) | (static_cast<uint32_t>(address) << 8) | value;
    if (key == t.run_key && t.run_count != 0) {
        t.run_count += count;
        return;
    }
    end_run(t);
    t.run_key = key;
    t.run_count = count;
}

// A note breaks the run of accesses it falls in, so it stands where it
// happened; it begins with '#', which no access line does.
void trace_note(trace_writer& t, const char* text) {
    if (t.fd < 0)
        return;
    end_run(t);
    size_t length = strlen(text);
    if (length > 200)
        length = 200;
    if (SIM_TRACE_BUFFER_SIZE - t.used < length + 3)
        flush_buffer(t);
    t.buffer[t.used++] = '#';
    t.buffer[t.used++] = ' ';
    memcpy(t.buffer + t.used, text, length);
    t.used += length;
    t.buffer[t.used++] = '\n';
}

bool trace_close(trace_writer& t, std::string* err) {
    end_run(t);
    flush_buffer(t);
    if (close(t.fd) != 0 && t.write_errno == 0)
        t.write_errno = errno;
    t.fd = -1;
    if (t.write_errno == 0)
        return true;
    *err = path_message("cannot write trace ", t.name, std::string(": ") + strerror(t.write_errno),
                        SIM_END_MESSAGE_SIZE);
    return false;
}

void trace_discard(trace_writer& t) {
    if (t.fd >= 0)
        close(t.fd);
    t.fd = -1;
    t.used = 0;
    t.run_count = 0;
}
