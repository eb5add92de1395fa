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

    char error[512];
    port_io = sim_board_open((dir + "/bench.sim").c_str(), error, sizeof error);
    if (!port_io) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    for (uint16_t& entry : mem_image)
        entry = 0xFFFF;

    auto start = std::chrono::steady_clock::now();
    uint64_t accesses_before = sim_board_accesses();
    enable_programming();
    erase_chip();

    read_rom_file(FLASH_MEM, (dir + "/in.rom").c_str());
    uint64_t t0 = sim_board_clock();
    int flash_ok = burn_memory(FLASH_MEM);
    uint64_t flash_ticks = sim_board_clock() - t0;

    read_rom_file(EEPROM_MEM, (dir + "/in.eep").c_str());
    t0 = sim_board_clock();
    int eeprom_ok = burn_memory(EEPROM_MEM);
    uint64_t eeprom_ticks = sim_board_clock() - t0;

    read_flash_range(0, FLASH_TOP);
    write_data_file(FLASH_MEM, (dir + "/out.rom").c_str(), mem_image, range_lo, range_hi);
    read_eeprom_range(0, EEPROM_TOP);
    write_data_file(EEPROM_MEM, (dir + "/out.eep").c_str(), mem_image, range_lo, range_hi);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t accesses = sim_board_accesses() - accesses_before;

    bool same = slurp(dir + "/out.rom") == rom && slurp(dir + "/out.eep") == eep;
    printf("\nburns:                 flash %s, EEPROM %s; files read back %s\n",
           flash_ok ? "ok" : "FAILED", eeprom_ok ? "ok" : "FAILED", same ? "identical" : "DIFFER");
    printf("wall time:             %.3f s (goal: under 1 s)\n", seconds);
    printf("ticks per flash byte:  %.1f (flash-ticks 4000 + one exchange of 128 = 4128)\n",
           static_cast<double>(flash_ticks) / (2.0 * (FLASH_TOP + 1)));
    printf("ticks per EEPROM byte: %.1f (eeprom-ticks 8000 + 128 = 8128)\n",
           static_cast<double>(eeprom_ticks) / (EEPROM_TOP + 1));
    printf("port accesses:         %llu, %.1f million per second\n",
           static_cast<unsigned long long>(accesses),
           static_cast<double>(accesses) / seconds / 1e6);

    port_close(error, sizeof error);
    port_io = &absent_ports;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return same && flash_ok && eeprom_ok ? 0 : 1;
}
