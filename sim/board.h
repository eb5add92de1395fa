// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the simulated board: the state the board file holds, and what each
// part of the simulation (file, chip, ports, trace) offers the others.
#pragma once

#include "files.h"
#include "part.h"
#include "sim_board.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

// Everything a board file describes; the one instance is the board of this run.
struct sim_board_state {
    const sim_part* part;
    int cable;                // SIM_CABLE_NONE, or the LPT index 0..2 the cable is plugged into
    const cable_desc* wiring; // how the cable ties the chip's lines to the port's registers
    bool chip_present;
    sim_miso_mode miso;
    int out_of_step; // 0..7
    uint32_t reset_ticks, flash_ticks, eeprom_ticks, erase_ticks, fuse_ticks;
    uint32_t sck_min_ticks; // shorter SCK levels go unseen by the chip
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
extern sim_board_state board;

// ---- chip_clock.cpp: the chip's clock
// In kHz: the board's clock-khz, else the frequency the fuses select from the
// chip's own oscillators, else 1000.
uint32_t chip_clock_khz();

// ---- board_settings.cpp: the settings of the board file
struct board_token {
    const char* text;
    size_t length;
};
void settings_begin(); // every setting at its default
// Applies one line's setting; 0 when it is faulty (reported through board_fault).
int settings_apply(uint64_t line, const board_token* t, int n);
// After the last line: what only the part can decide (its defaults, the
// records and settings it has no room for); 0 when something is faulty.
// When no line gave a setting, the board is one of fresh_part (nullptr: the
// default part).
int settings_end(const sim_part* fresh_part = nullptr);
std::string board_file_text(); // board as the file holds it

// ---- beside.cpp: the files a board file names, in the board file's folder
bool beside_name_ok(const std::string& file); // relative, no ".." in it
std::string beside_path(const char* board_path, const std::string& file);
// Opens file beside the board file at board_path with the flags of open(2),
// from the board's folder and following links as the link rule allows;
// without O_NONBLOCK in flags, a FIFO is opened without waiting but then
// waited for as usual. -1 with "PATH line N: WHAT" (KIND naming the file in
// WHAT) on failure, and when file is the board file itself.
int beside_open(const char* board_path, const beside_file& file, const char* kind, int flags,
                char* error, size_t error_size);

// ---- board_file.cpp: the board file, its lock and its atomic save
// A fault of the board being loaded, as its message: "PATH line N: WHAT", or
// "PATH: WHAT" for the file as a whole (line 0). Returns 0.
int board_fault(uint64_t line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The fault of a board whose chip is to run but has no simulator core:
// "PATH: line N: the chip PART cannot run here (no simulator core)". Returns 0.
int board_fault_no_core(uint64_t line, const char* part_name);
// Takes the lock on path and loads it into board (a missing or empty file is a
// fresh board, of fresh_part where that is not nullptr). 0 with the message on
// failure; the lock is then released and the file left as it was.
int board_file_load(const char* path, char* error, size_t error_size,
                    const sim_part* fresh_part = nullptr);
// Loads board from text as if it were the file at path (named in messages),
// without touching that file or its lock.
int board_text_load(const char* path, const char* text, size_t size, char* error,
                    size_t error_size);
// Writes board back to the path it was loaded from, keeping the lock (it moves
// to the new file); 0 with the message on failure.
int board_file_save(char* error, size_t error_size);
void board_file_release();           // drops the lock
// 1 when the open made the file: it did not exist before. Such a file is
// removed, not saved, by a run that never reached the port (one that ended
// on an error of its command line), which board_file_remove does.
int board_file_made_by_open();
void board_file_remove();
int board_file_is(const char* path); // 1 when path names the open board file
// "HEAD PATH TAIL" in out, the middle of PATH left out where the whole does
// not fit, so that the reason in TAIL is never cut.
void path_message(char* out, size_t size, const std::string& head, const std::string& path,
                  const std::string& tail);

// ---- chip.cpp: the chip's serial interface behind the cable's lines
void chip_power_up(uint64_t now);
// The end of the run: the power goes, and work under way with it.
void chip_power_down(uint64_t now);
// The chip's RESET, SCK and MOSI lines, in the bits of the data register that
// drives them on the parisp cable (RESET_BIT, SCK_BIT, MOSI_BIT).
void chip_data_write(uint8_t lines, uint64_t now);
uint8_t chip_miso(); // MISO_BIT when the line is high, else 0
void chip_miso_setting_changed();
int chip_in_programming_mode();
bool chip_reset_released();  // RESET high on the line
uint64_t chip_reset_rises(); // times RESET was released since power-up

// ---- chip_instructions.cpp: what the instructions do to the chip's cells
void cells_power_up();
// Work that has completed by now takes effect (called before the chip acts,
// and before the board is looked at).
void cells_settle(uint64_t now);
// RESET released, or the power gone: an erase not yet complete is lost.
void cells_reset(uint64_t now);
// The byte a read instruction puts in the shift register after its third
// byte, or -1 if it is not a read or is ignored.
int cells_read(const uint8_t* instruction, uint64_t now);
void cells_execute(const uint8_t* instruction, uint64_t now); // after the fourth byte
bool cells_serial_enabled();      // the fuses let the serial interface answer
uint64_t cells_page_writes();     // Write Program Memory Page instructions taken since power-up
uint64_t cells_lone_high_bytes(); // high bytes loaded without their low byte since power-up
uint64_t cells_spoiled_writes();  // writes spoiled by an instruction since power-up
uint8_t cells_lock_byte();        // the page-mode parts' lock byte, as Read Lock Bits gives it

// ---- trace.cpp: the record of every port access
constexpr uint32_t TRACE_WRITE = 0;
constexpr uint32_t TRACE_READ = 1;
void trace_start(int fd, const std::string& file); // fd open for appending, file its path
// Opens board.trace, a name in board_path's folder; 0 with "PATH line N: WHAT"
// on failure (board_ports.cpp).
int trace_open_beside(const char* board_path, char* error, size_t error_size);
void trace_access(uint32_t direction, uint16_t address, uint8_t value, uint64_t count);
// A line "# TEXT" of what the board saw go wrong, when a trace is open.
void trace_note(const char* text);
int trace_close(char* error, size_t error_size); // flushes; 0 with the message on failure
void trace_discard();
