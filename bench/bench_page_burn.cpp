// SPDX-License-Identifier: GPL-3.0-or-later
// A full program memory burn on a fresh simulated board of a page-mode part
// (atmega8: 4096 random words, 128 pages; atmega2560: 131072 words, 1024
// pages in two 64K-word blocks) against the chip's own bound, with the
// byte-mode default part's burn beside them. The bound
// is what the chip cannot do without: each page's write time, and one
// exchange of 128 port accesses for each byte it is sent (for a byte-mode
// chip also each byte's write time). Ticks are port accesses plus delay
// reads, a microsecond each on a real port.
//
// The whole run of the atmega8 (reset pulse, Programming Enable, erase, the
// burn and its read-back) is also set against the loading, the page writes
// and one read per byte: a load or a page write of 65 accesses (two writes
// a bit and one to end), each page's write time, and a read of 72 (two
// writes a bit and the 8 status reads of its data byte).
#include "parisp.h"
#include "sim_board.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr uint64_t EXCHANGE = 128;

constexpr uint64_t LOAD = 65, READ = 72;

struct burn_figures {
    bool ok;
    uint64_t ticks, bound;
    uint64_t run, run_bound; // the whole run, from the board's power-up
};

// The chip's write time is set on the board: a page of the atmega8 and of
// the atmega2560 takes their data sheets' 4.5 ms, a byte of the at90s8515
// the board's 4 ms.
burn_figures burn_on(const std::string& dir, const part_desc* part, uint32_t write_ticks) {
    burn_figures f = {false, 0, 0, 0, 0};
    std::string board = dir + "/" + part->name + ".sim";
    // A chip clocked fast enough for the unheld exchange, which the bounds
    // count (bench_sck_search shows what a chip on its factory clock adds).
    std::ofstream(board) << "part " << part->name << "\nflash-ticks " << write_ticks
                         << "\nsck-min-ticks 0\n";
    auto session = std::make_unique<isp_session>();
    isp_session& s = *session;
    s.part = part;
    std::string error;
    sim_board_ptr sim = sim_board_open(board.c_str(), nullptr, &error);
    if (!sim) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    s.io = sim_board_port(*sim);
    uint64_t start = sim_board_clock(*sim);
    enable_programming(s);
    erase_chip(s);

    std::mt19937 random(20261212);
    for (uint32_t a = 0; a < part->flash_words; a++) {
        s.image.cells[a] = static_cast<uint16_t>(random());
        s.image.given[a] = 1;
    }
    s.image.lo = 0;
    s.image.hi = part->flash_words - 1;
    uint64_t t0 = sim_board_clock(*sim);
    int burned = burn_memory(s, FLASH_MEM);
    f.ticks = sim_board_clock(*sim) - t0;
    f.run = sim_board_clock(*sim) - start;
    bool same = burned == 1;
    for (uint32_t a = 0; a < part->flash_words && same; a++)
        same = sim_board_flash(*sim, a) == s.image.cells[a];
    f.ok = same;

    uint64_t bytes = 2ull * part->flash_words;
    uint64_t writes = part->page_words ? part->flash_words / part->page_words : bytes;
    f.bound = writes * write_ticks + bytes * EXCHANGE;
    f.run_bound = bytes * LOAD + writes * (LOAD + write_ticks) + bytes * READ;
    port_close(s.io, &error);
    return f;
}

void show(const char* name, const burn_figures& f) {
    printf("%-10s  burn %s  %10llu ticks  bound %10llu  ratio %.3f\n", name,
           f.ok ? "ok    " : "FAILED", static_cast<unsigned long long>(f.ticks),
           static_cast<unsigned long long>(f.bound),
           static_cast<double>(f.ticks) / static_cast<double>(f.bound));
}

} // namespace

int main() {
    char dir_name[] = "/tmp/parisp-bench-XXXXXX";
    if (!mkdtemp(dir_name))
        return 1;
    const std::string dir = dir_name;
    const part_desc* paged = find_part("atmega8");
    burn_figures page_burn = burn_on(dir, paged, 4500);
    burn_figures byte_burn = burn_on(dir, default_part, 4000);
    const part_desc* large = find_part("atmega2560");
    burn_figures large_burn = burn_on(dir, large, 4500);
    printf("\nfull program memory burn, %u words, default delay factor:\n", paged->flash_words);
    show(paged->name, page_burn);
    show(default_part->name, byte_burn);
    printf("goal: %s at most 1.3 times its bound\n", paged->name);
    printf("\nthe whole run of the %s burn (reset, Programming Enable, erase, burn and "
           "read-back)\nagainst its loading, page writes and one read per byte:\n",
           paged->name);
    printf("%-10s  run %10llu ticks  bound %10llu  ratio %.3f\n", paged->name,
           static_cast<unsigned long long>(page_burn.run),
           static_cast<unsigned long long>(page_burn.run_bound),
           static_cast<double>(page_burn.run) / static_cast<double>(page_burn.run_bound));
    printf("goal: at most 1.15 times\n");
    printf("\nfull program memory burn, %u words (256 KiB), default delay factor:\n",
           large->flash_words);
    show(large->name, large_burn);
    printf("goal: %s at most 1.3 times its bound\n", large->name);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return page_burn.ok && byte_burn.ok && large_burn.ok ? 0 : 1;
}
