// SPDX-License-Identifier: GPL-3.0-or-later
// One programming session: all that a run knows of its port, cable, chip,
// the chip's replies and the memory image, in one value that the link,
// memory and fuse routines take by reference; and those routines. Several
// chips on one port would be several sessions. The routines report through
// the session's message channel and return a status; none ends the process.
#pragma once

#include "cable.h"
#include "files.h"
#include "host_ports.h"
#include "image.h"
#include "message_channel.h"
#include "part.h"
#include "ports.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The console's channel, the driver's (console.cpp): standard output and
// standard error of the process.
extern const message_channel console_channel;

// How the part in use was chosen: by default, by -part NAME, or by the
// device codes the chip shows (-part auto).
enum part_choice { CHOSEN_BY_DEFAULT, CHOSEN_BY_NAME, CHOSEN_BY_CODES };

struct isp_session {
    const char* program = "parisp"; // the program's name, as messages begin with it
    // The port: its access table and the object behind it (the run's host
    // ports or its board; none until the run gives one), the base of the port
    // with the cable (0: none selected yet), and what each line of the cable
    // takes.
    port_handle io = absent_port;
    uint16_t port_base = 0;
    cable_drive drive = cable_drive_of(parisp_cable);
    int16_t sck_hold_reads = 0;             // status reads each SCK level is held (-sck)
    bool sck_hold_given = false;            // -sck given: that hold only, no search
    int16_t debug = 0;                      // 1: trace lines on standard output
    uint8_t r1 = 0, r2 = 0, r3 = 0, r4 = 0; // reply bytes of the last instruction
    const part_desc* part = default_part;
    int16_t chip_enabled = 0;    // 1: the chip is in programming mode
    int32_t delay_factor = 2000; // control-register reads per delay unit
    int16_t lpt_index = -1;      // -1: search LPT0..LPT2, else that port
    const cable_desc* cable = default_cable;
    int16_t hold_reset = 1; // 1: leave RESET asserted at the end, 0 release it (-en)
    part_choice chosen = CHOSEN_BY_DEFAULT;
    bool codes_read = false;               // the device codes were read once
    bool codes_read_after_failure = false; // ... to name the part after a failure
    bool lock_read_after_failure = false;  // the lock bits read to explain a failure
    // The 64K-word block of flash the chip holds from Load Extended Address
    // Byte; -1 while it is not known (after a reset or an erase).
    long flash_block = -1;
    bool board_in_use = false;                 // -sim given
    bool real_port_named = false;              // -port given
    std::string board;                         // the board file -sim named
    message_channel channel = console_channel; // where the routines' messages go
    // Set when the run is to end (the driver gives its signal flag); the
    // routines that wait on a file return stopped when they see it.
    stop_flag stop = nullptr;
    // Called when an exchange finds the stop flag set: the driver ends the
    // run there.
    void (*on_stop)() = nullptr;
    // The memories of the part in use, as memory_of gives them.
    mutable memory_desc memories[3] = {};
    mutable const part_desc* memories_of = nullptr;
    mem_buffer image = fresh_image(); // the image the loads, reads and saves share
};

// ------------------------------------------------------------ messages
void say_out(const isp_session& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say_err(const isp_session& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say_flush(const isp_session& s); // standard output shown now (progress dots)
// The session's channel as the file routines take it: the debug lines as -d
// asks.
message_channel file_channel(const isp_session& s);

// ------------------------------------------------------------ the cable
// Takes the cable for the session (its drive worked out from the row).
void use_cable(isp_session& s, const cable_desc* cable);
// The search on LPT lpt (all three when negative): the base of the port
// with the cable, or 0 after saying why none was found.
uint16_t find_program_cable(isp_session& s, int16_t lpt);
// -port: the cable searched on the one port at base, named in messages as
// given; 0 after the messages when it is not there.
uint16_t find_cable_on(isp_session& s, const char* name, uint16_t base);
// -cable list: the table with the pins of each cable.
void list_cables(const isp_session& s);

// The cable's lines driven with the chip held in reset (SCK and MOSI low,
// buffers on), or RESET released for the chip to run (buffers still on).
void drive_reset(isp_session& s, bool asserted);
// The end of the run: RESET left asserted, or released after a long run of
// writes holding it (the chip sees a clean reset), the buffers then off.
void drive_final(isp_session& s);

void port_delay(const isp_session& s, int16_t n);
// A delay unit lasts this long at the default factor (2000 reads of about a
// microsecond each).
constexpr int32_t UNIT_US = 2000;
// Waits us microseconds of the part table: us x delay_factor / UNIT_US
// reads, so that -xNNN scales it like every other wait. On the page-mode
// parts the times are their data sheets' minimums, which a factor below the
// default does not shorten: at least us reads (and, on real ports, at least
// us microseconds).
void port_wait_us(const isp_session& s, uint32_t us);

// -port: the cable searched on the one port the device or base names. 1,
// or 0 after the message.
uint16_t find_cable_on_port(isp_session& s, host_port_set& host, const char* port);
// A start-up step, before the option loop and before any file a user names
// is opened: takes the direct-I/O permission this run may need into host,
// then gives up set-user-ID privileges for good. true, or false with why.
bool port_link_start(host_port_set& host, int argc, char** argv, std::string* err);

// ------------------------------------------------ serial instructions
uint8_t shift_byte(isp_session& s, uint8_t b);
// Sets r1 to r4. On a page-mode part outside debug mode only the reply the
// program uses is read (r3 of Programming Enable, r4 of the others); the
// rest are 0.
void send_instruction(isp_session& s, int cmd, int adr_hi, int adr_lo, int data);
// An instruction whose replies are not used (loads, writes). On a page-mode
// part it is sent without reading them, and r1 to r4 keep their values.
void send_command(isp_session& s, int cmd, int adr_hi, int adr_lo, int data);
// Finds the cable if no port is selected yet, then puts the chip into
// programming mode unless it is: 1, or 0 after the messages (RESET left
// asserted). Without -sck, a page-mode part (or one still to be found by its
// codes) that does not answer is tried again with the SCK hold doubled, from
// 1 up to SCK_HOLD_MAX reads, each try with its reset pulse and a single
// attempt but the last; the hold is then narrowed down to the shortest that
// answers, which stays in the session and is shown. (1024 reads: a chip
// clocked down to 2 kHz.)
constexpr int16_t SCK_HOLD_MAX = 1024;
int enable_programming(isp_session& s);
// 1, or 0 when the chip could not be enabled again (a classic part leaves
// programming mode for its erase).
int erase_chip(isp_session& s);
void write_lock_bits(isp_session& s, int mode);
void show_device_codes(isp_session& s);
// Flash of more than 64K words: the chip takes the word address bits above
// the 16 an instruction carries from Load Extended Address Byte (0x4D 0x00
// ext 0x00) and keeps them until the next. select_flash_block sends it
// before a flash read or page write whose 64K-word block differs from the
// one the chip holds (the first after Programming Enable included); on
// smaller parts it sends nothing.
void select_flash_block(isp_session& s, uint32_t word);
void forget_flash_block(isp_session& s); // the chip was reset: its block is not known
// Until a write of the part in use is over: Poll RDY/BSY where the part
// answers it (at most READY_POLLS times), else a wait of us.
constexpr int READY_POLLS = 10000;
void wait_for_write(isp_session& s, uint32_t us);

// ------------------------------------------------------------ the part
// -part: the part named or "auto" (taken from the device codes once the
// chip answers); the device codes are then checked after Programming Enable.
// 1, or 0 after the message.
int choose_part(isp_session& s, const char* name);
void list_parts(const isp_session& s); // -part list
// The three device code bytes, read from the chip in programming mode.
void read_device_codes(isp_session& s, uint8_t codes[3]);
// After a burn or verify that failed on a chip in programming mode: without
// -part, reads the device codes (once per session) and, when they are those
// of another part, says to name it.
void name_part_after_failure(isp_session& s);
// Once per session, after the chip first took Programming Enable: reads the
// device codes when -part was given, takes the part (auto) or checks it. 0
// after the message on codes of another part.
int check_device_codes(isp_session& s);
// -part auto not yet settled: the limits of the memories are not known.
bool part_pending(const isp_session& s);
bool part_named(const isp_session& s); // -part was given

// ------------------------------------------------------------ fuses
// The fuse bytes and the lock byte of the parts that have them.
const char* fuse_name(int byte); // "low", "high", "extended"
// 1 when the part in use has that fuse byte; else 0 after saying so.
int has_fuse_byte(const isp_session& s, int byte);
uint8_t read_fuse(isp_session& s, int byte);
uint8_t read_lock_byte(isp_session& s);
// "Lock bits: ..  Fuse low: .." for the bytes the part has: 1, or 0 after
// saying that it has none.
int show_fuses(isp_session& s);
// 1 when the device codes the chip gives now are those of the part in use;
// else 0 after saying that no fuse is written to it.
int fuse_write_confirmed(isp_session& s);
// 1 after saying why value must not be written into the byte: it would shut
// this cable out of the chip for good.
int fuse_refused(const isp_session& s, int byte, uint8_t value);
// Writes the byte and reads it back: 1, or 0 after the error message.
int write_fuse(isp_session& s, int byte, uint8_t value);

// ---------------------------------------------------- calibration bytes
// Read Calibration Byte (0x38 0x00 index 0x00) on the chip in programming
// mode: the oscillator's calibration byte index, below
// calibration_bytes(s.part).
uint8_t read_calibration_byte(isp_session& s, int index);

// ------------------------------------------------------------ lock bits
// The lock byte as the page-mode parts have it (lock bit 1 in bit 0, lock
// bit 2 in bit 1; 0 programmed), written to the part in use whatever its
// style; read back where the part lets it be read.
void write_lock_byte(isp_session& s, uint8_t value);
// 1 when the part in use shows its lock bits to a read; else 0 after saying so.
int lock_readable(const isp_session& s);
bool lock_shown(const isp_session& s);      // the same without a word
uint8_t lock_bits_of(const isp_session& s); // the bits its lock byte has, in that layout
uint8_t read_lock_value(isp_session& s);    // in the page-mode parts' layout
// After a verify, burn or fuse write that failed: where the part shows its
// lock bits, reads them (once per session) and says when the chip is locked.
void explain_lock_after_failure(isp_session& s);
