// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry, as main and the fuzz targets call it: one run on its
// arguments, its result the process's exit status. It owns the run's session
// and its ports: the host's real ports, reached through os (the fuzz targets
// give a kernel without ports; nullptr: the real one), and the board -sim
// opens.
#pragma once

struct os_calls;

int parisp_main(int argc, char** argv, const os_calls* os = nullptr);
