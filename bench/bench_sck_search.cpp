// SPDX-License-Identifier: GPL-3.0-or-later
// What finding the SCK hold costs: Programming Enable on an atmega8 board
// from power-up, without -sck (the program tries longer holds until the chip
// answers) against -sck at the hold it finds, on a chip at its 1 MHz factory
// clock and on one clocked fast enough for the unheld exchange. Ticks are
// port accesses plus delay reads, a microsecond each on a real port.
#include "parisp.h"
#include "sim_board.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct enable_figures {
    bool ok;
    uint64_t ticks;
    int hold; // the hold the chip answered at
};

// given < 0: no -sck, else -sck given.
enable_figures enable_on(const std::string& board, const std::string& settings, int given) {
    std::ofstream(board) << "part atmega8\n" << settings;
    auto session = std::make_unique<isp_session>();
    isp_session& s = *session;
    s.part = find_part("atmega8");
    s.chosen = CHOSEN_BY_NAME;
    if (given >= 0) {
        s.sck_hold_reads = static_cast<int16_t>(given);
        s.sck_hold_given = true;
    }
    char error[512];
    s.io = sim_board_open(board.c_str(), error, sizeof error);
    if (!s.io) {
        fprintf(stderr, "%s\n", error);
        exit(1);
    }
    s.channel = &console_channel;
    uint64_t start = sim_board_clock();
    enable_figures f;
    f.ok = enable_programming(s) == 1 && sim_board_in_programming_mode();
    f.ticks = sim_board_clock() - start;
    f.hold = s.sck_hold_reads;
    port_close(s.io, error, sizeof error);
    return f;
}

void show(const char* chip, const enable_figures& searched, const enable_figures& given) {
    printf("%-22s  search %s hold %2d  %8llu ticks   -sck %d: %8llu ticks   extra %8lld\n", chip,
           searched.ok && given.ok ? "ok    " : "FAILED", searched.hold,
           static_cast<unsigned long long>(searched.ticks), given.hold,
           static_cast<unsigned long long>(given.ticks),
           static_cast<long long>(searched.ticks) - static_cast<long long>(given.ticks));
}

} // namespace

int main() {
    char dir_name[] = "/tmp/parisp-bench-XXXXXX";
    if (!mkdtemp(dir_name))
        return 1;
    const std::string board = std::string(dir_name) + "/b.sim";
    printf("Programming Enable on an atmega8 from power-up, default delay factor:\n");
    enable_figures slow = enable_on(board, "", -1);
    enable_figures slow_given = enable_on(board, "", slow.hold);
    show("1 MHz (factory clock)", slow, slow_given);
    enable_figures fast = enable_on(board, "sck-min-ticks 0\n", -1);
    enable_figures fast_given = enable_on(board, "sck-min-ticks 0\n", 0);
    show("fast clock", fast, fast_given);
    printf("goal: no extra ticks on the fast chip\n");
    std::error_code ignored;
    std::filesystem::remove_all(dir_name, ignored);
    return slow.ok && slow_given.ok && fast.ok && fast_given.ok && fast.ticks == fast_given.ticks
               ? 0
               : 1;
}
