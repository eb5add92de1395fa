// SPDX-License-Identifier: GPL-3.0-or-later
// A full program memory burn of an atmega8 on a slow clock, found by the SCK
// hold search (no -sck), against the data sheet's bound: the whole run from
// the board's power-up (reset, Programming Enable, erase, the 4096 random
// words loaded page by page, each page written and read back) set against
// what the chip cannot do without at that clock. The factory-new chip runs
// on its 1 MHz oscillator; the others take clock-khz, at clocks where
// doubling the hold overshoots. Ticks are port accesses plus delay reads, a
// microsecond each on a real port.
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

// What the data sheet allows at a clock of khz: an SCK level must last more
// than two chip cycles (fck < 12 MHz), so at a tick a microsecond the least
// whole ticks longer than 2000 / khz.
uint64_t level_ticks(uint32_t khz) { return 2000 / khz + 1; }

constexpr uint64_t RESET_WAIT_US = 20000; // after the reset pulse, before Programming Enable

struct slow_clock {
    const char* what;
    const char* settings; // the board file after its part line
    uint32_t khz;
};

struct burn_figures {
    bool ok;
    int hold;
    uint64_t ticks, bound, instructions, waits;
};

burn_figures burn_on(const std::string& dir, const slow_clock& c, const part_desc* part) {
    burn_figures f = {};
    const std::string board = dir + "/slow.sim";
    std::filesystem::remove(board);
    std::ofstream(board) << "part " << part->name << "\n" << c.settings;
    auto session = std::make_unique<isp_session>();
    isp_session& s = *session;
    s.part = part;
    s.chosen = CHOSEN_BY_NAME;
    std::string error;
    sim_board_ptr sim = sim_board_open(board.c_str(), nullptr, &error);
    if (!sim) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    s.io = sim_board_port(*sim);
    // The search's "Chip answered" line and the burn's dots are not figures.
    s.channel = {.target = nullptr,
                 .write = [](void*, message_stream, const char*, size_t) {},
                 .flush = [](void*, message_stream) {}};
    const uint64_t start = sim_board_clock(*sim);
    bool ok = enable_programming(s) == 1 && erase_chip(s) == 1;
    f.hold = s.sck_hold_reads;

    std::mt19937 random(20261213);
    for (uint32_t a = 0; a < part->flash_words; a++) {
        s.image.cells[a] = static_cast<uint16_t>(random());
        s.image.given[a] = 1;
    }
    s.image.lo = 0;
    s.image.hi = part->flash_words - 1;
    ok = ok && burn_memory(s, FLASH_MEM) == 1;
    f.ticks = sim_board_clock(*sim) - start;
    for (uint32_t a = 0; a < part->flash_words && ok; a++)
        ok = sim_board_flash(*sim, a) == s.image.cells[a];
    f.ok = ok;

    // Programming Enable, Chip Erase, two loads and two reads a word, one
    // page write a page; the reset wait, the erase and each page's write time.
    const uint64_t words = part->flash_words, pages = words / part->page_words;
    f.instructions = 1 + 1 + 2 * words + pages + 2 * words;
    f.waits = RESET_WAIT_US + part->erase_us + pages * part->flash_write_us;
    f.bound = f.instructions * 32 * 2 * level_ticks(c.khz) + f.waits;
    port_close(s.io, &error);
    return f;
}

} // namespace

int main() {
    char dir_name[] = "/tmp/parisp-bench-XXXXXX";
    if (!mkdtemp(dir_name))
        return 1;
    const std::string dir = dir_name;
    const part_desc* part = find_part("atmega8");
    static const slow_clock clocks[] = {
        {"1 MHz (factory)", "", 1000},       {"600 kHz", "clock-khz 600\n", 600},
        {"200 kHz", "clock-khz 200\n", 200}, {"128 kHz", "clock-khz 128\n", 128},
        {"16 kHz", "clock-khz 16\n", 16},
    };
    printf("full %s burn with read-back, %u random words, from power-up, no -sck:\n", part->name,
           part->flash_words);
    printf("bound = instructions x 32 bits x 2 levels x L + waits, L = 2000 / kHz + 1 ticks\n"
           "        (the least whole ticks longer than two chip cycles), instructions =\n"
           "        enable + erase + 2 loads and 2 reads a word + 1 write a page, waits =\n"
           "        20 ms reset + erase %u us + pages x %u us\n",
           part->erase_us, part->flash_write_us);
    bool all = true;
    for (const slow_clock& c : clocks) {
        burn_figures f = burn_on(dir, c, part);
        double ratio = static_cast<double>(f.ticks) / static_cast<double>(f.bound);
        printf("%-16s  %s  hold %3d  L %3llu  %11llu ticks  bound %11llu = %llu x 64 x %llu + "
               "%llu  ratio %.3f\n",
               c.what, f.ok ? "ok    " : "FAILED", f.hold,
               static_cast<unsigned long long>(level_ticks(c.khz)),
               static_cast<unsigned long long>(f.ticks), static_cast<unsigned long long>(f.bound),
               static_cast<unsigned long long>(f.instructions),
               static_cast<unsigned long long>(level_ticks(c.khz)),
               static_cast<unsigned long long>(f.waits), ratio);
        all = all && f.ok && ratio <= 1.15;
    }
    printf("goal: every clock at most 1.15 times its bound\n");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return all ? 0 : 1;
}
