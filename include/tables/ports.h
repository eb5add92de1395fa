// SPDX-License-Identifier: GPL-3.0-or-later
// The parallel ports: the register layout of a port, the LPT bases, and the
// port access table through which every register access goes (the host's
// real ports, the simulated board, or ports that are all absent) with the
// handle that pairs it with the object it drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int LPT_COUNT = 3;
extern const uint16_t port_table[LPT_COUNT]; // LPT0, LPT1, LPT2 bases
constexpr uint16_t DATA_REG = 0;             // offset of the data register
extern const uint16_t status_offset;         // 1
extern const uint16_t control_offset;        // 2

// The register of the port at base that address reaches (DATA_REG,
// status_offset or control_offset), or -1 when it lies outside that port.
// Every kind of port decodes addresses with this one mapping.
inline int port_register(uint16_t address, uint16_t base) {
    unsigned offset = static_cast<uint16_t>(address - base);
    return offset <= 2 ? static_cast<int>(offset) : -1;
}

// What a claim found: no port to use, a port the kernel knows (it is there),
// or one taken on trust (direct I/O, the board), which a cable without a
// sense loop checks for itself.
enum port_claim_result { PORT_NONE = 0, PORT_KNOWN = 1, PORT_UNCHECKED = 2 };

// Port access table. One kind serves the whole run (the host's real ports,
// the simulated board, or ports that are all absent); nothing above it knows
// which. Every member takes the object it acts on first (the host's port set,
// a board), so that two ports of a kind can be in use at once. The optional
// members may be NULL: call them through the port_ functions below.
struct port_ops {
    // Optional. Makes the port at base ready for the cable search: a
    // port_claim_result, PORT_NONE with why it cannot be used in *why (""
    // where simply no port is). An address of a port that is not claimed
    // reads 0xFF and takes no write, as an absent port does.
    int (*claim)(void* port, uint16_t base, std::string* why);
    // Optional. Gives up the port at base at once.
    void (*release)(void* port, uint16_t base);
    void (*out)(void* port, uint16_t address, uint8_t value);
    uint8_t (*in)(void* port, uint16_t address);
    // Reads the register count times and drops the values (the delay loop).
    // On real ports it also lasts at least count microseconds.
    void (*in_repeat)(void* port, uint16_t address, int32_t count);
    // Optional. Ends the port session at process end, every port released:
    // true, or false with the first error of the session in *err.
    bool (*close)(void* port, std::string* err);
    // Optional. True when path names a file the port session keeps and
    // writes back at its end (the simulated board), which no save may
    // overwrite.
    bool (*holds_file)(void* port, const char* path) = nullptr;
    // Optional. The name of the cable that the ports have wired to them (the
    // simulated board's), nullptr where any cable may be plugged in.
    const char* (*wiring)(void* port) = nullptr;
    // Optional. Told before close() that the run ended on an error: a board
    // file the run made and never used is then removed, not kept.
    void (*failed)(void* port) = nullptr;
};

// A port in use: its kind's table and the object the table acts on. The
// register accesses are called on it directly; a loop that makes many takes
// ops and self out of it once.
struct port_handle {
    const port_ops* ops;
    void* self;

    void out(uint16_t address, uint8_t value) const { ops->out(self, address, value); }
    uint8_t in(uint16_t address) const { return ops->in(self, address); }
    void in_repeat(uint16_t address, int32_t count) const { ops->in_repeat(self, address, count); }
};

extern const port_ops absent_ports; // every port absent: reads 0xFF; needs no object
inline constexpr port_handle absent_port = {&absent_ports, nullptr};

// A kind without claim has its ports always there, unchecked (the board's).
int port_claim(port_handle port, uint16_t base, std::string* why);
void port_release(port_handle port, uint16_t base);
bool port_close(port_handle port, std::string* err);
void port_run_failed(port_handle port);
bool port_holds_file(port_handle port, const char* path);
const char* port_wiring(port_handle port); // nullptr: any cable
