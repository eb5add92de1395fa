// SPDX-License-Identifier: GPL-3.0-or-later
// The programming cable on a PC parallel port: where it may be plugged, how
// it is recognised, and the delay loop that every chip sequence waits with.
#include "parisp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const uint16_t port_table[LPT_COUNT] = {0x3BC, 0x378, 0x278};
const uint16_t status_offset = 1;
const uint16_t control_offset = 2;

int32_t delay_factor = 2000;
int16_t lpt_index = -1;
uint16_t port_base = 0;

namespace {

struct candidate {
    const char* name; // as messages name the port: LPT1, /dev/parport0, 0xd000
    uint16_t base;
};

// Why the ports that could not be used failed, each reason once: a port
// that cannot be opened is never reported as "no cable" alone.
constexpr int REASONS_MAX = LPT_COUNT;
char reasons[REASONS_MAX][512];
int reason_count = 0;

void note_reason(const char* why) {
    if (why[0] == '\0')
        return;
    for (int i = 0; i < reason_count; i++)
        if (strcmp(reasons[i], why) == 0)
            return;
    if (reason_count < REASONS_MAX)
        snprintf(reasons[reason_count++], sizeof reasons[0], "%s", why);
}

// The cable ties SENSE to the inverse of LOOP. A port counts as carrying it
// only if SENSE reads 0 with LOOP set and then 1 with LOOP cleared, so an
// open port (all ones) or one with a stuck line is never taken.
bool cable_answers(const candidate& c) {
    uint16_t status = static_cast<uint16_t>(c.base + status_offset);
    uint16_t control = static_cast<uint16_t>(c.base + control_offset);
    uint8_t ctl = port_in(control);
    port_out(control, static_cast<uint8_t>(ctl | LOOP_BIT));
    uint8_t s = port_in(status);
    if (debug_mode)
        printf("%s (0x%x): status=0x%02x\n", c.name, c.base, s);
    if (!(s & SENSE_BIT)) {
        port_out(control, static_cast<uint8_t>(ctl & 0xFD));
        s = port_in(status);
        if (debug_mode)
            printf("\tstatus=0x%02x\n", s);
        if (s & SENSE_BIT)
            return true; // the control register stays as it is now
    }
    s = port_in(status);
    if (debug_mode)
        printf("\tstatus=0x%02x\n", s);
    port_out(control, ctl);
    return false;
}

// A port that cannot be claimed is still probed: it reads as an absent port
// does, so the search and its messages are the same whatever kind of port
// stands behind it. A rejected candidate is let go at once; a new selection
// lets go of the port selected before.
uint16_t search(const candidate* candidates, int count) {
    reason_count = 0;
    for (int i = 0; i < count; i++) {
        const candidate& c = candidates[i];
        char why[512];
        bool claimed = port_claim(c.base, why, sizeof why);
        if (!claimed)
            note_reason(why);
        if (cable_answers(c)) {
            printf("Found %s (I/O base 0x%x)\n", c.name, c.base);
            if (port_base != 0 && port_base != c.base)
                port_release(port_base);
            return c.base;
        }
        if (claimed && c.base != port_base)
            port_release(c.base);
    }
    return 0;
}

[[noreturn]] void no_cable() {
    for (int i = 0; i < reason_count; i++)
        fprintf(stderr, "%s: %s\n", prog_name, reasons[i]);
    exit(1);
}

} // namespace

uint16_t find_program_cable(int16_t lpt) {
    static const char* const names[LPT_COUNT] = {"LPT0", "LPT1", "LPT2"};
    candidate candidates[LPT_COUNT];
    int count = 0;
    for (int i = 0; i < LPT_COUNT; i++)
        if (lpt < 0 || lpt == i)
            candidates[count++] = {names[i], port_table[i]};
    if (uint16_t base = search(candidates, count))
        return base;
    if (lpt >= 0)
        fprintf(stderr, "Can't find the AVR program cable on LPT%d!\n", lpt);
    else
        fprintf(stderr, "Can't find the AVR program cable on any LPT port!\n");
    no_cable();
}

uint16_t find_cable_on(const char* name, uint16_t base) {
    candidate c = {name, base};
    if (uint16_t found = search(&c, 1))
        return found;
    fprintf(stderr, "Can't find the AVR program cable on %s!\n", name);
    no_cable();
}

// Waits are counted in reads of the control register, so they scale with
// the port's own access time; real ports add a floor by the clock.
void port_delay(int16_t n) {
    int32_t count = delay_factor * static_cast<int32_t>(n);
    if (count > 0)
        port_io->in_repeat(static_cast<uint16_t>(port_base + control_offset), count);
}

void port_wait_us(uint32_t us) {
    int64_t count = static_cast<int64_t>(us) * delay_factor / UNIT_US;
    if (count > INT32_MAX)
        count = INT32_MAX;
    if (count > 0)
        port_io->in_repeat(static_cast<uint16_t>(port_base + control_offset),
                           static_cast<int32_t>(count));
}
