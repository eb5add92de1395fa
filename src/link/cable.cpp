// The programming cable on a PC parallel port: where it may be plugged, how
// it is recognised, and the delay loop that every chip sequence waits with.
#include "parisp.h"

#include <cstdio>
#include <cstdlib>

const uint16_t port_table[LPT_COUNT] = {0x3BC, 0x378, 0x278};
const uint16_t status_offset = 1;
const uint16_t control_offset = 2;

int32_t delay_factor = 2000;
int16_t lpt_index = -1;
uint16_t port_base = 0;

// The cable ties SENSE to the inverse of LOOP. A port counts as carrying it
// only if SENSE reads 0 with LOOP set and then 1 with LOOP cleared, so an
// open port (all ones) or one with a stuck line is never taken.
uint16_t find_program_cable(int16_t lpt) {
    int first = lpt < 0 ? 0 : lpt;
    int last = lpt < 0 ? LPT_COUNT - 1 : lpt;
    for (int i = first; i <= last; i++) {
        uint16_t base = port_table[i];
        uint16_t status = static_cast<uint16_t>(base + status_offset);
        uint16_t control = static_cast<uint16_t>(base + control_offset);
        uint8_t c = port_in(control);
        port_out(control, static_cast<uint8_t>(c | LOOP_BIT));
        uint8_t s = port_in(status);
        if (debug_mode)
            printf("LPT%d (0x%x): status=0x%02x\n", i, base, s);
        if (!(s & SENSE_BIT)) {
            port_out(control, static_cast<uint8_t>(c & 0xFD));
            s = port_in(status);
            if (debug_mode)
                printf("\tstatus=0x%02x\n", s);
            if (s & SENSE_BIT) {
                printf("Found LPT%d (I/O base 0x%x)\n", i, base);
                return base;
            }
        }
        s = port_in(status);
        if (debug_mode)
            printf("\tstatus=0x%02x\n", s);
        port_out(control, c);
    }
    if (lpt >= 0)
        fprintf(stderr, "Can't find the AVR program cable on LPT%d!\n", lpt);
    else
        fprintf(stderr, "Can't find the AVR program cable on any LPT port!\n");
    exit(1);
}

// Waits are counted in reads of the control register, so they scale with
// the port's own access time; there is no other clock in the program.
void port_delay(int16_t n) {
    int32_t count = delay_factor * static_cast<int32_t>(n);
    if (count > 0)
        port_io->in_repeat(static_cast<uint16_t>(port_base + control_offset), count);
}
