// SPDX-License-Identifier: GPL-3.0-or-later
// Messages through a channel: formatted here, written whole by the channel,
// so that a line never reaches the user in pieces.
#include "message_channel.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void say_to(const message_channel& c, message_stream stream, const char* format, va_list args) {
    char text[1024];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof text) {
        c.write(c.target, stream, text, static_cast<size_t>(n));
    } else {
        std::string long_text(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(long_text.data(), long_text.size(), format, again);
        c.write(c.target, stream, long_text.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

void say_out(const message_channel& c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    say_to(c, message_stream::out, format, args);
    va_end(args);
}

void say_err(const message_channel& c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    say_to(c, message_stream::err, format, args);
    va_end(args);
}

void say_flush(const message_channel& c) { c.flush(c.target, message_stream::out); }

message_channel stream_channel(FILE* to) {
    return {.target = to,
            .write = [](void* target, message_stream, const char* text,
                        size_t size) { fwrite(text, 1, size, static_cast<FILE*>(target)); },
            .flush = [](void* target, message_stream) { fflush(static_cast<FILE*>(target)); }};
}
