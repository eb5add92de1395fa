// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the simulated board: the state the board file holds, the board
// object that holds it with what runs on it, and what each part of the
// simulation (file, chip, ports, trace) offers the others.
#pragma once

#include "files.h"
#include "part.h"
#include "sim_board.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The memories are sized for the largest part; the board's part limits them.
constexpr int SIM_FLASH_WORDS = PART_FLASH_WORDS_MAX;
constexpr int SIM_EEPROM_BYTES = PART_EEPROM_BYTES_MAX;
constexpr int SIM_PAGE_WORDS_MAX = PART_PAGE_WORDS_MAX;
constexpr int SIM_FUSE_BYTES = 3; // low, high, extended
constexpr int SIM_CABLE_NONE = -1;
constexpr uint32_t SIM_TICKS_MAX = 0x7FFFFFFF;
constexpr uint32_t SIM_CLOCK_KHZ_MAX = 1000000;
// The board's clock, in ticks, goes no further than 10^18 (some 31,700 years
// of microseconds): far short of where a count of ticks would wrap, or the
// virtual port's clocks, which show it as signed microseconds, would turn
// negative. A board file's clock beyond it is refused, and a clock a run
// took past it is saved as it, so that every board saved loads again.
constexpr uint64_t SIM_CLOCK_MAX = 1000000000000000000;

// The tick ticks after now, UINT64_MAX (never) where that would overflow.
inline uint64_t sim_later(uint64_t now, uint32_t ticks) {
    return now > UINT64_MAX - ticks ? UINT64_MAX : now + ticks;
}

// The three ways the listed chips are programmed through the serial interface.
enum sim_family {
    // Byte-mode flash; lock bits written as the mode in byte 2 and never read
    // back; device codes unreadable at lock 2.
    SIM_AT90S,
    // As SIM_AT90S, and 0x58 reads the lock bits with one fuse byte (SPIEN
    // bit 5, read only; FSTRT or RCEN bit 0, written by AC BE / AC BF).
    SIM_AT90S_FUSE,
    // Page-mode flash; a lock byte (AC E0 00 byte, read by 58 00) and fuse
    // bytes (read 50 00 / 58 08 / 50 08, written AC A0 / A8 / A4).
    SIM_PAGED,
};

// A fuse: its byte (0 low, 1 high, 2 extended; -1: the part has none) and bit.
struct sim_fuse_bit {
    int8_t byte;
    uint8_t bit;
};
constexpr sim_fuse_bit SIM_NO_FUSE = {-1, 0};

// One chip the board can carry, as the board knows it: the facts of its row
// of the part table, and what the board adds (the factory fuses and
// calibration bytes, and the classic parts' ticks). Times are in ticks, 1
// tick = 1 us of the data sheet's; the classic parts keep the board's own
// figures of before (their serial programming times are not at hand).
struct sim_part {
    const part_desc* row; // the part table's row
    const char* name;
    uint8_t codes[3];
    int flash_words;
    int eeprom_bytes;
    sim_family family = SIM_AT90S;
    int page_words = 0; // 0: byte-mode flash
    uint32_t flash_ticks = 4000, eeprom_ticks = 8000, erase_ticks = 9000, fuse_ticks = 4000;
    bool polls = false;             // answers Poll RDY/BSY (F0 00 00 00)
    uint8_t flash_busy_read = 0x7F; // what a flash cell reads while it is being written
    uint8_t lock_mask = 0x03;       // SIM_PAGED: the bits the lock byte has
    int fuse_bytes = 0;             // 0 to 3
    uint8_t fuse_factory[SIM_FUSE_BYTES] = {0xFF, 0xFF, 0xFF};
    uint8_t fuse_mask[SIM_FUSE_BYTES] = {0xFF, 0xFF, 0xFF}; // bits a byte has; the others read 1
    sim_fuse_bit spien = SIM_NO_FUSE, rstdisbl = SIM_NO_FUSE, dwen = SIM_NO_FUSE,
                 eesave = SIM_NO_FUSE;
    int calibration_bytes = 0; // Read Calibration Byte (38 00 b 00) answers b below it
    uint8_t calibration_factory[PART_CALIBRATION_BYTES_MAX] = {};
};

// What the board adds to a page-mode row of the part table: the fuse bytes
// of a chip as it leaves the factory.
struct sim_factory_fuses {
    const char* name; // the row's name
    uint8_t fuses[SIM_FUSE_BYTES];
};
extern const sim_factory_fuses sim_factory_table[];
extern const int sim_factory_count;

// ---- chip_parts.cpp: the parts
const sim_part* sim_default_part(); // at90s8515, the board's chip before parts were listed
const sim_part* sim_part_named(const char* name, size_t length); // any case; nullptr: none
bool sim_part_has_boot_lock(const sim_part* part);

// A file the board file names, and the line that named it (for the message
// when it cannot be opened); an empty name: none.
struct beside_file {
    std::string name;
    uint64_t line;
};

// Everything a board file describes.
struct sim_board_state {
    const sim_part* part;
    int cable;                // SIM_CABLE_NONE, or the LPT index 0..2 the cable is plugged into
    const cable_desc* wiring; // how the cable ties the chip's lines to the port's registers
    bool chip_present;
    sim_miso_mode miso;
    int out_of_step; // 0..7
    uint32_t reset_ticks, flash_ticks, eeprom_ticks, erase_ticks, fuse_ticks;
    uint32_t sck_min_ticks;   // shorter SCK levels go unseen by the chip
    bool sck_min_ticks_given; // by the file: written back; else it follows the chip's clock
    uint8_t signature[3];
    int lock;                      // 0..2: LB1 (1), LB1 and LB2 (2)
    uint8_t boot_lock;             // the lock byte's boot lock bits (2 to 5), the others 1
    uint8_t fuses[SIM_FUSE_BYTES]; // as the chip reads them; the part's bytes only
    uint8_t calibration[PART_CALIBRATION_BYTES_MAX]; // the part's bytes only
    bool bad_flash[SIM_FLASH_WORDS];
    bool bad_eeprom[SIM_EEPROM_BYTES];
    std::string trace;   // trace file as written in the board file; empty: none
    uint64_t trace_line; // line of the trace setting, for the error if it cannot be opened
    uint64_t clock;      // ticks so far; every port access is one
    // The chip running its program when RESET is released at the end of a run
    // (chip_run.h): for run_ms simulated milliseconds (0: it does not run) at
    // clock_khz (0: the clock its fuses select), its port pins as a waveform
    // in vcd, what it sends on UART0 appended to uart, uart_in fed to UART0.
    uint32_t run_ms;
    uint32_t clock_khz;
    beside_file vcd, uart, uart_in;
    uint16_t flash[SIM_FLASH_WORDS];
    uint8_t eeprom[SIM_EEPROM_BYTES];
};

// ---- chip.cpp: the chip's serial interface, which a power cycle forgets
constexpr uint64_t SIM_NEVER = UINT64_MAX;
struct serial_interface {
    uint8_t latch = 0;                // the lines as last driven (RESET_BIT, SCK_BIT, MOSI_BIT)
    uint8_t sck_seen = 0;             // SCK as the chip takes it (SCK_BIT or 0)
    uint64_t sck_since = SIM_NEVER;   // tick SCK last changed on the line; never since power-up
    uint64_t listen_from = SIM_NEVER; // first tick the interface listens (never: it does not)
    uint8_t shift = 0;                // the serial shift register
    uint8_t mosi = 0;                 // MOSI as latched at the last rising SCK edge
    int bit_count = 0;                // bits into the current byte
    bool programming = false;         // Programming Enable has taken since RESET went low
    uint64_t reset_rises = 0;         // times RESET was released since power-up
    int previous_byte = -1;           // last byte before programming mode; -1: none
    int byte_index = 0;               // instruction byte being received
    uint8_t instruction[4] = {};      // bytes of the instruction being received
    // The line: MISO = bit 7 of ((shift | miso_or) & miso_and).
    uint8_t miso_or = 0x80, miso_and = 0xFF;
};

// ---- chip_instructions.cpp: the work under way, which a power cycle forgets
enum busy_kind { BUSY_NONE, BUSY_FLASH, BUSY_PAGE, BUSY_EEPROM, BUSY_FUSE, BUSY_ERASE };

using page_buffer = std::array<uint16_t, SIM_PAGE_WORDS_MAX>;

constexpr page_buffer erased_page() {
    page_buffer page{};
    page.fill(0xFFFF);
    return page;
}

struct work_under_way {
    // The write or erase in progress, if now < busy_until.
    busy_kind busy = BUSY_NONE;
    uint64_t busy_until = 0;
    uint32_t busy_address = 0; // the flash word (byte mode), the page's first word, the EEPROM byte
    bool busy_high = false;
    // The erase takes effect only once it has run its time: RESET released or
    // the power gone before then leaves every cell as it was.
    bool erase_due = false;
    page_buffer page = erased_page(); // Load Program Memory Page fills it
    // Of each word of the buffer since the last page write: its low byte
    // was loaded, and it was left undefined by a high byte loaded first.
    std::array<bool, SIM_PAGE_WORDS_MAX> low_loaded{}, undefined{};
    uint64_t page_writes = 0;
    uint64_t lone_highs = 0; // high bytes loaded without their low byte
    // The cells the write under way replaces, put back when an instruction
    // spoils it: the page's words, the EEPROM byte, the fuses and lock.
    page_buffer old_page{};
    uint8_t old_eeprom = 0xFF;
    uint8_t old_fuses[SIM_FUSE_BYTES] = {};
    int old_lock = 0;
    uint8_t old_boot_lock = 0xFF;
    bool spoiled = false; // the write under way has been spoiled
    uint64_t spoiled_writes = 0;
    // Load Extended Address Byte: the flash word address bits above 16.
    uint8_t extended = 0;
};

// ---- board_ports.cpp: the three ports' registers and the cable's wiring,
// worked out into tables at power-up
constexpr uint32_t SIM_NO_ADDRESS = 0x10000; // matches no 16-bit address
struct board_ports {
    uint32_t cable_data = SIM_NO_ADDRESS;
    uint32_t cable_status = SIM_NO_ADDRESS;
    uint8_t sense = 0;               // status sense bit as the cable's loop bit leaves it
    uint8_t control[LPT_COUNT] = {}; // what each control register last had written
    uint8_t cable_latch = 0;         // the cable port's data register as last written
    // The chip's lines each data and control register value gives (and
    // whether it disables a buffer of the cable).
    uint8_t data_lines[256] = {}, control_lines[256] = {};
    bool control_has_lines = false; // a control write can change the chip's lines
    bool lines_off = false;         // a buffer of the cable is disabled
    uint8_t status_rest = 0, miso_high = 0, miso_low = 0;
};

// ---- trace.cpp: the record of every port access, through a fixed buffer
constexpr size_t SIM_TRACE_BUFFER_SIZE = 1 << 16;
struct trace_writer {
    int fd = -1;
    std::string name;
    char buffer[SIM_TRACE_BUFFER_SIZE];
    size_t used = 0;
    int write_errno = 0; // first write failure; later output is dropped
    // A signal cut a write that waited (a FIFO whose reader stalls): the run is
    // ending on it, so the rest of the trace is dropped, with no error.
    bool interrupted = false;
    // The run being counted: direction, address and value packed into one key.
    uint32_t run_key = 0;
    uint64_t run_count = 0; // 0: no run yet
};

// ---- run_files.cpp: the files of a chip run (vcd, uart, uart-in)
constexpr size_t SIM_RUN_FILE_BUFFER_SIZE = 1 << 12;
// One open file: its descriptor, its path, the first failure on it.
struct run_file {
    int fd = -1;
    std::string path;
    int failure = 0; // errno of the first failed read or write
};
struct run_file_set {
    run_file vcd, uart, uart_in;
    uint8_t out[SIM_RUN_FILE_BUFFER_SIZE]; // bytes sent on UART0, not yet written
    size_t out_used = 0;
    uint8_t in[SIM_RUN_FILE_BUFFER_SIZE]; // uart-in, read ahead
    size_t in_pos = 0, in_len = 0;
    bool in_ended = false;
};

// ---- board_file.cpp: the board file held for a run
struct board_hold {
    int fd = -1;               // the locked file; -1: none held
    bool made_by_open = false; // the file did not exist before the open
    // The save found, just before its rename, that the board's path no
    // longer names the file the run locked and read.
    bool replaced = false;
};

// A board: the state its file describes, and what runs on it while it is
// open: the chip's serial interface and its work under way, the ports, the
// trace, the files of the chip's run, the file held. Each board is a world
// of its own; nothing of it is shared with another.
struct sim_board : sim_board_state {
    std::string
        path; // the board file, as it was named (messages; the files it names lie beside it)
    board_hold file;
    serial_interface chip;
    work_under_way work;
    board_ports ports;
    trace_writer tracer;
    run_file_set run_files;
    bool open = false;       // powered up for a run, its port in use
    bool saves_file = false; // close() writes the board back to its file
    bool tracing = false;
    bool run_failed = false; // the run that opened it ended on an error
    uint64_t clock_at_open = 0;
    uint64_t repeat_extra = 0;                        // ticks of delay runs beyond one access each
    uint64_t rises_at_power_up = 0;                   // RESET releases of the power-up itself
    const volatile std::sig_atomic_t* stop = nullptr; // ends the chip's run when nonzero
};

// The messages of a board fit a line of this room, the path cut in its
// middle where the whole does not fit (path_message); those of the end of a
// run (the trace, the chip's run and its files) a line of the smaller one.
constexpr size_t SIM_MESSAGE_SIZE = 1024;
constexpr size_t SIM_END_MESSAGE_SIZE = 512;

// ---- chip_clock.cpp: the chip's clock
// In kHz: the board's clock-khz, else the frequency the fuses select from the
// chip's own oscillators, else 1000.
uint32_t chip_clock_khz(const sim_board_state& board);

// ---- board_settings.cpp: the settings of the board file
struct board_token {
    const char* text;
    size_t length;
};
// The first line that gave an address at or beyond 2^bits, for each width a
// part's memory can have: the part, known only at the end, picks the width.
struct address_beyond {
    uint64_t line; // 0: none
    unsigned address;
};
constexpr int SIM_ADDRESS_WIDTHS = 18; // up to 2^17 = SIM_FLASH_WORDS
constexpr size_t SIM_LONGEST_LINE = 4096;
// One load of a board file's text into a board: where its fault goes, and
// what the settings have seen that only the part can judge.
struct board_load {
    board_load(sim_board_state& target, const std::string& file, std::string* fault)
        : board(target), path(file), err(fault) {}
    sim_board_state& board;
    std::string path; // the file, as messages name it
    std::string* err;
    address_beyond flash_beyond[SIM_ADDRESS_WIDTHS] = {}, eeprom_beyond[SIM_ADDRESS_WIDTHS] = {};
    int fuse[SIM_FUSE_BYTES] = {-1, -1, -1}; // a byte the fuses setting gave, or -1
    int calibration_count = 0;               // bytes the calibration setting gave
    uint8_t calibration[PART_CALIBRATION_BYTES_MAX] = {};
    std::vector<uint64_t> given_at; // the line each setting was last given at (0: not given)
    // The text is taken in lines gathered across chunks of any size.
    char line_text[SIM_LONGEST_LINE];
    size_t line_length = 0;
    uint64_t line_number = 1;
};
void settings_begin(board_load& load); // every setting at its default
// Applies one line's setting; false when it is faulty (reported through board_fault).
bool settings_apply(board_load& load, uint64_t line, const board_token* t, int n);
// After the last line: what only the part can decide (its defaults, the
// records and settings it has no room for); false when something is faulty.
// When no line gave a setting, the board is one of fresh_part (nullptr: the
// default part).
bool settings_end(board_load& load, const sim_part* fresh_part = nullptr);
std::string board_file_text(const sim_board_state& board); // board as the file holds it

// ---- beside.cpp: the files a board file names, in the board file's folder
bool beside_name_ok(const std::string& file); // relative, no ".." in it
std::string beside_path(const std::string& board_path, const std::string& file);
// Opens file beside the board's file with the flags of open(2), from the
// board's folder and following links as the link rule allows; without
// O_NONBLOCK in flags, a FIFO is opened without waiting but then waited for
// as usual. -1 with "PATH line N: WHAT" (KIND naming the file in WHAT) on
// failure, and when file is the board file itself.
int beside_open(const sim_board& board, const beside_file& file, const char* kind, int flags,
                std::string* err);

// ---- board_file.cpp: the board file, its lock and its atomic save
// A fault of the board being loaded, as its message: "PATH line N: WHAT", or
// "PATH: WHAT" for the file as a whole (line 0). Returns false.
bool board_fault(board_load& load, uint64_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The fault of a board whose chip is to run but has no simulator core:
// "PATH: line N: the chip PART cannot run here (no simulator core)". Returns false.
bool board_fault_no_core(board_load& load, uint64_t line, const char* part_name);
// Takes the lock on path and loads it into board (a missing or empty file is a
// fresh board, of fresh_part where that is not nullptr). False with the
// message on failure; the lock is then released and the file left as it was.
bool board_file_load(sim_board& board, const char* path, const sim_part* fresh_part,
                     std::string* err);
// Loads board from text as if it were the file at path (named in messages),
// without touching that file or its lock.
bool board_text_load(sim_board_state& board, const std::string& path, const char* text, size_t size,
                     std::string* err);
// Writes board back to the path it was loaded from, keeping the lock (it moves
// to the new file); false with the message on failure.
bool board_file_save(sim_board& board, std::string* err);
void board_file_release(sim_board& board); // drops the lock
// True when the open made the file: it did not exist before. Such a file is
// removed, not saved, by a run that never reached the port (one that ended
// on an error of its command line), which board_file_remove does.
bool board_file_made_by_open(const sim_board& board);
void board_file_remove(sim_board& board);
bool board_file_is(const sim_board& board, const char* path); // path names its held file
// "HEAD PATH TAIL" in a line of size (with its end), the middle of PATH left
// out where the whole does not fit, so that the reason in TAIL is never cut.
std::string path_message(const std::string& head, const std::string& path, const std::string& tail,
                         size_t size = SIM_MESSAGE_SIZE);

// ---- chip.cpp: the chip's serial interface behind the cable's lines
void chip_power_up(sim_board& board, uint64_t now);
// The end of the run: the power goes, and work under way with it.
void chip_power_down(sim_board& board, uint64_t now);
// The chip's RESET, SCK and MOSI lines, in the bits of the data register that
// drives them on the parisp cable (RESET_BIT, SCK_BIT, MOSI_BIT).
void chip_data_write(sim_board& board, uint8_t lines, uint64_t now);
uint8_t chip_miso(const sim_board& board); // MISO_BIT when the line is high, else 0
void chip_miso_setting_changed(sim_board& board);
int chip_in_programming_mode(const sim_board& board);
bool chip_reset_released(const sim_board& board);  // RESET high on the line
uint64_t chip_reset_rises(const sim_board& board); // times RESET was released since power-up

// ---- chip_instructions.cpp: what the instructions do to the chip's cells
void cells_power_up(sim_board& board);
// Work that has completed by now takes effect (called before the chip acts,
// and before the board is looked at).
void cells_settle(sim_board& board, uint64_t now);
// RESET released, or the power gone: an erase not yet complete is lost.
void cells_reset(sim_board& board, uint64_t now);
// The byte a read instruction puts in the shift register after its third
// byte, or -1 if it is not a read or is ignored.
int cells_read(sim_board& board, const uint8_t* instruction, uint64_t now);
void cells_execute(sim_board& board, const uint8_t* instruction, uint64_t now); // the fourth byte
bool cells_serial_enabled(const sim_board& board); // the fuses let the serial interface answer
// The page-mode parts' lock byte, as Read Lock Bits gives it.
uint8_t cells_lock_byte(const sim_board_state& board);

// ---- trace.cpp: the record of every port access
constexpr uint32_t TRACE_WRITE = 0;
constexpr uint32_t TRACE_READ = 1;
void trace_start(trace_writer& trace, int fd, const std::string& file); // fd open for appending
// Opens board.trace, a name in the board's folder; false with "PATH line N:
// WHAT" on failure (board_ports.cpp).
bool trace_open_beside(sim_board& board, std::string* err);
void trace_access(trace_writer& trace, uint32_t direction, uint16_t address, uint8_t value,
                  uint64_t count);
// A line "# TEXT" of what the board saw go wrong, when a trace is open.
void trace_note(trace_writer& trace, const char* text);
bool trace_close(trace_writer& trace, std::string* err); // flushes; false with the message
void trace_discard(trace_writer& trace);
