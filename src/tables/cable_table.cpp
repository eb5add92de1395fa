// SPDX-License-Identifier: GPL-3.0-or-later
// The cables the program drives, one row each, and the DB-25 pin names by
// which the table is shown. DB-25 pins: data bits 0 to 7 on pins 2 to 9;
// STROBE 1, AUTO FEED 14, INIT 16 and SELECT IN 17 in control bits 0 to 3;
// ERROR 15, SELECT 13, PAPER END 12, ACK 10 and BUSY 11 in status bits 3 to 7.
#include "cable.h"

#include <strings.h>

const cable_desc cable_table[] = {
    parisp_cable,
    {
        // MOSI on D0, SCK on STROBE, RESET on INIT, MISO on BUSY.
        .name = "dapa",
        .about = "the plain direct cable, SCK and RESET on the control register",
        .reset = {REG_CONTROL, 0x04, ACTIVE_LOW},
        .sck = {REG_CONTROL, 0x01, ACTIVE_HIGH},
        .mosi = {REG_DATA, 0x01, ACTIVE_HIGH},
        .miso = {REG_STATUS, 0x80, ACTIVE_HIGH},
    },
    {
        // The STK200 dongle: a 74HC244 between port and chip, its two halves
        // enabled by D2 and D3 low; SCK D4, MOSI D5, RESET D7, MISO ACK.
        .name = "stk200",
        .about = "the STK200 dongle, buffered",
        .reset = {REG_DATA, 0x80, ACTIVE_LOW},
        .sck = {REG_DATA, 0x10, ACTIVE_HIGH},
        .mosi = {REG_DATA, 0x20, ACTIVE_HIGH},
        .miso = {REG_STATUS, 0x40, ACTIVE_HIGH},
        .enable = {{REG_DATA, 0x04, ACTIVE_LOW}, {REG_DATA, 0x08, ACTIVE_LOW}},
    },
    {
        .name = "bsd",
        .about = "a plain cable on data bits 5 to 7",
        .reset = {REG_DATA, 0x20, ACTIVE_LOW},
        .sck = {REG_DATA, 0x40, ACTIVE_HIGH},
        .mosi = {REG_DATA, 0x80, ACTIVE_HIGH},
        .miso = {REG_STATUS, 0x40, ACTIVE_HIGH},
    },
    {
        .name = "dt006",
        .about = "the cable of the DT006 development board",
        .reset = {REG_DATA, 0x04, ACTIVE_LOW},
        .sck = {REG_DATA, 0x08, ACTIVE_HIGH},
        .mosi = {REG_DATA, 0x01, ACTIVE_HIGH},
        .miso = {REG_STATUS, 0x80, ACTIVE_HIGH},
    },
};
const int cable_count = sizeof cable_table / sizeof cable_table[0];
const cable_desc* const default_cable = &cable_table[0];

const cable_desc* find_cable(const char* name) {
    for (const cable_desc& c : cable_table)
        if (strcasecmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

namespace {

struct pin {
    int number;
    const char* name;
};

const pin data_pins[8] = {{2, "D0"}, {3, "D1"}, {4, "D2"}, {5, "D3"},
                          {6, "D4"}, {7, "D5"}, {8, "D6"}, {9, "D7"}};
const pin control_pins[8] = {{1, "STROBE"}, {14, "AUTO FEED"}, {16, "INIT"}, {17, "SELECT IN"},
                             {0, "IRQ"},    {0, "DIRECTION"},  {0, "-"},     {0, "-"}};
const pin status_pins[8] = {{0, "-"},       {0, "-"},          {0, "-"},    {15, "ERROR"},
                            {13, "SELECT"}, {12, "PAPER END"}, {10, "ACK"}, {11, "BUSY"}};

const pin& pin_of(const cable_line& line) {
    static const pin none = {0, "-"};
    int b = 0;
    while (b < 8 && !(line.bit & (1 << b)))
        b++;
    if (b == 8)
        return none;
    const pin* pins = line.reg == REG_DATA      ? data_pins
                      : line.reg == REG_CONTROL ? control_pins
                                                : status_pins;
    return pins[b];
}

} // namespace

int cable_pin(const cable_line& line) { return pin_of(line).number; }

const char* cable_pin_name(const cable_line& line) { return pin_of(line).name; }
