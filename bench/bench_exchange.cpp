// SPDX-License-Identifier: GPL-3.0-or-later
// Port accesses per second of the bit exchange on the simulated board: the
// program's hot path, one indirect call per access into the board's chip.
#include "parisp.h"
#include "sim_board.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main() {
    char dir[] = "/tmp/parisp-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string board = std::string(dir) + "/bench.sim";
    char error[512];
    port_io = sim_board_open(board.c_str(), error, sizeof error);
    if (!port_io) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    enable_programming();

    const int instructions = 2'000'000;
    uint64_t before = sim_board_accesses();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < instructions; i++)
        send_instruction(0x20, (i >> 8) & 0x0F, i & 0xFF, 0x00);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t accesses = sim_board_accesses() - before;

    printf("instructions:        %d\n", instructions);
    printf("port accesses:       %llu\n", static_cast<unsigned long long>(accesses));
    printf("seconds:             %.3f\n", seconds);
    printf("accesses per second: %.1f million (goal: at least 100 million)\n",
           static_cast<double>(accesses) / seconds / 1e6);

    port_close(error, sizeof error);
    port_io = &absent_ports;
    unlink(board.c_str());
    rmdir(dir);
    return 0;
}
