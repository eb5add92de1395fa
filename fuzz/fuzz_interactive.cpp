// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive mode on any typed input: the command reader, every
// command's prompts and confirmations, the range and value entry they use
// and the file name prompts (every file refused), on a fresh simulated board
// of the part the first byte chooses.
#include "fuzz_session.h"

#include "parisp.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    // One part in two is the default, with no -part given: the program as it
    // has always been.
    const part_desc* part = data[0] & 1 ? &part_table[(data[0] >> 1) % part_count] : nullptr;
    fuzz_board_part(part ? part->name : nullptr);
    std::vector<const char*> argv = {"parisp", "-sim", "fuzz.sim"};
    if (part) {
        argv.push_back("-part");
        argv.push_back(part->name);
    }
    argv.push_back(nullptr);
    fuzz_feed_stdin(data + 1, size - 1);
    fuzz_run_program(static_cast<int>(argv.size() - 1), const_cast<char**>(argv.data()));
    return 0;
}
