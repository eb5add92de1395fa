// SPDX-License-Identifier: GPL-3.0-or-later
// The chip run of a build without the simulator library: no chip runs, and
// the board refuses a board file that asks for a run.
#include "chip_run.h"

#include <cstdio>

bool chip_run_built() { return false; }

bool chip_run_has_core(const sim_part*) { return false; }

int chip_run(const char*, const volatile std::sig_atomic_t*, char* error, size_t error_size) {
    snprintf(error, error_size, "this parisp was built without the simulator library");
    return 0;
}
