// SPDX-License-Identifier: GPL-3.0-or-later
// The message channel: where every routine below the driver puts what the
// user is to read, so that its lines, the debug traces and the progress dots
// interleave exactly as the user sees them. Whoever runs the routines gives
// one: the driver its console, a test a capture, romconv standard error.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

enum class message_stream { out, err };

struct message_channel {
    void* target; // what the two functions write through; theirs to interpret
    void (*write)(void* target, message_stream stream, const char* text, size_t size);
    void (*flush)(void* target, message_stream stream); // shown at once (progress dots)
    // The user asked for the debug lines (-d): a reader shows each record.
    bool debug = false;
};

void say_out(const message_channel& c, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void say_err(const message_channel& c, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void say_flush(const message_channel& c); // standard output shown now
// The same with the arguments taken already.
void say_to(const message_channel& c, message_stream stream, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// A channel that puts both streams onto one open stdio stream: romconv's
// standard error, where every one of its messages belongs.
message_channel stream_channel(FILE* to);
