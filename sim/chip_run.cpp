// SPDX-License-Identifier: GPL-3.0-or-later
// The chip running its program, on simavr's cycle-accurate AVR cores: the
// board's cells, fuses and clock go in, the pins come out as a waveform, the
// UART's bytes go to and come from files, and the cells the program wrote
// come back. Only this file knows the library.
#include "chip_run.h"

#include <avr_eeprom.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>

#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

// The library does not free the names and hooks of its cores' IRQs when a
// core is terminated: the leak checker of the sanitizer builds is told that
// those are the library's, not the program's.
#if defined(__SANITIZE_ADDRESS__)
#define PARISP_LEAKS_CHECKED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARISP_LEAKS_CHECKED
#endif
#endif
// The sanitizer's runtime finds them among the program's exported symbols,
// which the board's own library otherwise keeps hidden.
#ifdef PARISP_LEAKS_CHECKED
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libsimavr.so\n";
}
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace {

// The library reports through a logger of its own (invalid opcodes, timer
// modes it does not model...): the run reports its end by itself instead.
void no_log(avr_t*, int, const char*, va_list) {}

// In its raw mode the library sleeps in real time while the chip sleeps; the
// board's time is its own.
void no_sleep(avr_t*, avr_cycle_count_t) {}

// The library prints a few notes of its own on standard output (a port a core
// declares empty); while it works, standard output goes to /dev/null, so that
// only the program's output is there.
struct muted_output {
    int saved = -1;
};

muted_output mute_output() {
    fflush(stdout);
    muted_output muted;
    muted.saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    return muted;
}

void unmute_output(muted_output muted) {
    fflush(stdout);
    if (muted.saved >= 0) {
        dup2(muted.saved, 1);
        close(muted.saved);
    } else {
        close(1); // it was closed before
    }
}

// The library has one logger for the process, which takes no context: it is
// set to no_log by every run, whichever board's chip runs.
avr_t* make_core(const char* name) {
    avr_global_logger_set(no_log);
    return avr_make_mcu_by_name(name);
}

// A port of the chip in the waveform: its registers as the program last
// wrote them and the level the library last gave each pin.
struct run_state;
struct port_watch;
struct pin_watch {
    port_watch* port;
    uint8_t bit;
};
struct port_watch {
    run_state* run;
    size_t first_signal; // the signal of pin 0
    uint8_t pins;        // the pins the part has
    uint8_t ddr = 0, port = 0, level = 0;
    pin_watch pin[8] = {};
};

// One run of the chip: the library's core, the board it runs on, and the
// waveform. The library's callbacks are given it (or a watch in it) as
// their parameter.
struct run_state {
    sim_board* board = nullptr;
    avr_t* avr = nullptr;
    uint32_t khz = 0;
    uint64_t end_cycle = 0;
    bool vcd_on = false;
    vcd_writer vcd;
    std::vector<port_watch> ports;
    avr_irq_t* uart_input = nullptr;
    bool uart_off = false; // the receiver's buffer is full: hold the input back
};

uint64_t ns_of(const run_state& run, uint64_t cycle) {
    return cycle / run.khz * 1000000 + cycle % run.khz * 1000000 / run.khz;
}

// A pin drives what its port register says when its DDR bit makes it an
// output, or what a peripheral puts on it; an input shows the level the
// library gives it where the pull-up holds it, and floats (z) otherwise.
// Only the pins in mask can have changed.
void show_pins(const port_watch& watch, uint8_t mask) {
    run_state& run = *watch.run;
    mask &= watch.pins;
    if (mask == 0 || run.avr->cycle >= run.end_cycle)
        return;
    uint64_t ns = ns_of(run, run.avr->cycle);
    for (int pin = 0; pin < 8; ++pin) {
        unsigned bit = 1u << pin;
        if (!(mask & bit))
            continue;
        char value = !((watch.ddr | watch.port) & bit) ? 'z' : (watch.level & bit) ? '1' : '0';
        size_t below = static_cast<size_t>(std::popcount(watch.pins & (bit - 1)));
        vcd_change(run.vcd, ns, watch.first_signal + below, value);
    }
}

void on_pin(avr_irq_t*, uint32_t value, void* param) {
    const pin_watch& pin = *static_cast<pin_watch*>(param);
    port_watch& watch = *pin.port;
    watch.level =
        static_cast<uint8_t>((value & 1) ? watch.level | pin.bit : watch.level & ~pin.bit);
    show_pins(watch, pin.bit);
}

void on_direction(avr_irq_t*, uint32_t value, void* param) {
    port_watch& watch = *static_cast<port_watch*>(param);
    uint8_t changed = static_cast<uint8_t>(watch.ddr ^ value);
    watch.ddr = static_cast<uint8_t>(value);
    show_pins(watch, changed);
}

void on_port(avr_irq_t*, uint32_t value, void* param) {
    port_watch& watch = *static_cast<port_watch*>(param);
    uint8_t changed = static_cast<uint8_t>(watch.port ^ value);
    watch.port = static_cast<uint8_t>(value);
    show_pins(watch, changed);
}

// A port of the part and the pins it has (bit n: pin n).
struct run_port {
    char name;
    uint8_t pins;
};

// The part's ports as its row of the part table gives them.
std::vector<run_port> ports_of(const sim_part* part) {
    std::vector<run_port> ports;
    for (int i = 0; i < PART_PORTS; ++i)
        if (uint8_t pins = part_port_pins(part->row->ports, i))
            ports.push_back({PART_PORT_NAMES[i], pins});
    return ports;
}

void watch_pins(run_state& run, const sim_part* part) {
    std::string path;
    int fd = run_files_vcd(run.board->run_files, &path);
    if (fd < 0)
        return;
    std::vector<run_port> ports;
    std::vector<std::string> names;
    for (const run_port& port : ports_of(part)) {
        if (avr_io_getirq(run.avr, AVR_IOCTL_IOPORT_GETIRQ(port.name), 0) == nullptr)
            continue;
        ports.push_back(port);
        for (int pin = 0; pin < 8; ++pin)
            if (port.pins & (1u << pin))
                names.push_back(std::string("P") + port.name + std::to_string(pin));
    }
    run.ports.clear();
    run.ports.reserve(ports.size()); // the watches do not move once given out
    size_t first = 0;
    for (const run_port& port : ports) {
        run.ports.push_back({&run, first, port.pins});
        first += static_cast<size_t>(std::popcount(static_cast<unsigned>(port.pins)));
        port_watch* watch = &run.ports.back();
        uint32_t ioctl = AVR_IOCTL_IOPORT_GETIRQ(port.name);
        for (int pin = 0; pin < 8; ++pin) {
            watch->pin[pin] = {watch, static_cast<uint8_t>(1u << pin)};
            avr_irq_register_notify(avr_io_getirq(run.avr, ioctl, IOPORT_IRQ_PIN0 + pin), on_pin,
                                    &watch->pin[pin]);
        }
        avr_irq_register_notify(avr_io_getirq(run.avr, ioctl, IOPORT_IRQ_DIRECTION_ALL),
                                on_direction, watch);
        avr_irq_register_notify(avr_io_getirq(run.avr, ioctl, IOPORT_IRQ_REG_PORT), on_port, watch);
    }
    char comment[160];
    snprintf(comment, sizeof comment, "%s at %" PRIu32 " kHz, run on board %s", part->name, run.khz,
             run.board->path.c_str());
    vcd_start(run.vcd, fd, path, part->name, comment, names.data(), names.size());
    run.vcd_on = true;
}

void on_uart_output(avr_irq_t*, uint32_t value, void* param) {
    run_state& run = *static_cast<run_state*>(param);
    run_files_uart_out(run.board->run_files, static_cast<uint8_t>(value));
}

// The receiver asks for bytes whenever its buffer has room (XON) until it is
// full (XOFF): uart-in goes in as fast as the program takes it.
void on_uart_xon(avr_irq_t*, uint32_t, void* param) {
    run_state& run = *static_cast<run_state*>(param);
    run.uart_off = false;
    while (!run.uart_off) {
        int byte = run_files_uart_in(run.board->run_files);
        if (byte < 0)
            break;
        avr_raise_irq(run.uart_input, static_cast<uint32_t>(byte));
    }
}

void on_uart_xoff(avr_irq_t*, uint32_t value, void* param) {
    if (value)
        static_cast<run_state*>(param)->uart_off = true;
}

void connect_uart(run_state& run) {
    uint32_t ioctl = AVR_IOCTL_UART_GETIRQ('0');
    avr_irq_t* output = avr_io_getirq(run.avr, ioctl, UART_IRQ_OUTPUT);
    if (output == nullptr)
        return;         // the part has no UART
    uint32_t flags = 0; // no console echo, no real-time pause while the program polls
    avr_ioctl(run.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(output, on_uart_output, &run);
    run.uart_input = avr_io_getirq(run.avr, ioctl, UART_IRQ_INPUT);
    run.uart_off = false;
    avr_irq_register_notify(avr_io_getirq(run.avr, ioctl, UART_IRQ_OUT_XON), on_uart_xon, &run);
    avr_irq_register_notify(avr_io_getirq(run.avr, ioctl, UART_IRQ_OUT_XOFF), on_uart_xoff, &run);
}

void load_cells(run_state& run, const sim_part* part) {
    sim_board& board = *run.board;
    std::vector<uint8_t> flash(static_cast<size_t>(part->flash_words) * 2);
    for (int i = 0; i < part->flash_words; ++i) {
        flash[2 * i] = static_cast<uint8_t>(board.flash[i]);
        flash[2 * i + 1] = static_cast<uint8_t>(board.flash[i] >> 8);
    }
    avr_loadcode(run.avr, flash.data(), static_cast<uint32_t>(flash.size()), 0);
    avr_eeprom_desc_t eeprom = {board.eeprom, 0, static_cast<uint32_t>(part->eeprom_bytes)};
    avr_ioctl(run.avr, AVR_IOCTL_EEPROM_SET, &eeprom);
    for (int i = 0; i < part->fuse_bytes; ++i)
        run.avr->fuse[i] = board.fuses[i];
}

// What the program wrote, into the board's cells; a bad cell takes no write.
void store_cells(run_state& run, const sim_part* part) {
    sim_board& board = *run.board;
    for (int i = 0; i < part->flash_words; ++i)
        if (!board.bad_flash[i])
            board.flash[i] =
                static_cast<uint16_t>(run.avr->flash[2 * i] | run.avr->flash[2 * i + 1] << 8);
    // The EEPROM module answers its requests with -1 whether they worked or
    // not: what it gives is taken as it is.
    std::vector<uint8_t> eeprom(board.eeprom, board.eeprom + part->eeprom_bytes);
    avr_eeprom_desc_t desc = {eeprom.data(), 0, static_cast<uint32_t>(eeprom.size())};
    avr_ioctl(run.avr, AVR_IOCTL_EEPROM_GET, &desc);
    for (int i = 0; i < part->eeprom_bytes; ++i)
        if (!board.bad_eeprom[i])
            board.eeprom[i] = eeprom[static_cast<size_t>(i)];
}

enum run_end { RAN_OUT, CRASHED, ASLEEP, STOPPED };

// Runs to the end cycle; *pc is the program counter (bytes) of the end.
run_end run_program(run_state& run, avr_flashaddr_t* pc) {
    const volatile std::sig_atomic_t* stop = run.board->stop;
    while (run.avr->cycle < run.end_cycle) {
        // The library moves the program counter on (or to 0) as it stops.
        avr_flashaddr_t before = run.avr->pc;
        int state = avr_run(run.avr);
        if (state == cpu_Done) { // SLEEP with interrupts off
            *pc = before;
            return ASLEEP;
        }
        if (state == cpu_Crashed || state == cpu_Stopped) {
            *pc = before;
            return CRASHED;
        }
        if (stop != nullptr && *stop != 0) {
            *pc = run.avr->pc;
            return STOPPED;
        }
    }
    *pc = run.avr->pc;
    return RAN_OUT;
}

} // namespace

bool chip_run_built() { return true; }

// Cores the library has but that crash as they start, so that no part runs
// on them: simavr 1.6's atmega16m1 (as its LIN module sets up its UART).
const char* const BROKEN_CORES[] = {"atmega16m1"};

bool chip_run_has_core(const sim_part* part) {
    for (const char* broken : BROKEN_CORES)
        if (strcmp(part->name, broken) == 0)
            return false;
    avr_t* avr = make_core(part->name);
    if (avr == nullptr)
        return false;
    bool same = avr->flashend + 1 == static_cast<uint32_t>(part->flash_words) * 2 &&
                avr->e2end + 1 == static_cast<uint32_t>(part->eeprom_bytes);
    free(avr); // made, not yet initialised: nothing else to free
    return same;
}

bool chip_run(sim_board& board, std::string* err) {
    const sim_part* part = board.part;
    muted_output muted = mute_output();
    // A waveform's buffer is large for the stack.
    auto state = std::make_unique<run_state>();
    run_state& run = *state;
    run.board = &board;
    run.avr = make_core(part->name);
    if (run.avr == nullptr || avr_init(run.avr) != 0) {
        unmute_output(muted);
        free(run.avr);
        *err = path_message("", board.path,
                            std::string(": the simulator cannot make the chip ") + part->name,
                            SIM_END_MESSAGE_SIZE);
        return false;
    }
    run.khz = chip_clock_khz(board);
    run.avr->frequency = run.khz * 1000;
    run.avr->sleep = no_sleep;
    run.avr->log = LOG_NONE;
    run.end_cycle = static_cast<uint64_t>(board.run_ms) * run.khz;
    load_cells(run, part);
    watch_pins(run, part);
    connect_uart(run);

    avr_flashaddr_t pc = 0;
    run_end end = run_program(run, &pc);
    // A sleeping chip's time jumps to its next timer, maybe past the end;
    // what happens there (show_pins) is not part of the run.
    uint64_t cycles = run.avr->cycle < run.end_cycle ? run.avr->cycle : run.end_cycle;
    store_cells(run, part);
    avr_terminate(run.avr);
    free(run.avr);
    run.avr = nullptr;
    unmute_output(muted);

    // The board's time moves on by the run, in whole ticks (microseconds).
    uint64_t ns = ns_of(run, cycles);
    board.clock += cycles / run.khz * 1000 + cycles % run.khz * 1000 / run.khz;
    bool written = !run.vcd_on || vcd_end(run.vcd, ns, err);
    if (end == RAN_OUT)
        return written;
    static const char* const WHAT[] = {"", "crashed", "went to sleep with interrupts off",
                                       "was stopped by a signal"};
    char what[256];
    snprintf(what, sizeof what,
             ": the chip's program %s at %" PRIu64 ".%06" PRIu64 " ms (cycle %" PRIu64
             "), PC 0x%04x (word 0x%04x)",
             WHAT[end], ns / 1000000, ns % 1000000, cycles, static_cast<unsigned>(pc),
             static_cast<unsigned>(pc / 2));
    *err = path_message("", board.path, what, SIM_END_MESSAGE_SIZE);
    return false;
}
