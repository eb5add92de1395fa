// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's own notes about the process: the program's name, whether a
// memory option failed, the console's input; and the one place that puts
// them back to how a process starts. Everything a run knows of its port,
// cable, chip and image is its session's, made new with each run.
#include "parisp.h"

const char* prog_name = "parisp";

void reset_program_state() {
    prog_name = "parisp";
    memory_option_failed = 0;
    reset_console_input();
}
