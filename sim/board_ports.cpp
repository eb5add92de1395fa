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

constexpr uint16_t BASES[LPT_COUNT] = {0x3BC, 0x378, 0x278};
constexpr uint16_t STATUS_REG = 1;
constexpr uint16_t CONTROL_REG = 2;
constexpr uint8_t CONTROL_AT_POWER_UP = 0x0C;

// The cable's lines as the chip sees them. Each register value gives the
// chip's lines it carries (RESET_BIT high = released, SCK_BIT, MOSI_BIT) and
// LINES_OFF where it disables a buffer of the cable: the chip then sees RESET
// pulled up and SCK and MOSI low, and MISO does not reach the port (the pin
// floats high). The status register is what the cable leaves alone, the
// sense loop, and MISO at its level.
constexpr uint8_t LINES_OFF = 0x80;

static void wire(board_ports& ports, const cable_desc& c) {
    const cable_line* enables[] = {&c.enable[0], &c.enable[1]};
    for (int reg : {REG_DATA, REG_CONTROL}) {
        uint8_t* lines = reg == REG_DATA ? ports.data_lines : ports.control_lines;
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
    ports.control_has_lines = false;
    for (const cable_line* line : {&c.reset, &c.sck, &c.mosi, enables[0], enables[1]})
        ports.control_has_lines =
            ports.control_has_lines || (line->bit != 0 && line->reg == REG_CONTROL);
    ports.status_rest = static_cast<uint8_t>(c.status_unused & ~(c.miso.bit | c.loop_in.bit));
    ports.miso_high = with_line(0, c.miso, true);
    ports.miso_low = with_line(0, c.miso, false);
}

static uint8_t chip_lines(board_ports& ports, uint8_t data, uint8_t ctrl) {
    uint8_t l = ports.data_lines[data] | ports.control_lines[ctrl];
    ports.lines_off = (l & LINES_OFF) != 0;
    return ports.lines_off ? RESET_BIT : l;
}

// The sense loop: loop_in follows loop_out through the cable.
static uint8_t sense_of(const sim_board& board, uint8_t control_value) {
    const cable_desc& c = *board.wiring;
    if (c.loop_in.bit == 0)
        return 0;
    return with_line(0, c.loop_in, line_active(control_value, c.loop_out));
}

static uint8_t cable_status_register(const sim_board& board) {
    const board_ports& ports = board.ports;
    return ports.status_rest | ports.sense |
           ((ports.lines_off || chip_miso(board)) ? ports.miso_high : ports.miso_low);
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

static uint8_t read_register(const sim_board& board, uint16_t address) {
    const board_ports& ports = board.ports;
    if (address == ports.cable_status)
        return cable_status_register(board);
    uint16_t reg;
    int port = port_of(address, &reg);
    if (port < 0)
        return 0xFF;
    if (reg == CONTROL_REG)
        return ports.control[port];
    if (port == board.cable && reg == DATA_REG)
        return ports.cable_latch;
    return 0xFF;
}

static void write_register(sim_board& board, uint16_t address, uint8_t value, uint64_t now) {
    board_ports& ports = board.ports;
    uint16_t reg;
    int port = port_of(address, &reg);
    if (port < 0 || reg != CONTROL_REG)
        return;
    ports.control[port] = value;
    if (port == board.cable) {
        ports.sense = sense_of(board, value);
        if (ports.control_has_lines)
            chip_data_write(board, chip_lines(ports, ports.cable_latch, value), now);
    }
}

static sim_board& board_of(void* port) { return *static_cast<sim_board*>(port); }

static void sim_out(void* port, uint16_t address, uint8_t value) {
    sim_board& board = board_of(port);
    uint64_t now = board.clock++;
    if (board.tracing)
        trace_access(board.tracer, TRACE_WRITE, address, value, 1);
    board_ports& ports = board.ports;
    if (address == ports.cable_data) {
        ports.cable_latch = value;
        chip_data_write(board, chip_lines(ports, value, ports.control[board.cable]), now);
    } else {
        write_register(board, address, value, now);
    }
}

static uint8_t sim_in(void* port, uint16_t address) {
    sim_board& board = board_of(port);
    board.clock++;
    uint8_t value = read_register(board, address);
    if (board.tracing)
        trace_access(board.tracer, TRACE_READ, address, value, 1);
    return value;
}

// Reads change nothing on the board, so a run of them is one read and a jump
// of the clock.
static void sim_in_repeat(void* port, uint16_t address, int32_t count) {
    if (count <= 0)
        return;
    sim_board& board = board_of(port);
    board.clock += static_cast<uint64_t>(count);
    board.repeat_extra += static_cast<uint64_t>(count) - 1;
    if (board.tracing)
        trace_access(board.tracer, TRACE_READ, address, read_register(board, address),
                     static_cast<uint64_t>(count));
}

// The host released RESET at the end of the run (-en): the chip runs its
// program before the board loses power.
static bool run_chip(sim_board& board, std::string* err) {
    if (board.run_ms == 0 || !board.chip_present || !chip_reset_released(board) ||
        chip_reset_rises(board) == board.rises_at_power_up)
        return true;
    return chip_run(board, err);
}

static bool sim_close(void* port, std::string* err) {
    sim_board& board = board_of(port);
    if (!board.open)
        return true;
    std::string trace_error;
    bool trace_ok = board.tracing ? trace_close(board.tracer, &trace_error) : true;
    board.tracing = false;
    std::string run_error;
    bool run_ok = run_chip(board, &run_error);
    std::string files_error;
    bool files_ok = run_files_close(board.run_files, &files_error);
    chip_power_down(board, board.clock);
    // A run that made a new board and failed before it reached the port (a
    // typo in its command line) leaves no board behind to trip the next run.
    bool unused_new = board.saves_file && board.run_failed && board_file_made_by_open(board) &&
                      sim_board_accesses(board) == 0;
    bool saved = board.saves_file && !unused_new ? board_file_save(board, err) : true;
    if (unused_new)
        board_file_remove(board);
    else if (board.saves_file)
        board_file_release(board);
    board.open = false;
    // One message: the first of the save, the run, the trace, the run's files.
    const std::string* failure = !run_ok     ? &run_error
                                 : !trace_ok ? &trace_error
                                 : !files_ok ? &files_error
                                             : nullptr;
    if (saved && failure != nullptr)
        *err = *failure;
    return saved && failure == nullptr;
}

static bool sim_holds_file(void* port, const char* path) {
    return board_file_is(board_of(port), path);
}

static const char* sim_wiring(void* port) { return board_of(port).wiring->name; }

static void sim_run_failed(void* port) { board_of(port).run_failed = true; }

static const port_ops sim_ops = {
    .claim = nullptr,
    .release = nullptr,
    .out = sim_out,
    .in = sim_in,
    .in_repeat = sim_in_repeat,
    .close = sim_close,
    .holds_file = sim_holds_file,
    .wiring = sim_wiring,
    .failed = sim_run_failed,
};

port_handle sim_board_port(sim_board& board) { return {&sim_ops, &board}; }

bool trace_open_beside(sim_board& board, std::string* err) {
    int fd = beside_open(board, {board.trace, board.trace_line}, "trace",
                         O_WRONLY | O_CREAT | O_APPEND, err);
    if (fd < 0)
        return false;
    trace_start(board.tracer, fd, beside_path(board.path, board.trace));
    return true;
}

// A board dropped while open is not saved: its lock goes, and its trace and
// run files with what they had not written.
static void drop_open_board(sim_board& board) {
    if (!board.open)
        return;
    if (board.tracing)
        trace_discard(board.tracer);
    if (board.saves_file)
        board_file_release(board);
    run_files_discard(board.run_files);
    board.tracing = false;
    board.open = false;
}

void sim_board_drop::operator()(sim_board* board) const {
    drop_open_board(*board);
    board_file_release(*board); // a kept board's
    delete board;
}

// The board is loaded: the run starts with its power-up.
static bool power_up(sim_board& board, std::string* err) {
    if (!board.trace.empty()) {
        if (!trace_open_beside(board, err)) {
            if (board.saves_file)
                board_file_release(board);
            return false;
        }
        board.tracing = true;
    }
    if (!run_files_open(board, err)) {
        if (board.tracing)
            trace_discard(board.tracer);
        board.tracing = false;
        if (board.saves_file)
            board_file_release(board);
        return false;
    }
    board.open = true;
    board.run_failed = false;
    board.clock_at_open = board.clock;
    board.repeat_extra = 0;
    board_ports& ports = board.ports;
    for (uint8_t& reg : ports.control)
        reg = CONTROL_AT_POWER_UP;
    bool cable = board.cable != SIM_CABLE_NONE;
    ports.cable_data = cable ? BASES[board.cable] + DATA_REG : SIM_NO_ADDRESS;
    ports.cable_status = cable ? BASES[board.cable] + STATUS_REG : SIM_NO_ADDRESS;
    wire(ports, *board.wiring);
    ports.sense = sense_of(board, CONTROL_AT_POWER_UP);
    ports.cable_latch = 0;
    chip_power_up(board, board.clock);
    // The registers' power-up values may hold the lines otherwise than the
    // chip starts (the dapa cable: INIT high, RESET released).
    uint8_t lines = chip_lines(ports, ports.cable_latch, CONTROL_AT_POWER_UP);
    if (lines != 0)
        chip_data_write(board, lines, board.clock);
    board.rises_at_power_up = chip_reset_rises(board);
    return true;
}

sim_board_ptr sim_board_open(const char* path, const char* fresh_part, std::string* err) {
    sim_board_ptr board(new sim_board());
    const sim_part* part = fresh_part ? sim_part_named(fresh_part, strlen(fresh_part)) : nullptr;
    if (!board_file_load(*board, path, part, err))
        return nullptr;
    board->saves_file = true;
    if (!power_up(*board, err))
        return nullptr;
    return board;
}

sim_board_ptr sim_board_open_text(const char* path, const std::string& text, std::string* err) {
    sim_board_ptr board(new sim_board());
    board->path = path;
    if (!board_text_load(*board, board->path, text.data(), text.size(), err))
        return nullptr;
    board->saves_file = false;
    if (!power_up(*board, err))
        return nullptr;
    return board;
}

uint16_t sim_board_cable_base(const sim_board& board) {
    return BASES[board.cable == SIM_CABLE_NONE ? 1 : board.cable];
}

void sim_board_set_clock(sim_board& board, uint64_t ticks) { board.clock = ticks; }

void sim_board_watch(sim_board& board, const volatile std::sig_atomic_t* stop) {
    board.stop = stop;
}

void sim_board_set_miso(sim_board& board, sim_miso_mode mode) {
    board.miso = mode;
    chip_miso_setting_changed(board);
}

uint64_t sim_board_clock(const sim_board& board) { return board.clock; }

uint64_t sim_board_accesses(const sim_board& board) {
    return board.clock - board.clock_at_open - board.repeat_extra;
}

// What the board shows includes work that has completed by now.
uint16_t sim_board_flash(sim_board& board, uint32_t word) {
    cells_settle(board, board.clock);
    return word < static_cast<uint32_t>(board.part->flash_words) ? board.flash[word] : 0xFFFF;
}

uint8_t sim_board_eeprom(sim_board& board, uint16_t addr) {
    cells_settle(board, board.clock);
    return addr < board.part->eeprom_bytes ? board.eeprom[addr] : 0xFF;
}

int sim_board_lock(sim_board& board) {
    cells_settle(board, board.clock);
    return board.lock;
}

int sim_board_lock_byte(sim_board& board) {
    cells_settle(board, board.clock);
    return board.part->family == SIM_PAGED ? cells_lock_byte(board) : -1;
}

int sim_board_in_programming_mode(const sim_board& board) {
    return chip_in_programming_mode(board);
}

const char* sim_board_part(const sim_board& board) { return board.part->name; }

int sim_board_fuse(sim_board& board, int index) {
    cells_settle(board, board.clock);
    return index >= 0 && index < board.part->fuse_bytes ? board.fuses[index] : -1;
}

uint64_t sim_board_page_writes(const sim_board& board) { return board.work.page_writes; }
uint64_t sim_board_lone_high_bytes(const sim_board& board) { return board.work.lone_highs; }
uint64_t sim_board_spoiled_writes(const sim_board& board) { return board.work.spoiled_writes; }
