// SPDX-License-Identifier: GPL-3.0-or-later
// parisp-vport runs a command with /dev/parport0 answered by a simulated
// board. What the launcher and the preload library it puts into the
// command's processes share: the session folder, the requests for the board
// and the board's clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Names the session folder; a process without it is left alone.
constexpr const char VPORT_SESSION_ENV[] = "PARISP_VPORT_SESSION";
// In the session folder:
constexpr const char VPORT_SOCKET_NAME[] = "board.sock";   // the launcher listens here
constexpr const char VPORT_CLOCK_NAME[] = "clock";         // a vport_clock, mapped shared
constexpr const char VPORT_BASE_ADDR_NAME[] = "base-addr"; // the kernel's base-addr text
// With --device-node: a link to the file whose owner, group and mode
// /dev/parport0 takes (a link to nothing: there is no device node).
constexpr const char VPORT_DEVICE_NODE_NAME[] = "device-node";

constexpr const char VPORT_DEVICE[] = "/dev/parport0";
constexpr const char VPORT_BASE_ADDR_FILE[] = "/proc/sys/dev/parport/parport0/base-addr";

// The board's clock, one for all processes of the run: a tick is one port
// access or one microsecond slept.
struct vport_clock {
    std::atomic<uint64_t> ticks;
    uint64_t ticks_at_start;  // when the run began
    int64_t real_us_at_start; // the real time then, microseconds since the epoch
};

// A request to the launcher or its answer: a kind, a number, a text.
enum vport_kind : uint32_t {
    VPORT_TAKE = 1, // value 1: for exclusive use. GIVEN with "PATH\0TEXT", or REFUSED with an errno
    VPORT_RETURN = 2, // text: the board. SAVED, or FAILED with the message
    VPORT_GIVEN = 3,
    VPORT_REFUSED = 4,
    VPORT_SAVED = 5,
    VPORT_FAILED = 6,
};

struct vport_message {
    uint32_t kind = 0;
    uint32_t value = 0;
    std::string text;
};

int vport_send(int fd, const vport_message& message); // 1, or 0 with errno set
int vport_receive(int fd, vport_message* message);    // 1, or 0 at the end or on an error
