// SPDX-License-Identifier: GPL-3.0-or-later
// What finding the SCK hold costs: Programming Enable on an atmega8 board
// from power-up, without -sck (the program tries longer holds until the chip
// answers, then narrows the hold down) against -sck at the hold it finds, on
// a chip at its 1 MHz factory clock, on one clocked fast enough for the
// unheld exchange, and on slower clocks. Ticks are port accesses plus delay
// reads, a microsecond each on a real port.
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
    std::string error;
    sim_board_ptr sim = sim_board_open(board.c_str(), nullptr, &error);
    if (!sim) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    s.io = sim_board_port(*sim);
    // The search's "Chip answered" line is not a figure.
    s.channel = {.target = nullptr,
                 .write = [](void*, message_stream, const char*, size_t) {},
                 .flush = [](void*, message_stream) {}};
    uint64_t start = sim_board_clock(*sim);
    enable_figures f;
    f.ok = enable_programming(s) == 1 && sim_board_in_programming_mode(*sim);
    f.ticks = sim_board_clock(*sim) - start;
    f.hold = s.sck_hold_reads;
    port_close(s.io, &error);
    return f;
}

// The extra ticks the search costs over -sck at the hold it found.
long long extra(const enable_figures& searched, const enable_figures& given) {
    return static_cast<long long>(searched.ticks) - static_cast<long long>(given.ticks);
}

void show(const char* chip, const enable_figures& searched, const enable_figures& given) {
    printf("%-22s  search %s hold %4d  %8llu ticks   -sck %4d: %8llu ticks   extra %8lld "
           "(%.1f ms)\n",
           chip, searched.ok && given.ok ? "ok    " : "FAILED", searched.hold,
           static_cast<unsigned long long>(searched.ticks), given.hold,
           static_cast<unsigned long long>(given.ticks), extra(searched, given),
           static_cast<double>(extra(searched, given)) / 1000.0);
}

// The search and -sck at the hold it found, on a board of these settings.
bool compare(const std::string& board, const char* chip, const std::string& settings,
             long long most_extra) {
    enable_figures searched = enable_on(board, settings, -1);
    enable_figures given = enable_on(board, settings, searched.hold);
    show(chip, searched, given);
    return searched.ok && given.ok && (most_extra < 0 || extra(searched, given) <= most_extra);
}

constexpr long long FACTORY_MOST_EXTRA = 100000; // ticks: 100 ms on a real port

} // namespace

int main() {
    char dir_name[] = "/tmp/parisp-bench-XXXXXX";
    if (!mkdtemp(dir_name))
        return 1;
    const std::string board = std::string(dir_name) + "/b.sim";
    printf("Programming Enable on an atmega8 from power-up, default delay factor:\n");
    bool met = compare(board, "1 MHz (factory clock)", "", FACTORY_MOST_EXTRA);
    met = compare(board, "fast clock", "sck-min-ticks 0\n", 0) && met;
    // Clocks where doubling overshoots and the hold is narrowed down.
    for (const char* khz : {"600", "128", "16"}) {
        const std::string chip = std::string(khz) + " kHz";
        met = compare(board, chip.c_str(), std::string("clock-khz ") + khz + "\n", -1) && met;
    }
    printf("goal: at most %lld extra ticks (%lld ms) on the 1 MHz chip, none on the fast one\n",
           FACTORY_MOST_EXTRA, FACTORY_MOST_EXTRA / 1000);
    std::error_code ignored;
    std::filesystem::remove_all(dir_name, ignored);
    return met ? 0 : 1;
}
