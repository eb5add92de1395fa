// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform of the running chip's pins as a Value Change Dump (IEEE 1364),
// the text format waveform viewers such as GTKWave read. Changes that come at
// the same time are gathered, so a pin that changes and changes back within
// one instant shows no change, and each time is written once.
#include "chip_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

constexpr size_t BUFFER_SIZE = 1 << 16;
constexpr size_t LONGEST_CHANGE = 32; // "#18446744073709551615\n" or "z" and an id
constexpr uint64_t NO_TIME = UINT64_MAX;

static struct {
    int fd = -1;
    std::string path;
    std::vector<std::string> ids; // each signal's identifier code
    std::vector<char> shown;      // the value last written
    std::vector<char> now;        // the value at pending_time
    std::vector<size_t> touched;  // the signals changed at pending_time
    uint64_t pending_time = NO_TIME;
    char buffer[BUFFER_SIZE];
    size_t used = 0;
    int write_errno = 0;
} vcd;

static void flush_buffer() {
    size_t done = 0;
    while (vcd.write_errno == 0 && done < vcd.used) {
        ssize_t n = write(vcd.fd, vcd.buffer + done, vcd.used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            vcd.write_errno = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    vcd.used = 0;
}

static void put(const char* text, size_t length) {
    while (length > 0) {
        if (vcd.used == BUFFER_SIZE)
            flush_buffer();
        size_t n = std::min(length, BUFFER_SIZE - vcd.used);
        memcpy(vcd.buffer + vcd.used, text, n);
        vcd.used += n;
        text += n;
        length -= n;
    }
}

static void put(const std::string& text) { put(text.data(), text.size()); }

static void put_time(uint64_t ns) {
    char text[LONGEST_CHANGE];
    char* p = text + sizeof text;
    *--p = '\n';
    do {
        *--p = static_cast<char>('0' + ns % 10);
        ns /= 10;
    } while (ns != 0);
    *--p = '#';
    put(p, static_cast<size_t>(text + sizeof text - p));
}

// Identifier codes are the printable characters '!' to '~', as many as needed.
static std::string id_of(size_t index) {
    std::string id;
    do {
        id += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index != 0);
    return id;
}

// The changes of the instant gathered so far, those that changed anything.
static void write_pending() {
    if (vcd.pending_time == NO_TIME)
        return;
    bool timed = false;
    for (size_t signal : vcd.touched) {
        if (vcd.now[signal] == vcd.shown[signal])
            continue;
        if (!timed)
            put_time(vcd.pending_time);
        timed = true;
        vcd.shown[signal] = vcd.now[signal];
        const std::string& id = vcd.ids[signal];
        char line[LONGEST_CHANGE];
        line[0] = vcd.now[signal];
        size_t n = std::min(id.size(), sizeof line - 2);
        memcpy(line + 1, id.data(), n);
        line[n + 1] = '\n';
        put(line, n + 2);
    }
    vcd.touched.clear();
    vcd.pending_time = NO_TIME;
}

void vcd_start(int fd, const std::string& path, const std::string& scope,
               const std::string& comment, const std::string* signals, size_t count) {
    vcd.fd = fd;
    vcd.path = path;
    vcd.ids.clear();
    vcd.shown.assign(count, 'z');
    vcd.now.assign(count, 'z');
    vcd.touched.clear();
    vcd.pending_time = NO_TIME;
    vcd.used = 0;
    vcd.write_errno = 0;
    put("$comment " + comment + " $end\n$timescale 1ns $end\n$scope module " + scope + " $end\n");
    for (size_t i = 0; i < count; ++i) {
        vcd.ids.push_back(id_of(i));
        put("$var wire 1 " + vcd.ids[i] + " " + signals[i] + " $end\n");
    }
    put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (size_t i = 0; i < count; ++i)
        put("z" + vcd.ids[i] + "\n");
    put("$end\n");
}

void vcd_change(uint64_t ns, size_t signal, char value) {
    if (vcd.fd < 0 || signal >= vcd.now.size())
        return;
    if (ns != vcd.pending_time) {
        write_pending();
        vcd.pending_time = ns;
    }
    vcd.now[signal] = value;
    vcd.touched.push_back(signal);
}

int vcd_end(uint64_t ns, char* error, size_t error_size) {
    if (vcd.fd < 0)
        return 1;
    write_pending();
    put_time(ns);
    flush_buffer();
    vcd.fd = -1;
    if (vcd.write_errno == 0)
        return 1;
    path_message(error, error_size, "cannot write vcd ", vcd.path,
                 std::string(": ") + strerror(vcd.write_errno));
    return 0;
}
