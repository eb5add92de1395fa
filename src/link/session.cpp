// SPDX-License-Identifier: GPL-3.0-or-later
// What every routine of a session shares: its message channel and the cable
// it drives.
#include "session.h"

#include <cstdarg>

void say_out(const isp_session& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    say_to(s.channel, message_stream::out, format, args);
    va_end(args);
}

void say_err(const isp_session& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    say_to(s.channel, message_stream::err, format, args);
    va_end(args);
}

void say_flush(const isp_session& s) { say_flush(s.channel); }

message_channel file_channel(const isp_session& s) {
    message_channel c = s.channel;
    c.debug = s.debug != 0;
    return c;
}

void use_cable(isp_session& s, const cable_desc* cable) {
    s.cable = cable;
    s.drive = cable_drive_of(*cable);
}
