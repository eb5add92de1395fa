// SPDX-License-Identifier: GPL-3.0-or-later
// The kind of port that has no ports at all, and the calls of the port
// table's optional members.
#include "ports.h"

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

// A kind without claim has its ports always there, unchecked (the board's).
int port_claim(const port_ops* io, uint16_t base, char* error, size_t error_size) {
    if (error_size > 0)
        error[0] = '\0';
    return io->claim ? io->claim(base, error, error_size) : PORT_UNCHECKED;
}

void port_release(const port_ops* io, uint16_t base) {
    if (io->release)
        io->release(base);
}

int port_close(const port_ops* io, char* error, size_t error_size) {
    return io->close ? io->close(error, error_size) : 1;
}

void port_run_failed(const port_ops* io) {
    if (io->failed)
        io->failed();
}
