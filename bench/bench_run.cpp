// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated chip running its program: simulated seconds per wall second
// for blinks on an atmega328p at 16 MHz, with and without the waveform.
// The example blink sleeps between its timer's interrupts; a blink that
// counts its half second in a busy loop (as _delay_ms does) keeps the core
// executing every cycle; a pin toggled every 4 cycles is the waveform's
// worst case. Usage: bench_run [simulated seconds, default 60; the sleeping
// blink runs 60 times as long, a twentieth for the toggling pin].
#include "sim_board.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A blink whose half second is a busy loop: sbi DDRB,5; then for ever
// sbi PINB,5 (toggle) and 0x186a00 rounds of subi/sbci/sbci/brne (5 cycles
// each: 8,000,000 cycles, half a second at 16 MHz).
const std::vector<uint16_t> busy_blink = {0x9A25, 0x9A1D, 0xE080, 0xE69A, 0xE1A8,
                                          0x5081, 0x4090, 0x40A0, 0xF7E1, 0xCFF7};
// sbi DDRB,5; then for ever sbi PINB,5 (2 cycles) and rjmp back (2 cycles).
const std::vector<uint16_t> fast_toggle = {0x9A25, 0x9A1D, 0xCFFE};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The program words of an Intel HEX file (data records only, as avr-objcopy writes them).
std::vector<uint16_t> hex_words(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 11 || line[0] != ':' || line.substr(7, 2) != "00")
            continue;
        unsigned count = std::stoul(line.substr(1, 2), nullptr, 16);
        unsigned address = std::stoul(line.substr(3, 4), nullptr, 16);
        if (bytes.size() < address + count)
            bytes.resize(address + count, 0xFF);
        for (unsigned i = 0; i < count; ++i)
            bytes[address + i] =
                static_cast<uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
    }
    if (bytes.size() % 2)
        bytes.push_back(0xFF);
    std::vector<uint16_t> words;
    for (size_t i = 0; i < bytes.size(); i += 2)
        words.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return words;
}

double processor_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct figures {
    double wall, cpu;
    uint64_t vcd_bytes;
};

// One run of words for ms of the chip's time, timed around the board's close.
bool run(const std::string& dir, const std::vector<uint16_t>& words, unsigned ms, bool vcd,
         figures* out) {
    std::string text = "part atmega328p\nclock-khz 16000\nrun-ms " + std::to_string(ms) + "\n";
    if (vcd)
        text += "vcd pins.vcd\n";
    char record[32];
    for (size_t i = 0; i < words.size(); ++i) {
        snprintf(record, sizeof record, "flash %06zx:%04x\n", i, words[i]);
        text += record;
    }
    const std::string board = dir + "/bench.sim";
    std::ofstream(board, std::ios::binary) << text;
    std::filesystem::remove(dir + "/pins.vcd");
    std::string error;
    sim_board_ptr sim = sim_board_open(board.c_str(), nullptr, &error);
    if (!sim) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    port_handle io = sim_board_port(*sim);
    io.out(0x378, 0x00); // RESET held,
    io.out(0x378, 0x01); // then released: the chip runs as the board closes
    double cpu = processor_seconds();
    auto start = std::chrono::steady_clock::now();
    bool ok = port_close(io, &error);
    out->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out->cpu = processor_seconds() - cpu;
    if (!ok) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    out->vcd_bytes = vcd ? slurp(dir + "/pins.vcd").size() : 0;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    unsigned seconds = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 60;
    if (seconds == 0) {
        fprintf(stderr, "usage: bench_run [simulated seconds]\n");
        return 1;
    }
    char dir_name[] = "/tmp/parisp-bench-XXXXXX";
    if (!mkdtemp(dir_name))
        return 1;
    const std::string dir = dir_name;
    const struct {
        const char* what;
        std::vector<uint16_t> words;
        unsigned ms;
    } programs[] = {
        {"example blink (sleeps)", hex_words(slurp(EXAMPLES_DIR "/blink328p.hex")),
         seconds * 60 * 1000},
        {"busy-loop blink", busy_blink, seconds * 1000},
        {"pin toggled every 4 cycles", fast_toggle, seconds * 1000 / 20},
    };
    // Simulated seconds per second of the process's own processor time (what
    // the simulation costs) and per second of wall time (what a user waits,
    // other work on the machine included).
    printf("atmega328p at 16 MHz: simulated seconds per processor second (per wall second)\n");
    int status = 0;
    for (const auto& p : programs) {
        figures without{}, with{};
        if (p.words.empty() || !run(dir, p.words, p.ms, false, &without) ||
            !run(dir, p.words, p.ms, true, &with)) {
            status = 1;
            continue;
        }
        double simulated = p.ms / 1000.0;
        auto ratio = [simulated](double spent) { return spent > 0 ? simulated / spent : 0; };
        printf("%-27s %5.1f s: %8.1f x (%8.1f x); with vcd %8.1f x (%8.1f x), "
               "%+.0f %% processor time, %llu bytes\n",
               p.what, simulated, ratio(without.cpu), ratio(without.wall), ratio(with.cpu),
               ratio(with.wall),
               without.cpu > 0 ? 100.0 * (with.cpu - without.cpu) / without.cpu : 0,
               static_cast<unsigned long long>(with.vcd_bytes));
    }
    std::filesystem::remove_all(dir);
    return status;
}
