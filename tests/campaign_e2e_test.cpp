// SPDX-License-Identifier: GPL-3.0-or-later
// The fault campaign: one table of the ways a run meets a fault (no cable, a
// chip that does not answer or does not take a write, board files and image
// files that are broken, unreachable or huge, saves that cannot be made,
// closed or broken standard streams, input that ends at a prompt, signals
// during a burn), each run end to end on a simulated board. Every row checks
// the message, the status and RESET as the exit path left it (the trace's
// last line), and that nothing was lost: the board saved and readable, or
// left byte for byte; every file the run was not asked to write untouched;
// no temporary file left in any folder of the run.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string found = "Found LPT1 (I/O base 0x378)\n";
const std::string not_enabled = found + "Chip can not be enabled...\n";
// Standard error's word on it where no -part was given.
const std::string unnamed = "(a new ATmega or ATtiny runs on a slow clock and answers only when "
                            "named: add -part NAME, or -part auto)\n";

// The start of the trace's last line: RESET as the exit path left it.
const char* const HELD = "W 378 00";     // asserted
const char* const RELEASED = "W 378 01"; // released after -en
const char* const UNTOUCHED = "";        // no data register written on any port

enum board_end {
    SAVED, // written back by the run: readable, with the records given
    KEPT,  // byte for byte as it was
};

struct fault_case;
using fault_check = void (*)(const fault_case& c, const std::string& dir, const run_result& r);

struct fault_case {
    const char* name;
    std::string settings = "";                       // board settings after its trace line
    named_files files = {};                          // beside the board
    void (*setup)(const std::string& dir) = nullptr; // links, modes, folders, big files
    std::vector<std::string> args = {};              // after -sim BOARD
    run_options how = {};                            // input, user, streams, limits
    int sig = 0; // sent once the output (both streams) shows `when`
    std::string when = "";
    int status = 0;
    std::string out = "";  // standard output; with a signal both streams
    bool out_tail = false; // out is the end of it
    std::string err = "";
    const char* reset = HELD; // nullptr: not checked
    board_end board = SAVED;
    std::vector<std::string> records = {}; // of a saved board
    std::vector<std::string> written = {}; // files the run was asked to write
    const char* board_name = "b.sim";
    bool traced = true;
    bool board_locked = false; // another run holds the board
    fault_check check = nullptr;
    bool own_output = false;   // the output varies: the check judges it
    bool records_vary = false; // the records vary: the check judges them
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

// ------------------------------------------------------------ files

const std::string p_rom = "000000:1234\n000001:5678\n";
const std::string d_eep = "0001:11\n0002:22\n0003:33\n";
const std::vector<std::string> p_records = {"flash 000000:1234", "flash 000001:5678"};

// Every entry under dir, with what a run could change of it: the mode, the
// size and a hash of the text of a file (only the size of a large one), the
// target of a link.
std::map<std::string, std::string> contents_of(const std::string& dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(e.path(), dir);
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0)
            continue;
        std::string what = "mode " + std::to_string(st.st_mode & 07777) + ": ";
        if (S_ISLNK(st.st_mode))
            what += "link to " + fs::read_symlink(e.path()).string();
        else if (S_ISDIR(st.st_mode))
            what += "folder";
        else if (st.st_size > (1 << 20))
            what += "size " + std::to_string(st.st_size);
        else
            what += "size " + std::to_string(st.st_size) + ", hash " +
                    std::to_string(std::hash<std::string>{}(read_file(e.path())));
        entries[name] = what;
    }
    return entries;
}

// A file of size bytes that begins with head and holds nothing after it
// (a hole: no disk is spent on it).
void sparse_file(const std::string& path, const std::string& head, off_t size) {
    write_file(path, head);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// ------------------------------------------------------------ checks

// The burn stopped part-way: its first word is on the chip, its last not.
void burn_cut_short(const fault_case&, const std::string& dir, const run_result&) {
    std::vector<std::string> records = records_of(read_file(dir + "/b.sim"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(), "flash 000000:1234");
    EXPECT_LT(records.size(), 4096u);
}

// A reader of our output that went away is no news to the user.
void quiet_end(const fault_case& c, const std::string& dir, const run_result& r) {
    burn_cut_short(c, dir, r);
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
}

// Random bytes: a bad line, or a HEX file too large; nothing burned, and
// the -en after it still run.
void rejected_whatever_it_held(const fault_case&, const std::string&, const run_result& r) {
    const std::string too_large = "Input file /dev/urandom is too large (over 64 MiB)!\n";
    EXPECT_TRUE(r.out.rfind("Bad ", 0) == 0 || r.err == too_large) << r.out << r.err;
    EXPECT_NE(r.out.find(found), std::string::npos);
    EXPECT_EQ(r.out.find("writing"), std::string::npos) << r.out;
}

// ------------------------------------------------------------ the table

// The files a row's folder holds besides its own.
const named_files common_files = {{"p.rom", p_rom}, {"d.eep", d_eep}};

const std::string menu_end = " Q  - Quit program\n\n";
const std::string command = "Enter command: ";
const std::string quit = command + "Reset is active\n";

// A row whose input ends after typed, where the program waits for an
// answer; shown is the end of its output.
fault_case end_of_input(const char* name, const std::string& typed, const std::string& shown,
                        const std::string& settings = "",
                        const std::vector<std::string>& records = {}) {
    return {.name = name,
            .settings = settings,
            .how = {.input = typed},
            .out = shown,
            .out_tail = true,
            .records = records};
}

std::string signal_end(const char* name) {
    return ".\nparisp: interrupted (" + std::string(name) +
           "); the chip may be partly programmed\n";
}

fault_case burn_signal(const char* row, int sig, const char* name, bool after_en) {
    std::vector<std::string> args = {"-lp", "long.rom"};
    if (after_en)
        args.insert(args.begin(), "-en");
    return {.name = row,
            .settings = "flash-ticks 1000000\n", // the burn runs for many seconds
            .files = {{"long.rom", full_program_rom(0x1234)}},
            .args = args,
            .sig = sig,
            .when = "writing Flash memory (0-4095)\n.",
            .status = 128 + sig,
            .out = sig == SIGPIPE ? "." : signal_end(name),
            .out_tail = true,
            .reset = after_en ? RELEASED : HELD,
            .check = sig == SIGPIPE ? quiet_end : burn_cut_short,
            .records_vary = true};
}

std::vector<fault_case> fault_table() {
    std::vector<fault_case> rows = {
        // ---- the cable and the chip
        {.name = "no_cable",
         .settings = "cable none\n",
         .args = {"-lp", "p.rom", "-en"},
         .status = 1,
         .err = "Can't find the AVR program cable on any LPT port!\n",
         .reset = UNTOUCHED},
        {.name = "cable_on_another_port",
         .settings = "cable lpt2\n",
         .args = {"-lpt1", "-lp", "p.rom", "-en"},
         .status = 1,
         .err = "Can't find the AVR program cable on LPT1!\n",
         .reset = UNTOUCHED},
        {.name = "chip_absent",
         .settings = "chip none\n",
         .args = {"-lp", "p.rom", "-en"},
         .status = 1,
         .out = not_enabled,
         .err = unnamed},
        {.name = "miso_stuck_low",
         .settings = "miso low\n",
         .args = {"-lp", "p.rom", "-en"},
         .status = 1,
         .out = not_enabled,
         .err = unnamed},
        {.name = "miso_stuck_high",
         .settings = "miso high\n",
         .args = {"-lp", "p.rom", "-en"},
         .status = 1,
         .out = not_enabled,
         .err = unnamed},
        {.name = "reset_too_short_for_the_chip",
         .settings = "reset-ticks 1000000\n",
         .args = {"-x1", "-lp", "p.rom", "-en"},
         .status = 1,
         .out = not_enabled,
         .err = unnamed},
        // The erase's wait is 20 ticks at -x1: RESET rises in the middle of
        // the erase, which leaves the chip unerased, and the burn says so.
        {.name = "erase_cut_short_by_a_short_delay",
         .settings = "reset-ticks 20\nflash 000000:0000\n",
         .args = {"-x1", "-ce", "-lp", "p.rom", "-en"},
         .status = 1,
         .out = found + "Sending the chip ERASE command\nwriting Flash memory (0-1)\n",
         .err = "Error! Write to flash memory low byte 0x000 failed! (0x0!=0x34)\n"
                "(a write can only clear bits: erase the chip first, -ce)\n",
         .reset = RELEASED,
         .records = {"flash 000000:0000"}},
        {.name = "unerased_flash",
         .settings = "flash 000001:0000\n",
         .args = {"-lp", "p.rom", "-en"},
         .status = 1,
         .out = found + "writing Flash memory (0-1)\n.",
         .err = "Error! Write to flash memory low byte 0x001 failed! (0x0!=0x78)\n"
                "(a write can only clear bits: erase the chip first, -ce)\n",
         .reset = RELEASED,
         .records = {"flash 000000:1234", "flash 000001:0000"}},
        {.name = "bad_cells_in_both_memories",
         .settings = "bad-cell flash 1\nbad-cell eeprom 2\n",
         .args = {"-lp", "p.rom", "-le", "d.eep", "-en"},
         .status = 1,
         .out = found + "writing Flash memory (0-1)\n.writing EEPROM memory (1-3)\n.",
         .err = "Error! Write to flash memory low byte 0x001 failed! (0xff!=0x78)\n"
                "Error! Write to EEPROM memory byte 0x002 failed! (0xff!=0x22)\n",
         .reset = RELEASED,
         .records = {"flash 000000:1234", "eeprom 0001:11"}},
        {.name = "locked_chip_1",
         .settings = "lock 1\n",
         .args = {"-lp", "p.rom", "-le", "d.eep", "-en"},
         .status = 1,
         .out = found + "writing Flash memory (0-1)\nwriting EEPROM memory (1-3)\n",
         .err = "Error! Write to flash memory low byte 0x000 failed! (0xff!=0x34)\n"
                "Error! Write to EEPROM memory byte 0x001 failed! (0xff!=0x11)\n",
         .reset = RELEASED},
        // Read protected: everything reads 0xFF, and a save shows only that.
        {.name = "locked_chip_2",
         .settings = "lock 2\nflash 000000:1234\n",
         .args = {"-dd", "-sp", "s.rom", "-le", "d.eep", "-en"},
         .status = 1,
         .out = found + "Device codes: ff ff ff\nProgram memory file s.rom written (0-0)\n"
                        "writing EEPROM memory (1-3)\n",
         .err = "Error! Write to EEPROM memory byte 0x001 failed! (0xff!=0x11)\n",
         .reset = RELEASED,
         .records = {"flash 000000:1234"},
         .written = {"s.rom"}},

        // ---- the board file
        {.name = "corrupt_board",
         .settings = "speed 9\n",
         .args = {"-lp", "p.rom", "-en"},
         .status = 1,
         .err = "parisp: b.sim line 2: unknown setting 'speed'\n",
         .reset = UNTOUCHED,
         .board = KEPT},
        {.name = "unwritable_board",
         .setup = [](const std::string& dir) { chmod((dir + "/b.sim").c_str(), 0444); },
         .args = {"-lp", "p.rom", "-en"},
         .how = {.as_nobody = true},
         .status = 1,
         .err = "parisp: b.sim: cannot open it for reading and writing: Permission denied\n",
         .reset = UNTOUCHED,
         .board = KEPT},
        // The file the link points to is updated; the link stays a link
        // (the folder's contents, links included, are compared).
        {.name = "symlinked_board",
         .setup = [](const std::string& dir) { symlink("b.sim", (dir + "/link.sim").c_str()); },
         .args = {"-lp", "p.rom", "-en"},
         .out = found + "writing Flash memory (0-1)\n.\n",
         .reset = RELEASED,
         .records = p_records,
         .board_name = "link.sim"},
        {.name = "directory_as_board",
         .setup = [](const std::string& dir) { mkdir((dir + "/d.sim").c_str(), 0755); },
         .args = {"-lp", "p.rom", "-en"},
         .status = 1,
         .err = "parisp: d.sim: cannot open it for reading and writing: Is a directory\n",
         .reset = UNTOUCHED,
         .board = KEPT,
         .board_name = "d.sim"},
        {.name = "board_in_a_read_only_folder",
         .setup = [](const std::string& dir) { chmod(dir.c_str(), 0555); },
         .args = {"-lp", "p.rom", "-en"},
         .how = {.as_nobody = true},
         .status = 1,
         .err = "parisp: b.sim: cannot create the temporary file for its save: Permission denied\n",
         .reset = UNTOUCHED,
         .board = KEPT},
        {.name = "board_in_use",
         .args = {"-lp", "p.rom", "-en"},
         .status = 1,
         .err = "parisp: board b.sim is in use by another run\n",
         .reset = UNTOUCHED,
         .board = KEPT,
         .board_locked = true},

        // ---- saves
        {.name = "save_to_dev_full",
         .args = {"-sp", "/dev/full", "-en"},
         .status = 1,
         .out = found,
         .err = "Cannot write output file /dev/full!\n/dev/full: No space left on device\n",
         .reset = RELEASED},
        // Replacing the file by a rename would pass over its mode.
        {.name = "save_over_a_read_only_file",
         .files = {{"ro.eep", "0000:aa\n"}},
         .setup = [](const std::string& dir) { chmod((dir + "/ro.eep").c_str(), 0444); },
         .args = {"-se", "ro.eep", "-en"},
         .how = {.as_nobody = true},
         .status = 1,
         .out = found,
         .err = "Cannot open output file ro.eep!\nro.eep: Permission denied\n",
         .reset = RELEASED},
        {.name = "save_into_a_read_only_folder",
         .setup = [](const std::string& dir) { mkdir((dir + "/ro").c_str(), 0555); },
         .args = {"-se", "ro/d.eep", "-en"},
         .how = {.as_nobody = true},
         .status = 1,
         .out = found,
         .err = "Cannot open output file ro/d.eep!\nro/d.eep: Permission denied\n",
         .reset = RELEASED},
        // A -U read is checked before anything: the erase before it is not
        // sent, the cable not even looked for.
        {.name = "memory_operation_into_a_read_only_folder",
         .setup = [](const std::string& dir) { mkdir((dir + "/ro").c_str(), 0555); },
         .args = {"-ce", "-U", "eeprom:r:ro/d.eep", "-en"},
         .how = {.as_nobody = true},
         .status = 1,
         .err = "Cannot open output file ro/d.eep!\nro/d.eep: Permission denied\n",
         .reset = UNTOUCHED,
         .board = KEPT},
        {.name = "save_into_a_missing_folder",
         .args = {"-se", "nowhere/d.eep", "-en"},
         .status = 1,
         .out = found,
         .err = "Cannot open output file nowhere/d.eep!\nnowhere/d.eep: No such file or "
                "directory\n",
         .reset = RELEASED},

        // ---- image files
        {.name = "unreadable_image",
         .setup = [](const std::string& dir) { chmod((dir + "/p.rom").c_str(), 0); },
         .args = {"-lp", "p.rom", "-en"},
         .how = {.as_nobody = true},
         .status = 1,
         .out = found,
         .err = "Cannot open input file p.rom!\np.rom: Permission denied\n",
         .reset = RELEASED},
        {.name = "empty_image",
         .files = {{"e.rom", ""}},
         .args = {"-lp", "e.rom", "-en"},
         .status = 1,
         .out = found + "writing Flash memory (-1--1)\n",
         .err = "Error! Flash memory buffer not in range 0...4095!!\n",
         .reset = RELEASED},
        {.name = "nul_filled_image",
         .files = {{"z.rom", std::string(4096, '\0')}},
         .args = {"-lp", "z.rom", "-en"},
         .status = 1,
         .out =
             found + "Bad data at z.rom line 1\n   Bad input : \n   Bad len   : 0 (expected 11)\n",
         .reset = RELEASED},
        // A record, then a hole to 100 MB: the reader stops at the line
        // after the record without taking the rest into memory.
        {.name = "image_of_100_mb",
         .setup =
             [](const std::string& dir) {
                 sparse_file(dir + "/big.rom", "000000:1234\n", 100 << 20);
             },
         .args = {"-lp", "big.rom", "-en"},
         .how = {.address_space_limit = 64 << 20, .cpu_seconds = 10},
         .status = 1,
         .out = found +
                "Bad data at big.rom line 2\n   Bad input : \n   Bad len   : 0 (expected 11)\n",
         .reset = RELEASED},
        // Read whole to be parsed: refused once it passes the largest a
        // chip's file could be.
        {.name = "hex_image_of_100_mb",
         .setup = [](const std::string& dir) { sparse_file(dir + "/big.hex", ":", 100 << 20); },
         .args = {"-lp", "big.hex", "-en"},
         .how = {.address_space_limit = 256 << 20, .cpu_seconds = 10},
         .status = 1,
         .out = found,
         .err = "Input file big.hex is too large (over 64 MiB)!\n",
         .reset = RELEASED},
        {.name = "dev_zero_as_image",
         .args = {"-lp", "/dev/zero", "-en"},
         .how = {.address_space_limit = 64 << 20, .cpu_seconds = 10},
         .status = 1,
         .out = found +
                "Bad data at /dev/zero line 1\n   Bad input : \n   Bad len   : 0 (expected 11)\n",
         .reset = RELEASED},
        {.name = "dev_urandom_as_image",
         .args = {"-le", "/dev/urandom", "-en"},
         .how = {.address_space_limit = 256 << 20, .cpu_seconds = 10},
         .status = 1,
         .reset = RELEASED,
         .check = rejected_whatever_it_held,
         .own_output = true},

        // ---- standard streams
        {.name = "closed_standard_input",
         .how = {.closed_streams = 1},
         .out = menu_end + quit,
         .out_tail = true},
        {.name = "closed_standard_output",
         .args = {"-lp", "p.rom", "-en"},
         .how = {.closed_streams = 2},
         .status = 1,
         .err = "parisp: cannot write standard output: Bad file descriptor\n",
         .reset = RELEASED,
         .records = p_records},
        {.name = "closed_standard_error",
         .args = {"-lp", "missing.rom", "-en"},
         .how = {.closed_streams = 4},
         .status = 1,
         .out = found,
         .reset = RELEASED},
        {.name = "all_standard_streams_closed",
         .args = {"-lp", "p.rom", "-en"},
         .how = {.closed_streams = 7},
         .status = 1,
         .reset = RELEASED,
         .records = p_records},
        {.name = "closed_pipe_on_standard_output",
         .args = {"-en", "-dp", "0", "7"},
         .how = {.stdout_broken = true},
         .status = 128 + SIGPIPE,
         .reset = RELEASED},

        // ---- the board save itself cut short (a full disk): the old board
        // stays, byte for byte. No trace: the limit holds for it too.
        {.name = "board_save_cut_short",
         .settings = "# kept as it was\nflash 000fff:0000\n",
         .args = {"-dd", "-en"},
         .how = {.file_size_limit = 200},
         .status = 1,
         .out = found + "Device codes: 1e 93 01\n",
         .err = "parisp: cannot save board b.sim: File too large\n",
         .reset = nullptr,
         .board = KEPT,
         .traced = false},
    };

    // ---- end of input at every prompt: Q at the command prompt, no at a
    // question; a file name or an alter prompt gives the command up, a
    // range prompt ends the mode.
    const std::string rom_name = "Enter input program ROM file name (.ROM): ";
    const std::string eep_name = "Enter input EEPROM file name (.EEP): ";
    const std::string sp_name = "Enter output ROM file name (.ROM): ";
    const std::string se_name = "Enter output ROM file name (.EEP): ";
    const std::string sp_start = "start addressProgram memory save (0...4095) [0]: ";
    const std::string se_start = "start addressEEPROM memory save (0...511) [0]: ";
    const std::string lock_question = "Are you sure (Y/N)? ";
    const std::string lock_menu = " 3 - Don't do anything\n: ";
    const std::string ap_address = "Flash memory write address (0...4095) [0]: ";
    const std::string ae_address = "EEPROM write address (0...511) [0]: ";
    const std::vector<fault_case> ends = {
        end_of_input("end_of_input_at_the_command_prompt", "", menu_end + quit),
        end_of_input("end_of_input_at_the_erase_question", "ce\n",
                     "\nChip ERASE...\nAre you sure (Y/N)? " + quit, "flash 000010:1234\n",
                     {"flash 000010:1234"}),
        end_of_input("end_of_input_at_the_lock_menu", "wl\n", lock_menu + quit),
        end_of_input("end_of_input_at_the_lock_1_question", "wl\n1\n",
                     "program and EEPROM memory...\n" + lock_question + quit),
        end_of_input("end_of_input_at_the_lock_2_question", "wl\n2\n",
                     "verification of program and EEPROM memory...\n" + lock_question + quit),
        end_of_input("end_of_input_at_the_lp_file_name", "lp\n", rom_name + quit),
        end_of_input("end_of_input_at_the_le_file_name", "le\n", eep_name + quit),
        end_of_input("end_of_input_at_the_vp_file_name", "vp\n",
                     "Enter program file name to verify: " + quit),
        end_of_input("end_of_input_at_the_ve_file_name", "ve\n",
                     "Enter EEPROM file name to verify: " + quit),
        end_of_input("end_of_input_at_the_sp_file_name", "sp\n", sp_name + quit),
        end_of_input("end_of_input_at_the_sp_range_start", "sp\nout.rom\n", sp_name + sp_start),
        end_of_input("end_of_input_at_the_sp_range_end", "sp\nout.rom\n0\n",
                     sp_start + "ending addressProgram memory save (0...4095) [4095]: "),
        end_of_input("end_of_input_at_the_se_file_name", "se\n", se_name + quit),
        end_of_input("end_of_input_at_the_se_range_start", "se\nout.eep\n", se_name + se_start),
        end_of_input("end_of_input_at_the_se_range_end", "se\nout.eep\n0\n",
                     se_start + "ending addressEEPROM memory save (0...511) [511]: "),
        end_of_input("end_of_input_at_the_dp_range_start", "dp\n",
                     command + "start addressFlash memory list (0...4095) [0]: "),
        end_of_input("end_of_input_at_the_dp_range_end", "dp\n0\n",
                     "ending addressFlash memory list (0...4095) [4095]: "),
        end_of_input("end_of_input_at_the_de_range_start", "de\n",
                     command + "start addressEEPROM memory list (0...511) [0]: "),
        end_of_input("end_of_input_at_the_de_range_end", "de\n0\n",
                     "ending addressEEPROM memory list (0...511) [511]: "),
        end_of_input("end_of_input_at_the_ap_address", "ap\n", ap_address + quit),
        end_of_input("end_of_input_at_the_ap_word", "ap\n5\n",
                     ap_address + "16-bit word to write (0x0...0xffff) [0x0]: " + quit),
        end_of_input("end_of_input_at_the_ae_address", "ae\n", ae_address + quit),
        end_of_input("end_of_input_at_the_ae_byte", "ae\n5\n",
                     ae_address + "8-bit byte to write (0x0...0xff) [0x0]: " + quit),
    };
    rows.insert(rows.end(), ends.begin(), ends.end());

    // ---- a chip out of step with the host's byte framing, by 1 to 7 pulses
    static const char* const out_of_step_names[] = {
        "out_of_step_1", "out_of_step_2", "out_of_step_3", "out_of_step_4",
        "out_of_step_5", "out_of_step_6", "out_of_step_7"};
    for (int k = 1; k <= 7; k++)
        rows.push_back({.name = out_of_step_names[k - 1],
                        .settings = "out-of-step " + std::to_string(k) + "\n",
                        .args = {"-ce", "-lp", "p.rom", "-en"},
                        .out = found + "Sending the chip ERASE command\n"
                                       "writing Flash memory (0-1)\n.\n",
                        .reset = RELEASED,
                        .records = p_records});

    // ---- signals during a burn: the exit path, the board saved with what
    // was burned; SIGKILL allows no exit path, and the board stays the one
    // before the run, whole.
    rows.push_back(burn_signal("sigint_during_a_burn", SIGINT, "SIGINT", true));
    rows.push_back(burn_signal("sigterm_during_a_burn", SIGTERM, "SIGTERM", false));
    rows.push_back(burn_signal("sighup_during_a_burn", SIGHUP, "SIGHUP", false));
    rows.push_back(burn_signal("sigpipe_during_a_burn", SIGPIPE, "SIGPIPE", true));
    fault_case kill = burn_signal("sigkill_during_a_burn", SIGKILL, "SIGKILL", false);
    kill.out = ".";
    kill.reset = nullptr;
    kill.board = KEPT;
    kill.check = nullptr;
    rows.push_back(kill);
    return rows;
}

class FaultCampaign : public testing::TestWithParam<fault_case> {};

// The run of a row: in the background when a signal is sent to it.
run_result run_row(const fault_case& c, const std::string& dir) {
    std::vector<std::string> args = {"-sim", c.board_name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.sig == 0) {
        run_options how = c.how;
        how.cwd = dir;
        return run_parisp_with(args, how);
    }
    run_result r;
    background_run run(args, dir);
    EXPECT_TRUE(run.wait_for_output(c.when, 30)) << run.output();
    run.send(c.sig);
    r.status = run.wait_for_exit(30);
    r.out = run.output();
    return r;
}

TEST_P(FaultCampaign, EndsAsItShouldAndLosesNothing) {
    const fault_case& c = GetParam();
    temp_folder folder;
    const std::string& dir = folder.dir;
    const std::string board_text = (c.traced ? "trace t.txt\n" : "") + c.settings;
    write_file(folder.path("b.sim"), board_text);
    for (const named_files* group : {&common_files, &c.files})
        for (const auto& [name, text] : *group)
            write_file(folder.path(name), text);
    if (c.how.as_nobody) {
        // The run's user must reach the folder and its files.
        chmod(dir.c_str(), 0777);
        for (const std::string& name : files_in(dir))
            chmod(folder.path(name).c_str(), 0666);
    }
    if (c.setup)
        c.setup(dir);
    int lock = -1;
    if (c.board_locked) {
        lock = open(folder.path("b.sim").c_str(), O_RDWR);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    std::map<std::string, std::string> before = contents_of(dir);

    run_result r = run_row(c, dir);

    if (lock >= 0)
        close(lock);
    chmod(dir.c_str(), 0700);
    if (r.status == 126 && c.how.as_nobody)
        GTEST_SKIP() << "the program cannot be run as user nobody from here";

    EXPECT_EQ(r.status, c.status);
    if (c.own_output) {
        // judged by the row's check
    } else if (c.out_tail) {
        ASSERT_GE(r.out.size(), c.out.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out);
    } else {
        EXPECT_EQ(r.out, c.out);
    }
    if (!c.own_output) {
        EXPECT_EQ(r.err, c.err);
    }

    if (c.reset) {
        std::string trace = read_file(folder.path("t.txt"));
        if (*c.reset) {
            EXPECT_EQ(last_line(trace).rfind(c.reset, 0), 0u) << last_line(trace);
        } else {
            for (const char* data : {"W 3bc ", "W 378 ", "W 278 "})
                EXPECT_EQ(trace.find(data), std::string::npos) << "a data register written";
        }
    }

    // Nothing the run was not asked to write has changed, and nothing new
    // lies about (a temporary file).
    std::map<std::string, std::string> after = contents_of(dir);
    for (auto* map : {&before, &after}) {
        map->erase("t.txt");
        if (c.board == SAVED)
            map->erase("b.sim");
        for (const std::string& name : c.written)
            map->erase(name);
    }
    EXPECT_EQ(after, before);

    if (c.board == SAVED) {
        std::string board = read_file(folder.path("b.sim"));
        if (!c.records_vary) {
            EXPECT_EQ(records_of(board), c.records);
        }
        EXPECT_NE(board.find("\nclock "), std::string::npos) << "not saved:\n" << board;
        // A board the program can open again.
        run_result again = run_parisp({"-sim", "b.sim", "--version"}, "", dir);
        EXPECT_EQ(again.status, 0) << again.err;
    }
    if (c.check)
        c.check(c, dir, r);
}

INSTANTIATE_TEST_SUITE_P(, FaultCampaign, testing::ValuesIn(fault_table()),
                         [](const testing::TestParamInfo<fault_case>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
