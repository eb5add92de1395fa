// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform of the running chip's pins as a Value Change Dump (IEEE 1364),
// the text format waveform viewers such as GTKWave read. Changes that come at
// the same time are gathered, so a pin that changes and changes back within
// one instant shows no change, and each time is written once. The writer
// belongs to the chip's run.
#include "chip_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

constexpr size_t LONGEST_CHANGE = 32; // "#18446744073709551615\n" or "z" and an id
constexpr uint64_t NO_TIME = UINT64_MAX;

static void flush_buffer(vcd_writer& vcd) {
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

static void put(vcd_writer& vcd, const char* text, size_t length) {
    while (length > 0) {
        if (vcd.used == VCD_BUFFER_SIZE)
            flush_buffer(vcd);
        size_t n = std::min(length, VCD_BUFFER_SIZE - vcd.used);
        memcpy(vcd.buffer + vcd.used, text, n);
        vcd.used += n;
        text += n;
        length -= n;
    }
}

static void put(vcd_writer& vcd, const std::string& text) { put(vcd, text.data(), text.size()); }

static void put_time(vcd_writer& vcd, uint64_t ns) {
    char text[LONGEST_CHANGE];
    char* p = text + sizeof text;
    *--p = '\n';
    do {
        *--p = static_cast<char>('0' + ns % 10);
        ns /= 10;
    } while (ns != 0);
    *--p = '#';
    put(vcd, p, static_cast<size_t>(text + sizeof text - p));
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
static void write_pending(vcd_writer& vcd) {
    if (vcd.pending_time == NO_TIME)
        return;
    bool timed = false;
    for (size_t signal : vcd.touched) {
        if (vcd.now[signal] == vcd.shown[signal])
            continue;
        if (!timed)
            put_time(vcd, vcd.pending_time);
        timed = true;
        vcd.shown[signal] = vcd.now[signal];
        const std::string& id = vcd.ids[signal];
        char line[LONGEST_CHANGE];
        line[0] = vcd.now[signal];
        size_t n = std::min(id.size(), sizeof line - 2);
        memcpy(line + 1, id.data(), n);
        line[n + 1] = '\n';
        put(vcd, line, n + 2);
    }
    vcd.touched.clear();
    vcd.pending_time = NO_TIME;
}

void vcd_start(vcd_writer& vcd, int fd, const std::string& path, const std::string& scope,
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
    put(vcd,
        "$comment " + comment + " $end\n$timescale 1ns $end\n$scope module " + scope + " $end\n");
    for (size_t i = 0; i < count; ++i) {
        vcd.ids.push_back(id_of(i));
        put(vcd, "$var wire 1 " + vcd.ids[i] + " " + signals[i] + " $end\n");
    }
    put(vcd, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (size_t i = 0; i < count; ++i)
        put(vcd, "z" + vcd.ids[i] + "\n");
    put(vcd, "$end\n");
}

void vcd_change(vcd_writer& vcd, uint64_t ns, size_t signal, char value) {
    if (vcd.fd < 0 || signal >= vcd.now.size())
        return;
    if (ns != vcd.pending_time) {
        write_pending(vcd);
        vcd.pending_time = ns;
    }
    vcd.now[signal] = value;
    vcd.touched.push_back(signal);
}

bool vcd_end(vcd_writer& vcd, uint64_t ns, std::string* err) {
    if (vcd.fd < 0)
        return true;
    write_pending(vcd);
    put_time(vcd, ns);
    flush_buffer(vcd);
    vcd.fd = -1;
    if (vcd.write_errno == 0)
        return true;
    *err = path_message("cannot write vcd ", vcd.path,
                        std::string(": ") + strerror(vcd.write_errno), SIM_END_MESSAGE_SIZE);
    return false;
}
