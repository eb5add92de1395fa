// SPDX-License-Identifier: GPL-3.0-or-later
// What every routine of a session shares: its message channel and the cable
// it drives.
#include "session.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

void put(const isp_session& s, isp_stream stream, const char* format, va_list args) {
    char text[1024];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof text) {
        s.channel->write(stream, text, static_cast<size_t>(n));
    } else {
        std::string long_text(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(long_text.data(), long_text.size(), format, again);
        s.channel->write(stream, long_text.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

} // namespace

void say_out(const isp_session& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    put(s, ISP_OUT, format, args);
    va_end(args);
}

void say_err(const isp_session& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    put(s, ISP_ERR, format, args);
    va_end(args);
}

void say_flush(const isp_session& s) { s.channel->flush(ISP_OUT); }

void use_cable(isp_session& s, const cable_desc* cable) {
    s.cable = cable;
    s.drive = cable_drive_of(*cable);
}
