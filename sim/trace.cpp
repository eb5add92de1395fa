// SPDX-License-Identifier: GPL-3.0-or-later
// The access trace: one line per run of identical port accesses, appended to
// a file, and a line of note where the board saw the chip misused. Accesses
// go through a fixed buffer so that tracing costs no allocation, and
// formatting happens only when a run ends.
#include "board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

constexpr size_t BUFFER_SIZE = 1 << 16;
constexpr size_t LONGEST_LINE = 40; // "R ffff ff x18446744073709551615\n"

static int trace_fd = -1;
static std::string trace_name;
static char buffer[BUFFER_SIZE];
static size_t used;
static int write_errno; // first write failure; later output is dropped
// A signal cut a write that waited (a FIFO whose reader stalls): the run is
// ending on it, so the rest of the trace is dropped, with no error.
static bool interrupted;
// The run being counted: direction, address and value packed into one key.
static uint32_t run_key;
static uint64_t run_count; // 0: no run yet

static void flush_buffer() {
    size_t done = 0;
    while (write_errno == 0 && !interrupted && done < used) {
        ssize_t n = write(trace_fd, buffer + done, used - done);
        if (n < 0 && errno == EINTR)
            interrupted = true;
        else if (n <= 0)
            write_errno = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    used = 0;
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

static void end_run() {
    if (run_count == 0)
        return;
    if (BUFFER_SIZE - used < LONGEST_LINE)
        flush_buffer();
    char* p = buffer + used;
    *p++ = (run_key >> 24) == TRACE_READ ? 'R' : 'W';
    *p++ = ' ';
    p = put_hex(p, (run_key >> 8) & 0xFFFF, 3);
    *p++ = ' ';
    p = put_hex(p, run_key & 0xFF, 2);
    if (run_count > 1) {
        char digits[24];
        int n = 0;
        for (uint64_t c = run_count; c != 0; c /= 10)
            digits[n++] = static_cast<char>('0' + c % 10);
        *p++ = ' ';
        *p++ = 'x';
        while (n > 0)
            *p++ = digits[--n];
    }
    *p++ = '\n';
    used = static_cast<size_t>(p - buffer);
    run_count = 0;
}

void trace_start(int fd, const std::string& file) {
    trace_fd = fd;
    trace_name = file;
    used = 0;
    write_errno = 0;
    interrupted = false;
    run_count = 0;
}

void trace_access(uint32_t direction, uint16_t address, uint8_t value, uint64_t count) {
    uint32_t key = (direction << 24) | (static_cast<uint32_t>(address) << 8) | value;
    if (key == run_key && run_count != 0) {
        run_count += count;
        return;
    }
    end_run();
    run_key = key;
    run_count = count;
}

// A note breaks the run of accesses it falls in, so it stands where it
// happened; it begins with '#', which no access line does.
void trace_note(const char* text) {
    if (trace_fd < 0)
        return;
    end_run();
    size_t length = strlen(text);
    if (length > 200)
        length = 200;
    if (BUFFER_SIZE - used < length + 3)
        flush_buffer();
    buffer[used++] = '#';
    buffer[used++] = ' ';
    memcpy(buffer + used, text, length);
    used += length;
    buffer[used++] = '\n';
}

int trace_close(char* error, size_t error_size) {
    end_run();
    flush_buffer();
    if (close(trace_fd) != 0 && write_errno == 0)
        write_errno = errno;
    trace_fd = -1;
    if (write_errno == 0)
        return 1;
    path_message(error, error_size, "cannot write trace ", trace_name,
                 std::string(": ") + strerror(write_errno));
    return 0;
}

void trace_discard() {
    if (trace_fd >= 0)
        close(trace_fd);
    trace_fd = -1;
    used = 0;
    run_count = 0;
}
