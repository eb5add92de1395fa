// SPDX-License-Identifier: GPL-3.0-or-later
// The port access table in use (the host's real ports until -sim puts the
// simulated board in their place), the kind that has no ports at all, and the
// calls of the table's optional members.
#include "parisp.h"

namespace {

void absent_out(uint16_t, uint8_t) {}
uint8_t absent_in(uint16_t) { return 0xFF; }
void absent_in_repeat(uint16_t, int32_t) {}

} // namespace

const port_ops absent_ports = {
    .claim = nullptr,
    .release = nullptr,
    .out = absent_out,
    .in = absent_in,
    .in_repeat = absent_in_repeat,
    .close = nullptr,
};
const port_ops* port_io = &host_ports;

// A kind without claim has its ports always there (the board's are).
int port_claim(uint16_t base, char* error, size_t error_size) {
    if (error_size > 0)
        error[0] = '\0';
    return port_io->claim ? port_io->claim(base, error, error_size) : 1;
}

void port_release(uint16_t base) {
    if (port_io->release)
        port_io->release(base);
}

int port_close(char* error, size_t error_size) {
    return port_io->close ? port_io->close(error, error_size) : 1;
}
