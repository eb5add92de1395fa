// SPDX-License-Identifier: GPL-3.0-or-later
// The parallel port's layout, the kind of port that has no ports at all,
// and the calls of the port table's optional members.
#include "ports.h"

const uint16_t port_table[LPT_COUNT] = {0x3BC, 0x378, 0x278};
const uint16_t status_offset = 1;
const uint16_t control_offset = 2;

namespace {

void absent_out(void*, uint16_t, uint8_t) {}
uint8_t absent_in(void*, uint16_t) { return 0xFF; }
void absent_in_repeat(void*, uint16_t, int32_t) {}

} // namespace

const port_ops absent_ports = {
    .claim = nullptr,
    .release = nullptr,
    .out = absent_out,
    .in = absent_in,
    .in_repeat = absent_in_repeat,
    .close = nullptr,
};

// A kind without claim has its ports always there, unchecked (the board's).
int port_claim(port_handle port, uint16_t base, std::string* why) {
    why->clear();
    return port.ops->claim ? port.ops->claim(port.self, base, why) : PORT_UNCHECKED;
}

void port_release(port_handle port, uint16_t base) {
    if (port.ops->release)
        port.ops->release(port.self, base);
}

bool port_close(port_handle port, std::string* err) {
    return port.ops->close ? port.ops->close(port.self, err) : true;
}

void port_run_failed(port_handle port) {
    if (port.ops->failed)
        port.ops->failed(port.self);
}

bool port_holds_file(port_handle port, const char* path) {
    return port.ops->holds_file && port.ops->holds_file(port.self, path);
}

const char* port_wiring(port_handle port) {
    return port.ops->wiring ? port.ops->wiring(port.self) : nullptr;
}
