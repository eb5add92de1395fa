// SPDX-License-Identifier: GPL-3.0-or-later
// -sim: the simulated board in the place of the host's ports, opened for the
// run to keep; the session only drives it through its port.
#include "parisp.h"
#include "sim_board.h"

#include <string>

namespace {

int fail(const isp_session& s, const char* message) {
    say_err(s, "%s: %s\n", prog_name, message);
    return 0;
}

} // namespace

// The board must be in place before anything talks to the cable, so that a
// run never mixes two kinds of port.
int use_simulated_board(isp_session& s, sim_board_ptr* board, const char* path,
                        const char* fresh_part) {
    if (s.real_port_named)
        return fail(s, "-sim cannot follow -port: a run uses either a real port or the simulated "
                       "board");
    if (s.port_base != 0)
        return fail(s, "-sim must come before the options that use the cable");
    std::string error;
    if (!port_close(s.io, &error))
        return fail(s, error.c_str());
    s.io = absent_port;
    *board = sim_board_open(path, fresh_part, &error);
    if (!*board)
        return fail(s, error.c_str());
    s.io = sim_board_port(**board);
    s.board_in_use = true;
    s.board = path;
    sim_board_watch(**board, &pending_signal); // a chip running at the end stops on a signal
    return 1;
}
