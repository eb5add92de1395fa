// SPDX-License-Identifier: GPL-3.0-or-later
// The programming cables: for every cable the program knows, which register
// bit of the parallel port carries each of the chip's lines and at which
// level, what the cable drives while idle and whether it has a sense loop.
// One table serves the program, the simulated board and the tests' reading
// of the board's trace; a new cable is one row.
#pragma once

#include <cstdint>

enum cable_register : uint8_t { REG_DATA = 0, REG_STATUS = 1, REG_CONTROL = 2 };

// The level of a line's pin while the line is active: SCK, MOSI or MISO at
// 1, RESET asserted (the chip held in reset), a buffer enabled. A row names
// the pin's level; the port's own inversion of STROBE, AUTOFD and SELECTIN
// (control bits 0, 1, 3) and of BUSY (status bit 7) is port_inverted's.
enum cable_polarity : uint8_t { ACTIVE_HIGH = 0, ACTIVE_LOW = 1 };

// One line: its register, its bit (a mask, 0 where the cable has no such
// line) and its polarity.
struct cable_line {
    cable_register reg;
    uint8_t bit;
    cable_polarity polarity;
};

constexpr int CABLE_ENABLES = 2;

// A cable. Members left out are zero: no such line, nothing driven.
// Open inputs float high: status bits 3 to 6 read 1, BUSY (inverted) 0.
constexpr uint8_t OPEN_INPUTS = 0x78;

// A row of the cable table. Members a cable does not have stay zero (a
// line of bit 0 is no line); the status bits it leaves alone float high.
struct cable_desc {
    const char* name;
    const char* about; // what -cable list says of it
    cable_line reset, sck, mosi, miso;
    // Buffers between the port and the chip, enabled while programming and
    // disabled once the run lets the chip go.
    cable_line enable[CABLE_ENABLES] = {};
    // The sense loop: loop_in follows loop_out through the cable, which the
    // cable search tests. Without one, the cable is taken where a port is.
    cable_line loop_out = {}, loop_in = {};
    // The bits of the data and control registers that carry no line of the
    // cable, as the program writes them.
    uint8_t data_idle = 0, control_idle = 0;
    // The simulated board: what the status bits the cable leaves alone read.
    uint8_t status_unused = OPEN_INPUTS;
};

// The bits of a register that the port inverts between register and pin.
constexpr uint8_t port_inverted(cable_register reg) {
    return reg == REG_CONTROL ? 0x0B : reg == REG_STATUS ? 0x80 : 0x00;
}

// The register bit of line when the line is active (1 or 0).
constexpr bool active_bit(const cable_line& line) {
    return (line.polarity == ACTIVE_HIGH) != ((port_inverted(line.reg) & line.bit) != 0);
}

// value with line's bit set for the line active or not.
constexpr uint8_t with_line(uint8_t value, const cable_line& line, bool active) {
    if (line.bit == 0)
        return value;
    value = static_cast<uint8_t>(value & ~line.bit);
    return active == active_bit(line) ? static_cast<uint8_t>(value | line.bit) : value;
}

// Whether line is active in the register value.
constexpr bool line_active(uint8_t value, const cable_line& line) {
    return ((value & line.bit) != 0) == active_bit(line);
}

extern const cable_desc cable_table[];
extern const int cable_count;
extern const cable_desc* const default_cable;   // parisp, the program's own
const cable_desc* find_cable(const char* name); // any case; nullptr when none has it
// The DB-25 pin of line and the port's name for it (D0, STROBE, BUSY...).
int cable_pin(const cable_line& line);
const char* cable_pin_name(const cable_line& line);

// What the program writes to drive a cable, worked out once from its row so
// that the exchange makes as few port accesses on every cable as on the
// program's own. Registers are offsets from the port's base.
struct cable_drive {
    uint16_t setup_reg;  // MOSI's register
    uint16_t clock_reg;  // SCK's register
    uint16_t reset_reg;  // RESET's register
    bool split;          // MOSI and SCK on different registers
    uint8_t setup[2];    // MOSI 0 or 1 with SCK low
    uint8_t high[2];     // SCK high, with MOSI 0 or 1 where it shares the register
    uint8_t low[2];      // SCK low likewise
    uint8_t miso_bit;    // the status bit of MISO
    uint8_t miso_flip;   // MISO is high when (status ^ miso_flip) & miso_bit
    uint8_t asserted;    // RESET's register: RESET asserted, SCK and MOSI low, buffers on
    uint8_t released;    // the same with RESET released
    uint8_t let_go;      // RESET released and the buffers off: the chip runs on its own
    bool enables_apart;  // buffer enables in another register than RESET's
    uint16_t enable_reg; // that register
    uint8_t enable_off;  // its value with the buffers off
};

// Every line of the cable in register value as it is while programming:
// RESET asserted, SCK and MOSI low, the buffers enabled.
constexpr uint8_t programming_value(const cable_desc& c, cable_register reg) {
    uint8_t v = reg == REG_DATA ? c.data_idle : c.control_idle;
    const cable_line* lines[] = {&c.reset, &c.sck, &c.mosi, &c.enable[0], &c.enable[1]};
    const bool active[] = {true, false, false, true, true};
    for (int i = 0; i < 5; i++)
        if (lines[i]->reg == reg)
            v = with_line(v, *lines[i], active[i]);
    return v;
}

constexpr cable_drive cable_drive_of(const cable_desc& c) {
    cable_drive d = {};
    d.setup_reg = c.mosi.reg;
    d.clock_reg = c.sck.reg;
    d.reset_reg = c.reset.reg;
    d.split = c.mosi.reg != c.sck.reg;
    for (int b = 0; b < 2; b++) {
        d.setup[b] = with_line(programming_value(c, c.mosi.reg), c.mosi, b != 0);
        uint8_t clock = d.split ? programming_value(c, c.sck.reg) : d.setup[b];
        d.high[b] = with_line(clock, c.sck, true);
        d.low[b] = with_line(clock, c.sck, false);
    }
    d.miso_bit = c.miso.bit;
    d.miso_flip = active_bit(c.miso) ? 0 : c.miso.bit;
    d.asserted = programming_value(c, c.reset.reg);
    d.released = with_line(d.asserted, c.reset, false);
    d.let_go = d.released;
    for (const cable_line& e : c.enable) {
        if (e.bit == 0)
            continue;
        if (e.reg == c.reset.reg) {
            d.let_go = with_line(d.let_go, e, false);
        } else {
            if (!d.enables_apart)
                d.enable_off = programming_value(c, e.reg);
            d.enables_apart = true;
            d.enable_reg = e.reg;
            d.enable_off = with_line(d.enable_off, e, false);
        }
    }
    return d;
}

// The program's own cable: RESET, SCK and MOSI on data bits 0 to 2, MISO on
// SELECT, and a loop from AUTO FEED to PAPER END that the cable search tests.
// The status bits it does not use read 0 on the simulated board.
inline constexpr cable_desc parisp_cable = {
    .name = "parisp",
    .about = "the program's own cable (the default)",
    .reset = {REG_DATA, 0x01, ACTIVE_LOW},
    .sck = {REG_DATA, 0x02, ACTIVE_HIGH},
    .mosi = {REG_DATA, 0x04, ACTIVE_HIGH},
    .miso = {REG_STATUS, 0x10, ACTIVE_HIGH},
    .loop_out = {REG_CONTROL, 0x02, ACTIVE_HIGH},
    .loop_in = {REG_STATUS, 0x20, ACTIVE_HIGH},
    .status_unused = 0,
};

// The chip's lines as the simulated board names them, and the parisp
// cable's bits: RESET, SCK and MOSI in the data register, MISO and the sense
// input in the status register, the sense output in the control register.
constexpr uint8_t RESET_BIT = 0x01; // data: 0 = chip held in reset
constexpr uint8_t SCK_BIT = 0x02;   // data: serial clock
constexpr uint8_t MOSI_BIT = 0x04;  // data: serial data to the chip
constexpr uint8_t MISO_BIT = 0x10;  // status: serial data from the chip
constexpr uint8_t SENSE_BIT = 0x20; // status: cable sense input
constexpr uint8_t LOOP_BIT = 0x02;  // control: cable sense output
