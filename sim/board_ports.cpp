// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board as the program sees it: three parallel ports, one of
// them (or none) with the cable. Every access is one tick of the board's
// clock: it happens at the tick the clock shows, then moves it on. Data writes and status reads on
// the cable's port are the program's bit exchange, so they are decided first and with plain
// arithmetic; the board's wiring, a row of the program's cable table, says which register bits
// are the chip's lines, worked out into tables at power-up.
#include "board.h"
#include "board_keeper.h"
#include "chip_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

constexpr uint32_t NO_ADDRESS = 0x10000; // matches no 16-bit address
constexpr uint16_t BASES[LPT_COUNT] = {0x3BC, 0x378, 0x278};
constexpr uint16_t STATUS_REG = 1;
constexpr uint16_t CONTROL_REG = 2;
constexpr uint8_t CONTROL_AT_POWER_UP = 0x0C;

static uint32_t cable_data = NO_ADDRESS;
static uint32_t cable_status = NO_ADDRESS;
static uint8_t sense;              // status sense bit as the cable's loop bit leaves it
static uint8_t control[LPT_COUNT]; // what each control register last had written
static uint8_t cable_latch;        // the cable port's data register as last written
static bool tracing;
static bool board_open;
static bool saves_file; // close() writes the board back to its file
static bool run_failed; // the run that opened it ended on an error
static uint64_t clock_at_open;
static std::string open_path;                      // the board file, as the run named it
static uint64_t rises_at_power_up;                 // RESET releases of the power-up itself
static const volatile std::sig_atomic_t* stop_run; // ends the chip's run when nonzero
static uint64_t repeat_extra;                      // ticks of delay runs beyond one access each

// The cable's lines as the chip sees them. Each register value gives the
// chip's lines it carries (RESET_BIT high = released, SCK_BIT, MOSI_BIT) and
// LINES_OFF where it disables a buffer of the cable: the chip then sees RESET
// pulled up and SCK and MOSI low, and MISO does not reach the port (the pin
// floats high). The status register is what the cable leaves alone, the
// sense loop, and MISO at its level.
constexpr uint8_t LINES_OFF = 0x80;
static uint8_t data_lines[256], control_lines[256];
static bool control_has_lines; // a control write can change the chip's lines
static bool lines_off;         // a buffer of the cable is disabled
static uint8_t status_rest, miso_high, miso_low;

static void wire(const cable_desc& c) {
    const cable_line* enables[] = {&c.enable[0], &c.enable[1]};
    for (int reg : {REG_DATA, REG_CONTROL}) {
        uint8_t* lines = reg == REG_DATA ? data_lines : control_lines;
        for (int v = 0; v < 256; ++v) {
            uint8_t value = static_cast<uint8_t>(v), l = 0;
            if (c.reset.reg == reg && !line_active(value, c.reset))
                l |= RESET_BIT;
            if (c.sck.reg == reg && line_active(value, c.sck))
                l |= SCK_BIT;
            if (c.mosi.reg == reg && line_active(value, c.mosi))
                l |= MOSI_BIT;
            for (const cable_line* e : enables)
                if (e->bit != 0 && e->reg == reg && !line_active(value, *e))
                    l |= LINES_OFF;
            lines[v] = l;
        }
    }
    control_has_lines = false;
    for (const cable_line* line : {&c.reset, &c.sck, &c.mosi, enables[0], enables[1]})
        control_has_lines = control_has_lines || (line->bit != 0 && line->reg == REG_CONTROL);
    status_rest = static_cast<uint8_t>(c.status_unused & ~(c.miso.bit | c.loop_in.bit));
    miso_high = with_line(0, c.miso, true);
    miso_low = with_line(0, c.miso, false);
}

static uint8_t chip_lines(uint8_t data, uint8_t ctrl) {
    uint8_t l = data_lines[data] | control_lines[ctrl];
    lines_off = (l & LINES_OFF) != 0;
    return lines_off ? RESET_BIT : l;
}

// The sense loop: loop_in follows loop_out through the cable.
static uint8_t sense_of(uint8_t control_value) {
    const cable_desc& c = *board.wiring;
    if (c.loop_in.bit == 0)
        return 0;
    return with_line(0, c.loop_in, line_active(control_value, c.loop_out));
}

static uint8_t cable_status_register() {
    return status_rest | sense | ((lines_off || chip_miso()) ? miso_high : miso_low);
}

// The port and register of address, or -1 when no port decodes it.
static int port_of(uint16_t address, uint16_t* reg) {
    for (int i = 0; i < LPT_COUNT; ++i) {
        int r = port_register(address, BASES[i]);
        if (r >= 0) {
            *reg = static_cast<uint16_t>(r);
            return i;
        }
    }
    return -1;
}

static uint8_t read_register(uint16_t address) {
    if (address == cable_status)
        return cable_status_register();
    uint16_t reg;
    int port = port_of(address, &reg);
    if (port < 0)
        return 0xFF;
    if (reg == CONTROL_REG)
        return control[port];
    if (port == board.cable && reg == DATA_REG)
        return cable_latch;
    return 0xFF;
}

static void write_register(uint16_t address, uint8_t value, uint64_t now) {
    uint16_t reg;
    int port = port_of(address, &reg);
    if (port < 0 || reg != CONTROL_REG)
        return;
    control[port] = value;
    if (port == board.cable) {
        sense = sense_of(value);
        if (control_has_lines)
            chip_data_write(chip_lines(cable_latch, value), now);
    }
}

static void sim_out(uint16_t address, uint8_t value) {
    uint64_t now = board.clock++;
    if (tracing)
        trace_access(TRACE_WRITE, address, value, 1);
    if (address == cable_data) {
        cable_latch = value;
        chip_data_write(chip_lines(value, control[board.cable]), now);
    } else {
        write_register(address, value, now);
    }
}

static uint8_t sim_in(uint16_t address) {
    board.clock++;
    uint8_t value = read_register(address);
    if (tracing)
        trace_access(TRACE_READ, address, value, 1);
    return value;
}

// Reads change nothing on the board, so a run of them is one read and a jump
// of the clock.
static void sim_in_repeat(uint16_t address, int32_t count) {
    if (count <= 0)
        return;
    board.clock += static_cast<uint64_t>(count);
    repeat_extra += static_cast<uint64_t>(count) - 1;
    if (tracing)
        trace_access(TRACE_READ, address, read_register(address), static_cast<uint64_t>(count));
}

// The host released RESET at the end of the run (-en): the chip runs its
// program before the board loses power.
static int run_chip(char* error, size_t error_size) {
    if (board.run_ms == 0 || !board.chip_present || !chip_reset_released() ||
        chip_reset_rises() == rises_at_power_up)
        return 1;
    return chip_run(open_path.c_str(), stop_run, error, error_size);
}

static int sim_close(char* error, size_t error_size) {
    if (!board_open)
        return 1;
    char trace_error[512] = "";
    int trace_ok = tracing ? trace_close(trace_error, sizeof trace_error) : 1;
    tracing = false;
    char run_error[512] = "";
    int run_ok = run_chip(run_error, sizeof run_error);
    char files_error[512] = "";
    int files_ok = run_files_close(files_error, sizeof files_error);
    chip_power_down(board.clock);
    // A run that made a new board and failed before it reached the port (a
    // typo in its command line) leaves no board behind to trip the next run.
    bool unused_new =
        saves_file && run_failed && board_file_made_by_open() && sim_board_accesses() == 0;
    int saved = saves_file && !unused_new ? board_file_save(error, error_size) : 1;
    if (unused_new)
        board_file_remove();
    else if (saves_file)
        board_file_release();
    board_open = false;
    // One message: the first of the save, the run, the trace, the run's files.
    const char* failure = !run_ok     ? run_error
                          : !trace_ok ? trace_error
                          : !files_ok ? files_error
                                      : nullptr;
    if (saved && failure != nullptr)
        snprintf(error, error_size, "%s", failure);
    return saved && failure == nullptr;
}

static const char* board_wiring() { return board.wiring->name; }

static void sim_run_failed() { run_failed = true; }

static const port_ops sim_ops = {
    .claim = nullptr,
    .release = nullptr,
    .out = sim_out,
    .in = sim_in,
    .in_repeat = sim_in_repeat,
    .close = sim_close,
    .holds_file = board_file_is,
    .wiring = board_wiring,
    .failed = sim_run_failed,
};

int trace_open_beside(const char* path, char* error, size_t error_size) {
    int fd = beside_open(path, {board.trace, board.trace_line}, "trace",
                         O_WRONLY | O_CREAT | O_APPEND, error, error_size);
    if (fd < 0)
        return 0;
    trace_start(fd, beside_path(path, board.trace));
    return 1;
}

static void drop_open_board() {
    if (!board_open)
        return;
    if (tracing)
        trace_discard();
    if (saves_file)
        board_file_release();
    run_files_discard();
    tracing = false;
    board_open = false;
}

// The board is loaded: the run starts with its power-up.
static const port_ops* power_up(const char* path, char* error, size_t error_size) {
    if (!board.trace.empty()) {
        if (!trace_open_beside(path, error, error_size)) {
            if (saves_file)
                board_file_release();
            return nullptr;
        }
        tracing = true;
    }
    if (!run_files_open(path, error, error_size)) {
        if (tracing)
            trace_discard();
        tracing = false;
        if (saves_file)
            board_file_release();
        return nullptr;
    }
    open_path = path;
    board_open = true;
    run_failed = false;
    clock_at_open = board.clock;
    repeat_extra = 0;
    for (uint8_t& reg : control)
        reg = CONTROL_AT_POWER_UP;
    bool cable = board.cable != SIM_CABLE_NONE;
    cable_data = cable ? BASES[board.cable] + DATA_REG : NO_ADDRESS;
    cable_status = cable ? BASES[board.cable] + STATUS_REG : NO_ADDRESS;
    wire(*board.wiring);
    sense = sense_of(CONTROL_AT_POWER_UP);
    cable_latch = 0;
    chip_power_up(board.clock);
    // The registers' power-up values may hold the lines otherwise than the
    // chip starts (the dapa cable: INIT high, RESET released).
    uint8_t lines = chip_lines(cable_latch, CONTROL_AT_POWER_UP);
    if (lines != 0)
        chip_data_write(lines, board.clock);
    rises_at_power_up = chip_reset_rises();
    return &sim_ops;
}

static const sim_part* fresh_part;

void sim_board_fresh_part(const char* name) {
    fresh_part = name ? sim_part_named(name, strlen(name)) : nullptr;
}

const port_ops* sim_board_open(const char* path, char* error, size_t error_size) {
    drop_open_board();
    if (!board_file_load(path, error, error_size, fresh_part))
        return nullptr;
    saves_file = true;
    return power_up(path, error, error_size);
}

const port_ops* sim_board_open_text(const char* path, const std::string& text, char* error,
                                    size_t error_size) {
    drop_open_board();
    if (!board_text_load(path, text.data(), text.size(), error, error_size))
        return nullptr;
    saves_file = false;
    return power_up(path, error, error_size);
}

uint16_t sim_board_cable_base() { return BASES[board.cable == SIM_CABLE_NONE ? 1 : board.cable]; }

void sim_board_set_clock(uint64_t ticks) { board.clock = ticks; }

void sim_board_watch(const volatile std::sig_atomic_t* stop) { stop_run = stop; }

void sim_board_set_miso(sim_miso_mode mode) {
    board.miso = mode;
    chip_miso_setting_changed();
}

uint64_t sim_board_clock() { return board.clock; }

uint64_t sim_board_accesses() { return board.clock - clock_at_open - repeat_extra; }

// What the board shows includes work that has completed by now.
uint16_t sim_board_flash(uint32_t word) {
    cells_settle(board.clock);
    return word < static_cast<uint32_t>(board.part->flash_words) ? board.flash[word] : 0xFFFF;
}

uint8_t sim_board_eeprom(uint16_t addr) {
    cells_settle(board.clock);
    return addr < board.part->eeprom_bytes ? board.eeprom[addr] : 0xFF;
}

int sim_board_lock() {
    cells_settle(board.clock);
    return board.lock;
}

int sim_board_lock_byte() {
    cells_settle(board.clock);
    return board.part->family == SIM_PAGED ? cells_lock_byte() : -1;
}

int sim_board_in_programming_mode() { return chip_in_programming_mode(); }

const char* sim_board_part() { return board.part->name; }

int sim_board_fuse(int index) {
    cells_settle(board.clock);
    return index >= 0 && index < board.part->fuse_bytes ? board.fuses[index] : -1;
}

uint64_t sim_board_page_writes() { return cells_page_writes(); }
uint64_t sim_board_lone_high_bytes() { return cells_lone_high_bytes(); }
uint64_t sim_board_spoiled_writes() { return cells_spoiled_writes(); }
