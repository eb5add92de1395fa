// SPDX-License-Identifier: GPL-3.0-or-later
// Port accesses per second through the virtual port: runs a command under
// parisp-vport on a board and sets the board's ticks (port accesses, plus the
// microseconds the command slept and its clock reads' steps) against the wall
// time the run took.
//   bench_vport [--board FILE] [COMMAND [ARGS...]]
// Without a command, bench_vport_client drives the port with raw ppdev calls;
// without --board, a fresh board in a temporary folder is used.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static uint64_t board_clock(const std::string& board) {
    std::ifstream in(board);
    uint64_t clock = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("clock ", 0) == 0)
            clock = std::stoull(line.substr(6), nullptr, 0);
    return clock;
}

int main(int argc, char** argv) {
    std::string board;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--board") == 0) {
        board = argv[2];
        first = 3;
    }
    char dir[] = "/tmp/parisp-bench-XXXXXX";
    if (board.empty()) {
        if (!mkdtemp(dir))
            return 1;
        board = std::string(dir) + "/bench.sim";
    }
    std::vector<std::string> args = {PARISP_VPORT_EXE, board, "--"};
    if (first == argc)
        args.push_back(BENCH_VPORT_CLIENT_EXE);
    for (int i = first; i < argc; ++i)
        args.push_back(argv[i]);
    std::vector<char*> argv_run;
    for (std::string& a : args)
        argv_run.push_back(a.data());
    argv_run.push_back(nullptr);

    uint64_t before = board_clock(board);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        execv(argv_run[0], argv_run.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t ticks = board_clock(board) - before;

    printf("command status:      %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    printf("board ticks:         %" PRIu64 " (%.3f simulated seconds)\n", ticks,
           static_cast<double>(ticks) / 1e6);
    printf("wall seconds:        %.3f\n", seconds);
    printf("ticks per second:    %.1f million\n", static_cast<double>(ticks) / seconds / 1e6);
    // A tick is a microsecond of the board's time.
    printf("simulated seconds per wall second: %.1f\n", static_cast<double>(ticks) / seconds / 1e6);
    if (board == std::string(dir) + "/bench.sim") {
        unlink(board.c_str());
        rmdir(dir);
    }
    return 0;
}
