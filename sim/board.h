// Inside the simulated board: the state the board file holds, and what each
// part of the simulation (file, chip, ports, trace) offers the others.
#pragma once

#include "sim_board.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int SIM_FLASH_WORDS = 4096;
constexpr int SIM_EEPROM_BYTES = 512;
constexpr int SIM_CABLE_NONE = -1;
constexpr uint32_t SIM_TICKS_MAX = 0x7FFFFFFF;

// How the cable ties the chip's lines to the port's registers.
enum sim_wiring { SIM_WIRING_PARISP = 0, SIM_WIRING_DAPA = 1 };

// Everything a board file describes; the one instance is the board of this run.
struct sim_board_state {
    int cable; // SIM_CABLE_NONE, or the LPT index 0..2 the cable is plugged into
    sim_wiring wiring;
    bool chip_present;
    sim_miso_mode miso;
    int out_of_step; // 0..7
    uint32_t reset_ticks, flash_ticks, eeprom_ticks, erase_ticks;
    uint32_t sck_min_ticks; // shorter SCK levels go unseen by the chip
    uint8_t signature[3];
    int lock; // 0..2
    bool bad_flash[SIM_FLASH_WORDS];
    bool bad_eeprom[SIM_EEPROM_BYTES];
    std::string trace;   // trace file as written in the board file; empty: none
    uint64_t trace_line; // line of the trace setting, for the error if it cannot be opened
    uint64_t clock;      // ticks so far; every port access is one
    uint16_t flash[SIM_FLASH_WORDS];
    uint8_t eeprom[SIM_EEPROM_BYTES];
};
extern sim_board_state board;

// ---- board_file.cpp: the board file, its lock and its atomic save
// Takes the lock on path and loads it into board (a missing or empty file is a
// fresh board). 0 with the message on failure; the lock is then released and
// the file left as it was.
int board_file_load(const char* path, char* error, size_t error_size);
// Loads board from text as if it were the file at path (named in messages),
// without touching that file or its lock.
int board_text_load(const char* path, const char* text, size_t size, char* error,
                    size_t error_size);
std::string board_file_text(); // board as the file holds it
// Writes board back to the path it was loaded from, keeping the lock (it moves
// to the new file); 0 with the message on failure.
int board_file_save(char* error, size_t error_size);
void board_file_release();           // drops the lock
int board_file_is(const char* path); // 1 when path names the open board file
// "HEAD PATH TAIL" in out, the middle of PATH left out where the whole does
// not fit, so that the reason in TAIL is never cut.
void path_message(char* out, size_t size, const std::string& head, const std::string& path,
                  const std::string& tail);

// ---- chip.cpp: the chip behind the cable's data and status lines
void chip_power_up(uint64_t now);
// The chip's RESET, SCK and MOSI lines, in the bits of the data register that
// drives them on the parisp cable (RESET_BIT, SCK_BIT, MOSI_BIT).
void chip_data_write(uint8_t lines, uint64_t now);
uint8_t chip_miso(); // MISO_BIT when the line is high, else 0
void chip_miso_setting_changed();
int chip_in_programming_mode();

// ---- trace.cpp: the record of every port access
constexpr uint32_t TRACE_WRITE = 0;
constexpr uint32_t TRACE_READ = 1;
int trace_open(const char* file); // 0 with errno set on failure
// Opens board.trace, a name in board_path's folder; 0 with "PATH line N: WHAT"
// on failure (board_ports.cpp).
int trace_open_beside(const char* board_path, char* error, size_t error_size);
void trace_access(uint32_t direction, uint16_t address, uint8_t value, uint64_t count);
int trace_close(char* error, size_t error_size); // flushes; 0 with the message on failure
void trace_discard();
