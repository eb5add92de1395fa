// SPDX-License-Identifier: GPL-3.0-or-later
// Port accesses per second of the bit exchange on the simulated board: the
// program's hot path, one indirect call per access into the board's chip.
// Then the port accesses one instruction takes on every cable of the table:
// the full exchange (the default part, and debug mode), and the page-mode
// parts' lean exchange with and without its replies.
#include "parisp.h"
#include "sim_board.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The table's lines only: the sessions' own messages ("Found LPT1 ...") go nowhere.
const message_channel quiet = {.target = nullptr,
                               .write = [](void*, message_stream, const char*, size_t) {},
                               .flush = [](void*, message_stream) {}};

// A board wired as cable with the part on it, its chip in programming mode
// and clocked fast enough for the unheld exchange that is measured.
sim_board_ptr open_board(isp_session& s, const std::string& path, const cable_desc& cable,
                         const part_desc* part) {
    std::ofstream(path) << "wiring " << cable.name << "\npart " << part->name
                        << "\nsck-min-ticks 0\n";
    std::string error;
    sim_board_ptr sim = sim_board_open(path.c_str(), nullptr, &error);
    if (!sim) {
        fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    s.io = sim_board_port(*sim);
    use_cable(s, &cable);
    s.part = part;
    s.channel = quiet;
    if (enable_programming(s) != 1)
        return nullptr;
    return sim;
}

// Port accesses per instruction over count instructions that send varied
// bits: reads of consecutive cells, or loads of varied bytes.
double accesses_per_instruction(isp_session& s, const sim_board& sim, bool replies, int count) {
    uint64_t before = sim_board_accesses(sim);
    for (int i = 0; i < count; i++) {
        if (replies)
            send_instruction(s, 0x20, (i >> 8) & 0x0F, i & 0xFF, 0x00);
        else
            send_command(s, 0x40, 0x00, i & 0x1F, (i * 37) & 0xFF);
    }
    return static_cast<double>(sim_board_accesses(sim) - before) / count;
}

} // namespace

int main() {
    char dir[] = "/tmp/parisp-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string board = std::string(dir) + "/bench.sim";
    std::string error;
    auto session = std::make_unique<isp_session>();
    isp_session& s = *session;
    sim_board_ptr sim = sim_board_open(board.c_str(), nullptr, &error);
    if (!sim) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    s.io = sim_board_port(*sim);
    enable_programming(s);

    const int instructions = 2'000'000;
    uint64_t before = sim_board_accesses(*sim);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < instructions; i++)
        send_instruction(s, 0x20, (i >> 8) & 0x0F, i & 0xFF, 0x00);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t accesses = sim_board_accesses(*sim) - before;

    printf("instructions:        %d\n", instructions);
    printf("port accesses:       %llu\n", static_cast<unsigned long long>(accesses));
    printf("seconds:             %.3f\n", seconds);
    printf("accesses per second: %.1f million (goal: at least 100 million)\n",
           static_cast<double>(accesses) / seconds / 1e6);
    port_close(s.io, &error);

    printf("\nport accesses per instruction (goal: 128 for the full exchange on every cable;\n"
           "the page-mode exchange as parisp's where MOSI and SCK share a register)\n");
    printf("cable     full exchange  page mode, replies  page mode, no replies\n");
    const int count = 20000;
    for (int i = 0; i < cable_count; i++) {
        const cable_desc& cable = cable_table[i];
        double full, lean_replies, lean_none;
        auto one = std::make_unique<isp_session>();
        sim_board_ptr full_board = open_board(*one, board, cable, default_part);
        if (!full_board)
            return 1;
        full = accesses_per_instruction(*one, *full_board, true, count);
        port_close(one->io, &error);
        one = std::make_unique<isp_session>();
        sim_board_ptr lean_board = open_board(*one, board, cable, find_part("atmega8"));
        if (!lean_board)
            return 1;
        lean_replies = accesses_per_instruction(*one, *lean_board, true, count);
        lean_none = accesses_per_instruction(*one, *lean_board, false, count);
        port_close(one->io, &error);
        printf("%-8s  %13.1f  %18.1f  %21.1f\n", cable.name, full, lean_replies, lean_none);
    }

    unlink(board.c_str());
    rmdir(dir);
    return 0;
}
