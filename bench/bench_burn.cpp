// SPDX-License-Identifier: GPL-3.0-or-later
// The whole job on a fresh simulated board: burn a random full program image
// and a full EEPROM at the default delay factor, save both back and compare.
// Prints the wall time, the board's ticks per programmed byte (what the job
// would take on real hardware) and the port accesses per second.
#include "parisp.h"
#include "sim_board.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct job_figures {
    bool ran, flash_ok, eeprom_ok, same;
    double seconds, flash_byte_ticks, eeprom_byte_ticks;
    uint64_t accesses;
};

// The whole job on a fresh board wired as cable.
job_figures run_job(const std::string& dir, const cable_desc& cable, const std::string& rom,
                    const std::string& eep) {
    job_figures f = {};
    const std::string board = dir + "/bench.sim";
    write_text(board, std::string("wiring ") + cable.name + "\n");
    std::string error;
    auto session = std::make_unique<isp_session>();
    isp_session& s = *session;
    use_cable(s, &cable);
    sim_board_ptr sim = sim_board_open(board.c_str(), nullptr, &error);
    if (!sim) {
        fprintf(stderr, "%s\n", error.c_str());
        return f;
    }
    s.io = sim_board_port(*sim);

    auto start = std::chrono::steady_clock::now();
    uint64_t accesses_before = sim_board_accesses(*sim);
    f.ran = enable_programming(s) && erase_chip(s);

    load_image_file(*memory_of(s, FLASH_MEM), s.channel, nullptr, (dir + "/in.rom").c_str(),
                    image_format::unnamed, &s.image);
    uint64_t t0 = sim_board_clock(*sim);
    f.flash_ok = burn_memory(s, FLASH_MEM);
    uint64_t flash_ticks = sim_board_clock(*sim) - t0;

    load_image_file(*memory_of(s, EEPROM_MEM), s.channel, nullptr, (dir + "/in.eep").c_str(),
                    image_format::unnamed, &s.image);
    t0 = sim_board_clock(*sim);
    f.eeprom_ok = burn_memory(s, EEPROM_MEM);
    uint64_t eeprom_ticks = sim_board_clock(*sim) - t0;

    read_flash_range(s, 0, FLASH_TOP);
    write_data_file(*memory_of(s, FLASH_MEM), s.channel, nullptr, (dir + "/out.rom").c_str(),
                    &s.image);
    read_eeprom_range(s, 0, EEPROM_TOP);
    write_data_file(*memory_of(s, EEPROM_MEM), s.channel, nullptr, (dir + "/out.eep").c_str(),
                    &s.image);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.accesses = sim_board_accesses(*sim) - accesses_before;
    f.same = slurp(dir + "/out.rom") == rom && slurp(dir + "/out.eep") == eep;
    f.flash_byte_ticks = static_cast<double>(flash_ticks) / (2.0 * (FLASH_TOP + 1));
    f.eeprom_byte_ticks = static_cast<double>(eeprom_ticks) / (EEPROM_TOP + 1);
    port_close(s.io, &error);
    return f;
}

} // namespace

int main() {
    char dir_name[] = "/tmp/parisp-bench-XXXXXX";
    if (!mkdtemp(dir_name))
        return 1;
    const std::string dir = dir_name;
    std::mt19937 random(20261212);
    std::string rom, eep;
    char record[32];
    for (int a = 0; a <= FLASH_TOP; a++) {
        snprintf(record, sizeof record, "%6.6x:%4.4x\n", a,
                 static_cast<unsigned>(random() & 0xFFFF));
        rom += record;
    }
    for (int a = 0; a <= EEPROM_TOP; a++) {
        snprintf(record, sizeof record, "%4.4x:%2.2x\n", a, static_cast<unsigned>(random() & 0xFF));
        eep += record;
    }
    write_text(dir + "/in.rom", rom);
    write_text(dir + "/in.eep", eep);

    job_figures own = run_job(dir, *default_cable, rom, eep);
    if (!own.ran)
        return 1;
    printf("\nburns:                 flash %s, EEPROM %s; files read back %s\n",
           own.flash_ok ? "ok" : "FAILED", own.eeprom_ok ? "ok" : "FAILED",
           own.same ? "identical" : "DIFFER");
    printf("wall time:             %.3f s (goal: under 1 s)\n", own.seconds);
    printf("ticks per flash byte:  %.1f (flash-ticks 4000 + one exchange of 128 = 4128)\n",
           own.flash_byte_ticks);
    printf("ticks per EEPROM byte: %.1f (eeprom-ticks 8000 + 128 = 8128)\n", own.eeprom_byte_ticks);
    printf("port accesses:         %llu, %.1f million per second\n",
           static_cast<unsigned long long>(own.accesses),
           static_cast<double>(own.accesses) / own.seconds / 1e6);

    // The same job on every cable, on a board wired as it.
    printf("\ncable     ticks per flash byte  ticks per EEPROM byte  (goal: parisp's on every "
           "cable)\n");
    bool all_ok = own.flash_ok && own.eeprom_ok && own.same;
    for (int i = 0; i < cable_count; i++) {
        job_figures f = run_job(dir, cable_table[i], rom, eep);
        all_ok = all_ok && f.ran && f.flash_ok && f.eeprom_ok && f.same;
        printf("%-8s  %20.1f  %21.1f%s\n", cable_table[i].name, f.flash_byte_ticks,
               f.eeprom_byte_ticks, f.ran && f.flash_ok && f.eeprom_ok && f.same ? "" : "  FAILED");
    }

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return all_ok ? 0 : 1;
}
