// SPDX-License-Identifier: GPL-3.0-or-later
// parisp: in-circuit programmer for AVR microcontrollers on a PC parallel port.
// The one header shared by every module: program settings, the memory image,
// the memory and byte kinds, the port access table and the routines.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "part_table.h"

struct stat;
struct timespec;

// ---------------------------------------------------------------- settings
extern int16_t debug_mode;     // 1: trace lines on standard output
extern int16_t hold_reset;     // 1: leave RESET asserted at exit
extern const char* prog_name;  // argv[0] without directories
extern int32_t delay_factor;   // control-register reads per delay unit
extern int16_t sck_hold_reads; // status reads each SCK level is held (-sck)
extern int16_t lpt_index;      // -1: search LPT0..LPT2, else that port
extern uint16_t port_base;     // 0: no port selected yet
extern int16_t chip_enabled;   // 1: the chip is in programming mode
extern uint8_t r1, r2, r3, r4; // reply bytes of the last instruction

// ----------------------------------------------------------- memory image
constexpr int IMAGE_SIZE = PART_FLASH_WORDS_MAX; // entries: the words of the largest part
constexpr uint16_t FLASH_TOP = 4095; // the default part's highest program memory word address
constexpr uint16_t EEPROM_TOP = 511; // the default part's highest EEPROM byte address

// A memory image: one entry per address (a flash word, or an EEPROM byte in
// the low 8 bits), which entries the last load gave, and the inclusive range
// that the last load or read covered. The program has one shared image; a
// verify reads its file into an image of its own.
struct mem_buffer {
    uint16_t cells[IMAGE_SIZE];
    uint8_t given[IMAGE_SIZE]; // 1: a record of the last load set this entry
    uint32_t lo, hi;           // RANGE_NONE both: no range
};
// lo and hi of an image that no record reached; messages show it as -1.
constexpr uint32_t RANGE_NONE = 0xFFFFFFFF;
// An address of a range as the messages show it.
inline long range_shown(uint32_t address) {
    return address == RANGE_NONE ? -1 : static_cast<long>(address);
}
extern mem_buffer shared_image;
// The shared image under the names the memory routines have always used.
extern uint16_t (&mem_image)[IMAGE_SIZE];
extern uint32_t& range_lo;
extern uint32_t& range_hi;

// Memory kinds and byte kinds.
constexpr int FLASH_MEM = 100;
constexpr int EEPROM_MEM = 101;
constexpr int FLASH_LOW = 1;
constexpr int FLASH_HIGH = 2;
constexpr int EEPROM_BYTE = 3;

// What the routines need to know of a memory kind on the part in use: its
// name in messages, its highest address, the form of its image file records,
// and the instructions that read and write it.
struct memory_desc {
    int kind;              // FLASH_MEM or EEPROM_MEM
    const char* name;      // "Flash" or "EEPROM"
    const char* file_name; // "Program memory " or "EEPROM " before "file ... written"
    uint32_t top;          // highest address
    uint16_t cell_max;     // largest value a cell holds: 0xFFFF a word, 0xFF a byte
    const char* record;    // the record as written: "%6.6x:%4.4x\n"
    size_t record_length;  // characters of a record without its line end
    int hi_width;          // hex digits of the address field read as its high part
    uint16_t address_mask; // bits of the address above its low byte the memory decodes
    uint8_t read_cmd[2];   // low byte, high byte (EEPROM: one byte)
    uint8_t write_cmd[2];  // on a page-mode part's flash: Load Program Memory Page
};
// Follows current_part; nullptr for a kind that is neither.
const memory_desc* memory_of(int kind);

// ------------------------------------------------------------ the parts
// The part table (part_table.h) is shared with the simulated board.
extern const part_desc* current_part; // the part in use

// -part: the part named, "auto" (taken from the device codes once the chip
// answers) or "list"; the device codes are then checked after Programming
// Enable. Does not return on a bad name or after the list.
void choose_part(const char* name);
// Once per run, after the chip first took Programming Enable: reads the
// device codes when -part was given, takes the part (auto) or checks it.
// Ends the run on codes of another part.
void check_device_codes();
// The three device code bytes, read from the chip in programming mode.
void read_device_codes(uint8_t codes[3]);
// After a burn or verify that failed on a chip in programming mode: without
// -part, reads the device codes (once per run) and, when they are those of
// another part, says to name it.
void name_part_after_failure();
// -part auto not yet settled: the limits of the memories are not known.
bool part_pending();
void reset_part_choice(); // no -part given yet
bool part_named();        // -part was given

// ------------------------------------------------------------ the cable
constexpr int LPT_COUNT = 3;
extern const uint16_t port_table[LPT_COUNT]; // LPT0, LPT1, LPT2 bases
constexpr uint16_t DATA_REG = 0;             // offset of the data register
extern const uint16_t status_offset;         // 1
extern const uint16_t control_offset;        // 2

constexpr uint8_t RESET_BIT = 0x01; // data: 0 = chip held in reset
constexpr uint8_t SCK_BIT = 0x02;   // data: serial clock
constexpr uint8_t MOSI_BIT = 0x04;  // data: serial data to the chip
constexpr uint8_t MISO_BIT = 0x10;  // status: serial data from the chip
constexpr uint8_t SENSE_BIT = 0x20; // status: cable sense input
constexpr uint8_t LOOP_BIT = 0x02;  // control: cable sense output

// The register of the port at base that address reaches (DATA_REG,
// status_offset or control_offset), or -1 when it lies outside that port.
// Every kind of port decodes addresses with this one mapping.
inline int port_register(uint16_t address, uint16_t base) {
    unsigned offset = static_cast<uint16_t>(address - base);
    return offset <= 2 ? static_cast<int>(offset) : -1;
}

// Port access table. One kind serves the whole run (the host's real ports,
// the simulated board, or ports that are all absent); nothing above it knows
// which. The optional members may be NULL: call them through the port_
// functions below.
struct port_ops {
    // Optional. Makes the port at base ready for the cable search: 1, or 0
    // with why it cannot be used in error ("" where simply no port is). An
    // address of a port that is not claimed reads 0xFF and takes no write,
    // as an absent port does.
    int (*claim)(uint16_t base, char* error, size_t error_size);
    // Optional. Gives up the port at base at once.
    void (*release)(uint16_t base);
    void (*out)(uint16_t address, uint8_t value);
    uint8_t (*in)(uint16_t address);
    // Reads the register count times and drops the values (the delay loop).
    // On real ports it also lasts at least count microseconds.
    void (*in_repeat)(uint16_t address, int32_t count);
    // Optional. Ends the port session at process end, every port released:
    // 1, or 0 with the first error of the session in error.
    int (*close)(char* error, size_t error_size);
    // 1 when path names a file the port session keeps and writes back at its
    // end (the simulated board), which no save may overwrite.
    int (*holds_file)(const char* path) = nullptr;
};
extern const port_ops absent_ports; // every port absent: reads 0xFF
extern const port_ops host_ports;   // the real ports: kernel devices or direct I/O
extern const port_ops* port_io;     // the kind in use

inline void port_out(uint16_t address, uint8_t value) { port_io->out(address, value); }
inline uint8_t port_in(uint16_t address) { return port_io->in(address); }
inline void data_out(uint8_t value) { port_io->out(port_base + DATA_REG, value); }
int port_claim(uint16_t base, char* error, size_t error_size);
void port_release(uint16_t base);
int port_close(char* error, size_t error_size);

uint16_t find_program_cable(int16_t lpt);
// -port: the cable searched on the one port at base, named in messages as
// given; does not return when it is not there.
uint16_t find_cable_on(const char* name, uint16_t base);
void port_delay(int16_t n);
// A delay unit lasts this long at the default factor (2000 reads of about a
// microsecond each).
constexpr int32_t UNIT_US = 2000;
// Waits us microseconds of the data sheets: us x delay_factor / UNIT_US
// reads, so that -xNNN scales it like every other wait.
void port_wait_us(uint32_t us);

// Which ports the run uses. port_link_start is a start-up step, before the
// option loop and before any file a user names is opened: it takes the
// direct-I/O permission this run may need, then gives up set-user-ID
// privileges for good. The others carry out -sim and -port.
void port_link_start(int argc, char** argv);
// -sim: the board kept in path; one that has no file yet is created for the
// part fresh_part names (nullptr, or no part's name: the default part).
void use_simulated_board(const char* path, const char* fresh_part = nullptr);
uint16_t find_cable_on_port(const char* port);
void reset_port_choice(); // neither -sim nor -port given yet

// ------------------------------------------------- inside the real ports
// The kernel's parallel-port devices (ppdev).
enum ppdev_failure { PPDEV_UNUSABLE, PPDEV_NO_PERMISSION, PPDEV_MISSING, PPDEV_BUSY };
int ppdev_known_ports();            // how many ports the kernel lists
int ppdev_number_of(uint16_t base); // the kernel's number of the port at base, or -1
const char* ppdev_device(int number);
// The port behind a device path: 1 with its base, or 0 with why not.
int ppdev_name_device(const char* path, uint16_t* base, char* error, size_t error_size);
// The port's device opened and claimed exclusively: its descriptor, or -1
// with why and the kind of failure.
int ppdev_open(int number, ppdev_failure* failure, char* error, size_t error_size);
// Released and closed: 1, or 0 with why.
int ppdev_close(int number, int fd, char* error, size_t error_size);
void ppdev_no_port_reason(char* error,
                          size_t error_size); // "no parallel port known to the kernel..."
void ppdev_forget();

// Direct I/O: in and out instructions, on x86 and where the process may.
void direct_io_acquire(const uint16_t* bases, int count);
int direct_io_permitted(uint16_t base);
const char* direct_io_refusal(); // why direct I/O is not there, as a clause
void direct_io_forget();

// A base the user named with -port: direct I/O may serve it even where the
// kernel lists other ports than this one.
void host_ports_named(uint16_t base);

// Gives up set-user-ID, set-group-ID and file-capability privileges for
// good: 1, or 0 with why.
int drop_privileges(char* error, size_t error_size);

// The operating system calls of the real ports, the privilege drop and the
// clock. Tests put a fake kernel in place of real_os and so never run a port
// instruction.
struct os_calls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    long (*read)(int fd, void* buf, size_t size);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*stat)(const char* path, struct stat* st);
    int (*group_name)(unsigned gid, char* name, size_t size); // 1 when the group is known
    int (*ioperm)(unsigned long from, unsigned long count, int on);
    uint8_t (*inb)(uint16_t port);
    void (*outb)(uint8_t value, uint16_t port);
    int (*getresuid)(unsigned* real, unsigned* effective, unsigned* saved);
    int (*getresgid)(unsigned* real, unsigned* effective, unsigned* saved);
    int (*setresuid)(unsigned real, unsigned effective, unsigned saved);
    int (*setresgid)(unsigned real, unsigned effective, unsigned saved);
    int (*setgroups)(size_t count, const unsigned* groups);
    int (*getgroups)(int size, unsigned* groups);
    uint64_t (*capabilities)(); // the permitted set; all ones when it cannot be read
    int (*clear_capabilities)();
    int (*clock_gettime)(int clock, struct timespec* now);
    int (*nanosleep)(const struct timespec* span, struct timespec* left);
};
extern const os_calls real_os;
extern const os_calls* os; // real_os unless a test replaced it

// ------------------------------------------------ serial instructions
uint8_t shift_byte(uint8_t b);
void send_instruction(int cmd, int adr_hi, int adr_lo, int data);
// An instruction whose replies are not used (loads, writes). On a page-mode
// part it is sent without reading them, and r1 to r4 keep their values.
void send_command(int cmd, int adr_hi, int adr_lo, int data);
int enable_programming();
void erase_chip();
void write_lock_bits(int mode);
void show_device_codes();
// Flash of more than 64K words: the chip takes the word address bits above
// the 16 an instruction carries from Load Extended Address Byte (0x4D 0x00
// ext 0x00) and keeps them until the next. select_flash_block sends it
// before a flash read or page write whose 64K-word block differs from the
// one the chip holds (the first after Programming Enable included); on
// smaller parts it sends nothing.
void select_flash_block(uint32_t word);
void forget_flash_block(); // the chip was reset: its block is not known
// Until a write of the part in use is over: Poll RDY/BSY where the part
// answers it (at most READY_POLLS times), else a wait of us.
constexpr int READY_POLLS = 10000;
void wait_for_write(uint32_t us);

// The fuse bytes and the lock byte of the parts that have them.
const char* fuse_name(int byte); // "low", "high", "extended"
// 1 when the part in use has that fuse byte; else 0 after saying so.
int has_fuse_byte(int byte);
uint8_t read_fuse(int byte);
uint8_t read_lock_byte();
// "Lock bits: ..  Fuse low: .." for the bytes the part has: 1, or 0 after
// saying that it has none.
int show_fuses();
// 1 when the device codes the chip gives now are those of the part in use;
// else 0 after saying that no fuse is written to it.
int fuse_write_confirmed();
// 1 after saying why value must not be written into the byte: it would shut
// this cable out of the chip for good.
int fuse_refused(int byte, uint8_t value);
// Writes the byte and reads it back: 1, or 0 after the error message.
int write_fuse(int byte, uint8_t value);

// --------------------------------------------------------- device memories
int prog_mem_byte(int kind, int adr_hi, int adr_lo, int data);
// The write-verification failure of one byte of a byte kind.
void report_write_failure(int kind, unsigned address, int read, int wanted);
// A page of a page-mode part's flash: the words to write, and of each which
// halves (1 low byte, 2 high byte, 0 none).
constexpr int PAGE_WORDS_MAX = PART_PAGE_WORDS_MAX;
struct page_load {
    uint32_t first; // word address of the page's first word
    uint16_t words[PAGE_WORDS_MAX];
    uint8_t halves[PAGE_WORDS_MAX];
};
// The first byte that did not read back as written.
struct write_failure {
    int kind; // FLASH_LOW or FLASH_HIGH
    unsigned address;
    int read, wanted;
};
// Loads the given halves into the page buffer, writes the page, waits for
// it and reads the halves back: 1, or 0 with the first that differs in
// *failure (not reported: a burn prints its progress dots first).
int write_page(const page_load* page, write_failure* failure);
int burn_memory(int kind); // the shared image
int burn_image(int kind, const mem_buffer* image);
void read_flash_range(uint32_t lo, uint32_t hi);  // into the shared image
void read_eeprom_range(uint32_t lo, uint32_t hi); // into the shared image
void read_memory_range(int kind, uint32_t lo, uint32_t hi, mem_buffer* image);
uint16_t read_memory_cell(int kind, uint32_t address); // a flash word or an EEPROM byte
void list_flash(uint32_t lo, uint32_t hi);
void list_eeprom(uint32_t lo, uint32_t hi);

// ------------------------------------------------------------ image files
// The formats an image file comes in. A load tells them apart by content:
// ELF by its magic number, Intel HEX by a first non-blank character ':',
// anything else is the program's own text image file (.ROM / .EEP). Raw
// binary has no mark of its own and is only read when named.
enum image_format { FORMAT_BY_CONTENT, FORMAT_TEXT, FORMAT_HEX, FORMAT_ELF, FORMAT_BINARY };

int read_rom_file(int kind, const char* path); // into the shared image
// Loads the file into image: the entries it gives (marked given, every other
// entry's mark cleared) and the range they cover. A text image file loads
// record by record, so a bad line leaves the records before it; any other
// format loads whole or not at all (image untouched on failure).
int load_image_file(int kind, const char* path, mem_buffer* image);
int load_image_file_as(int kind, const char* path, int format, mem_buffer* image);
int write_data_file(int kind, const char* path, const uint16_t* image, uint32_t lo, uint32_t hi);
// "Cannot WHAT file PATH!" and the system's reason, on standard error:
// what is "open input", "read input", "open output" or "write output".
void report_file_error(const char* what, const char* path, int err);
// The value of a hex digit, -1 for any other character.
int hex_digit_value(unsigned char c);

// Where the text image reader takes its characters: bytes already in memory,
// then the rest of an open file (nullptr: none). error holds the errno of a
// read that failed.
struct text_source {
    const unsigned char* head;
    size_t head_size;
    FILE* rest;
    int error;
    size_t at; // characters of head taken
};
int read_text_records(int kind, const char* name, text_source* source, mem_buffer* image);

// The readers of each format from bytes in memory, name standing for the file
// in messages. Each fills image whole (what the file does not give erased and
// unmarked) and returns 1, or 0 after its message on standard error (the
// text reader: its messages on standard output, as the file reader's) with
// part of the file in image; a load parses into a scratch image.
int read_text_image(int kind, const char* name, const unsigned char* bytes, size_t size,
                    mem_buffer* image);
int read_hex_image(int kind, const char* name, const unsigned char* bytes, size_t size,
                   mem_buffer* image);
int read_elf_image(int kind, const char* name, const unsigned char* bytes, size_t size,
                   mem_buffer* image);
int read_binary_image(int kind, const char* name, const unsigned char* bytes, size_t size,
                      mem_buffer* image);

// Byte-addressed contents (HEX, ELF, binary) put into a memory image. In
// program memory the byte at an even address is the low byte of a word, and
// a word with one byte given keeps 0xFF in the other; in EEPROM a byte is an
// entry. EEPROM addresses from EEPROM_SPACE on count from there, as the tool
// chain places its .eeprom section.
constexpr uint32_t DATA_SPACE = 0x800000;   // program memory lies below
constexpr uint32_t EEPROM_SPACE = 0x810000; // the tool chain's EEPROM base
struct byte_image {
    int kind;
    mem_buffer* image;
    uint32_t last;              // highest byte address the memory holds
    uint8_t halves[IMAGE_SIZE]; // of each entry: 1 low byte given, 2 high byte
};
// 1, or 0 after the bad-type message naming reader.
int begin_byte_image(byte_image* bytes, int kind, mem_buffer* image, const char* reader);
// Puts one byte; 1, or 0 after a message on standard error when the address
// lies beyond the memory or an earlier byte there differs. where says where
// the byte came from: "at FILE line N", "in FILE, section S".
int place_byte(byte_image* bytes, uint64_t address, uint8_t value, const char* where);
void erase_image(mem_buffer* image); // every entry 0xFFFF and unmarked, no range
// Sets the entry at, marks it given and widens the range to include it.
void give_entry(mem_buffer* image, uint32_t at, uint16_t value);

// Writers of the given entries of an image: text image records, Intel HEX
// (16-byte data records, then the end record) and raw binary from address 0
// with the gaps 0xFF. 1, or 0 with errno set when the stream failed.
int write_image_records(FILE* f, int kind, const mem_buffer* image);
int write_hex_image(FILE* f, int kind, const mem_buffer* image);
int write_binary_image(FILE* f, int kind, const mem_buffer* image);

// ------------------------------------------------------------ verifying
// Compares every entry that image gives with the chip: the differences (up
// to 10) on standard error, then the verdict. 1 when all agree.
int verify_image(int kind, const mem_buffer* image);
// Reads the file into an image of its own (the shared image stays as it
// is), puts the chip in programming mode and verifies it.
int verify_file(int kind, const char* path);

// ------------------------------------------------------ saving files whole
// A regular file, or a new one, is written to a temporary file in the folder
// of the file it stands for (links followed, so that a link stays a link)
// and renamed over it at the end, keeping its mode and, where the process
// may, its owner: a reader sees the old file or the new one, never a part.
// A device or a FIFO is written in place.
// The folder is opened once and the temporary file made and renamed in it,
// so that links changed on the way to it meanwhile cannot move the save.
constexpr size_t SAVE_PATH_SIZE = 4096;
struct file_save {
    int fd = -1;
    int dir_fd = -1;             // the target's folder; -1 when written in place
    char target[SAVE_PATH_SIZE]; // the file that gets the data
    char temp[SAVE_PATH_SIZE];   // the temporary file; empty when written in place
    // Asked when a wait (the open of a FIFO, a write) is interrupted: 1
    // gives up with EINTR, 0 waits on.
    int (*give_up)() = nullptr;
    // Optional. Asked just before the rename: 0 keeps the old file, the
    // temporary one removed and the save failed (errno as it sets it).
    int (*may_replace)(const file_save* s) = nullptr;
};
// The calls that make a save durable and put it in place: the temporary
// file is flushed to the disk before it is renamed over the old one, so that
// a crash leaves the old file or the whole new one. Tests put a recording
// table in place of real_save_calls to see the order.
struct save_calls {
    int (*fsync)(int fd);
    // Renames within the save's open folder.
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
};
extern const save_calls real_save_calls;
extern const save_calls* save_os; // real_save_calls unless a test replaced it
// The last name of a path (the part after its last slash).
const char* name_in_folder(const char* path);
int save_begin(file_save* s, const char* path);              // 1, or 0 with errno set
int save_write(file_save* s, const char* data, size_t size); // 1, or 0 with errno set
// keep: syncs, closes and renames the temporary file over the target (1,
// or 0 with errno set); otherwise closes and removes it, leaving errno as it
// was (0).
int save_end(file_save* s, int keep);
// A new file beside path (in its folder), named PATH.saved-XXXXXX, that
// gets data whole, with like's owner (where the process may) and mode: 1
// with its name in name, or 0 with errno set.
int save_beside(const char* path, const struct stat* like, const char* data, size_t size,
                char* name, size_t name_size);

// Links a run as root follows: only those that root owns or whose owner
// also owns the file or folder they lead to (a link to nothing: only
// root's own). An ordinary user's run follows every link.
constexpr int LINK_REFUSED = 0x10000; // errno of a path the rule refuses
// 1 when every link on the way to path (taken from dir_fd, as openat takes
// it) may be followed; 0 with errno set.
int links_trusted(int dir_fd, const char* path);
// openat under the rule: as root, a file is created only where nothing was
// or through root's own link, and the path is checked again once open, so
// that a link swapped in meanwhile is caught before anything is written.
int open_trusted(int dir_fd, const char* path, int flags, unsigned mode);
// strerror(err), or why the rule refused a path.
const char* file_error_text(int err);

// ----------------------------------------------------------- the driver
int parisp_main(int argc, char** argv);
// Every setting, the image and its range, the chip's state and the option
// loop's notes back to how a process starts.
void reset_program_state();
[[noreturn]] void print_usage();
void exit_reset_hook();
int get_mem_range(const char* label, const char* start_text, const char* end_text, int16_t radix,
                  uint32_t min, uint32_t max, uint32_t* start_out, uint32_t* end_out);
void interactive_mode();

// The memory options of the command line. memory_option carries out option
// with the arguments after argv[*next] and moves *next past them; 0 when
// option is not one of them. A failed load, burn or save sets
// memory_option_failed and the run goes on.
int memory_option(const char* option, int argc, char** argv, int* next);
// The arguments the memory option takes after it; -1 when it is none of them.
int memory_option_arguments(const char* option);
extern int memory_option_failed;

// Console input: every line the menu and its prompts take. read_line prints
// prompt, then reads like fgets from standard input: at most size - 1
// characters, up to and including a line feed; 0 at end of input.
// read_whole_line also drops what is left of an over-long line and reports
// it through *cut. Both end the process through the exit path when an
// interrupt arrives while they wait. When standard input and output are a
// terminal, a new line is typed with editing and history (the line editor
// shows the prompt); otherwise the prompt is printed and the input read as
// it comes.
int read_line(const char* prompt, char* buf, int size);
int read_whole_line(const char* prompt, char* buf, int size, int* cut);

// The line editor (GNU Readline), driven by the console's wait. 1 when
// standard input and output are a terminal.
int line_editing();
void editor_prompt(const char* prompt); // shows it; the keys that follow edit a new line
// Takes the keys standard input has ready: 1 with the line typed (and its
// line feed) in *line, -1 at end of input, 0 while the line goes on.
int editor_keys(std::string* line);
void editor_stop(); // the terminal back as it was, the line left unfinished
// Forgets what was read ahead, any end of input, an open line and any signal.
void reset_console_input();
// SIGINT, SIGTERM, SIGHUP and SIGPIPE are recorded by their handler and end
// the run where the program next looks: the exit hook still runs.
void install_signal_handlers();
extern volatile std::sig_atomic_t pending_signal; // set by the handler
// exit(128 + signal), after a line on standard error that says so (none for
// SIGPIPE), begun on a line of its own.
[[noreturn]] void end_on_signal();
// 1 while standard output ends inside a line: progress dots, or a prompt
// waiting for its answer.
extern int output_line_open;
// Flushes standard output at the end of the run: 0 when all of it was
// written, else the status the run must end with (1 after a message, or
// 128 + SIGPIPE when its reader went away).
int output_end_status();
// Prints text on standard output with every byte outside printable ASCII as
// \xNN, for lines that show what the user's input held.
void print_visible(const char* text);
// Cheap enough for the exchange loop: one load of a flag.
inline void check_signals() {
    if (pending_signal != 0)
        end_on_signal();
}
