// SPDX-License-Identifier: GPL-3.0-or-later
// Process-wide state of the program driver: the settings it owns, the memory
// image shared by the memory and file routines, and the one place that puts
// every piece of program state back to how a process starts.
#include "parisp.h"

int16_t debug_mode = 0;
int16_t hold_reset = 1;
const char* prog_name = "parisp";

mem_buffer shared_image;
uint16_t (&mem_image)[IMAGE_SIZE] = shared_image.cells;
uint32_t& range_lo = shared_image.lo;
uint32_t& range_hi = shared_image.hi;

void reset_program_state() {
    debug_mode = 0;
    hold_reset = 1;
    prog_name = "parisp";
    delay_factor = 2000;
    lpt_index = -1;
    port_base = 0;
    chip_enabled = 0;
    r1 = r2 = r3 = r4 = 0;
    sck_hold_reads = 0;
    port_io = &host_ports;
    reset_port_choice();
    reset_part_choice();
    forget_flash_block();
    for (int a = 0; a < IMAGE_SIZE; a++) {
        shared_image.cells[a] = 0xFFFF;
        shared_image.given[a] = 0;
    }
    range_lo = range_hi = 0;
    memory_option_failed = 0;
    reset_console_input();
}
