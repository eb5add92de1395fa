// SPDX-License-Identifier: GPL-3.0-or-later
// The messages between the launcher and the processes it serves: a fixed
// header (kind, value, text length) and the text, over a stream socket.
#include "vport.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

constexpr uint32_t LONGEST_TEXT = 16 << 20; // a board's text is far smaller

// Moves size bytes through io (one send or receive), resuming after an
// interrupt or a short count; 0 at the end of the stream or on an error.
template <typename IO> static int transfer(char* p, size_t size, IO io) {
    while (size > 0) {
        ssize_t n = io(p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 1;
}

static int send_all(int fd, const void* data, size_t size) {
    return transfer(static_cast<char*>(const_cast<void*>(data)), size,
                    [fd](char* p, size_t n) { return send(fd, p, n, MSG_NOSIGNAL); });
}

static int receive_all(int fd, void* data, size_t size) {
    return transfer(static_cast<char*>(data), size,
                    [fd](char* p, size_t n) { return recv(fd, p, n, 0); });
}

int vport_send(int fd, const vport_message& message) {
    uint32_t header[3] = {message.kind, message.value, static_cast<uint32_t>(message.text.size())};
    return send_all(fd, header, sizeof header) &&
           send_all(fd, message.text.data(), message.text.size());
}

int vport_receive(int fd, vport_message* message) {
    uint32_t header[3];
    if (!receive_all(fd, header, sizeof header) || header[2] > LONGEST_TEXT)
        return 0;
    message->kind = header[0];
    message->value = header[1];
    // The text grows as it arrives: a header alone claims no memory.
    constexpr size_t PIECE = 64 << 10;
    message->text.clear();
    for (size_t left = header[2]; left > 0;) {
        size_t at = message->text.size();
        size_t n = std::min(left, PIECE);
        message->text.resize(at + n);
        if (!receive_all(fd, message->text.data() + at, n))
            return 0;
        left -= n;
    }
    return 1;
}
