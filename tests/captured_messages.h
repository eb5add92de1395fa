// SPDX-License-Identifier: GPL-3.0-or-later
// A message channel for the tests of the files layer: it keeps what a
// routine says, each stream on its own, so that a test reads exactly what
// went through the channel and on which stream.
#pragma once

#include "message_channel.h"

#include <string>

struct captured_messages {
    std::string out, err;
    bool debug = false; // the channel's debug lines (-d)

    message_channel channel() {
        return {.target = this,
                .write =
                    [](void* target, message_stream stream, const char* text, size_t size) {
                        auto* self = static_cast<captured_messages*>(target);
                        (stream == message_stream::err ? self->err : self->out).append(text, size);
                    },
                .flush = [](void*, message_stream) {},
                .debug = debug};
    }
};
