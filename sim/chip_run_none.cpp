// SPDX-License-Identifier: GPL-3.0-or-later
// The chip run of a build without the simulator library: no chip runs, and
// the board refuses a board file that asks for a run.
#include "chip_run.h"

bool chip_run_built() { return false; }

bool chip_run_has_core(const sim_part*) { return false; }

bool chip_run(sim_board&, std::string* err) {
    *err = "this parisp was built without the simulator library";
    return false;
}
