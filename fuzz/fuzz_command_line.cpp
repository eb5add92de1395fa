// SPDX-License-Identifier: GPL-3.0-or-later
// The whole command line: the option loop, the numbers and ranges its
// options take, -part, -x, -lpt, -sck and -port, carried out on a fresh
// simulated board (each -sim opens one in memory; no file is touched) or,
// without -sim, against a machine with no parallel port.
#include "fuzz_session.h"

#include "parisp.h"

#include <string>
#include <vector>

// The first byte chooses the board's chip: the part of the table at that
// place, or past the table's end the part that -part names (the default
// without one). Then the arguments after the program's name, cut at each NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    std::vector<std::string> args = fuzz_split(data + 1, size - 1);
    if (args.size() > 64)
        return 0;
    std::vector<char*> argv = {const_cast<char*>("parisp")};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (data[0] < part_count) {
        fuzz_board_part(part_table[data[0]].name);
    } else {
        fuzz_board_part(nullptr);
        for (size_t i = 0; i + 1 < args.size(); i++)
            if (args[i] == "-part")
                fuzz_board_part(args[i + 1].c_str());
    }
    fuzz_feed_stdin(nullptr, 0);
    fuzz_run_program(static_cast<int>(argv.size() - 1), argv.data());
    return 0;
}
