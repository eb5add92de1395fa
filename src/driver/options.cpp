// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: start-up, the option loop, the options that act on the
// chip as a whole, the usage text, and the exit hook that leaves RESET in a
// defined state however the process ends.
#include "parisp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char usage_text[] = "usage: %s [options]\n"
                          "options:\n"
                          "   -d         - set debug mode\n"
                          "   -lptx      - look for program cable on parallel port LPTx\n"
                          "   -xNNN      - program delay factor (default %ld)\n"
                          "   -ce        - Chip Erase\n"
                          "   -en        - Enable chip (deassert RESET)\n"
                          "   -lp file   - Load Program memory from file\n"
                          "   -le file   - Load EEPROM memory from file\n"
                          "   -sp file   - Save Program memory to file\n"
                          "   -se file   - Save EEPROM memory to file\n"
                          "   -dp n1 n2  - Display Program memory in range n1...n2\n"
                          "   -de n1 n2  - Display EEPROM memory in range n1...n2\n"
                          "   -dd        - Display Device codes\n"
                          "   -ap addr w - Alter Program memory at addr with  16-bit word w\n"
                          "   -ae addr b - Alter EEPROM memory at addr with 8-bit byte b\n"
                          "   -wp        - Write Protect Program/EEPROM memory\n"
                          "   -rp        - Read/write Protect Program/EEPROM memory\n";

const char usage_extensions[] =
    "   -sim file  - Use a simulated cable and chip kept in file\n"
    "   -port dev  - look for program cable on port dev (/dev/parportN or I/O base 0x...)\n"
    "   -sck N     - hold each SCK level for N port reads (slow chips, fast ports)\n"
    "   -h, --help - Show this text\n"
    "   --version  - Show the program's version\n"
    "   -vp file   - Verify Program memory against file\n"
    "   -ve file   - Verify EEPROM memory against file\n"
    "   -part name - chip type (see -part list; default at90s8515)\n"
    "   -df        - Display Fuse and lock bits\n"
    "   -fl XX     - write Fuse Low byte XX (hexadecimal)\n"
    "   -fh XX     - write Fuse High byte XX (hexadecimal)\n"
    "   -fx XX     - write Fuse eXtended byte XX (hexadecimal)\n";

// Decimal text as the -x and -lpt options read it: white space, a sign and
// digits up to the first non-digit, no digits giving 0. The value is kept
// whole (saturated at the ends of a long), so that a number beyond 16 bits
// is refused by the caller instead of wrapping onto a small one.
long option_number(const char* text) { return strtol(text, nullptr, 10); }

// A value the options take: positive (-x) or at least 0 (-lpt), within
// the signed 16-bit range.
bool in_option_range(long value, long least) { return value >= least && value <= INT16_MAX; }

const char* base_name(const char* path) {
    const char* name = path;
    if (const char* slash = strrchr(name, '/'))
        name = slash + 1;
    if (const char* backslash = strrchr(name, '\\'))
        name = backslash + 1;
    return name;
}

void select_port(const char* option) {
    long number = option_number(option + 4);
    if (!in_option_range(number, 0) || number >= LPT_COUNT) {
        fprintf(stderr, "%s: no such LPT port (%s)!  Use -lpt0, -lpt1 or -lpt2.\n", prog_name,
                option);
        exit(1);
    }
    lpt_index = static_cast<int16_t>(number);
    port_base = find_program_cable(lpt_index);
}

// -sck N: a whole decimal number of reads, 0 (no hold) to 10000.
void set_sck_hold(const char* text) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 10000) {
        fprintf(stderr, "%s: no such SCK hold (-sck %s)!  Use -sck 0 to -sck 10000.\n", prog_name,
                text);
        exit(1);
    }
    sck_hold_reads = static_cast<int16_t>(value);
}

void release_reset_at_exit() { hold_reset = 0; }

void write_protect() {
    write_lock_bits(1);
    printf("Sent write protect bit\n");
}

void read_protect() {
    write_lock_bits(2);
    printf("Sent write protect and read protect bits\n");
}

void display_fuses() {
    if (!show_fuses())
        exit(1);
}

// The options that act on the chip as a whole, each once the chip is in
// programming mode.
struct chip_option {
    const char* name;
    void (*action)();
};

const chip_option chip_options[] = {
    {"-ce", erase_chip},    {"-en", release_reset_at_exit}, {"-dd", show_device_codes},
    {"-wp", write_protect}, {"-rp", read_protect},          {"-df", display_fuses},
};

const chip_option* find_chip_option(const char* option) {
    for (const chip_option& c : chip_options)
        if (strcmp(option, c.name) == 0)
            return &c;
    return nullptr;
}

} // namespace

namespace {

void show_usage(FILE* to, long factor) {
    fprintf(to, usage_text, prog_name, factor);
    fputs(usage_extensions, to);
}

void show_usage(FILE* to) { show_usage(to, delay_factor); }

// A -x value that is refused: the usage text shows it in the default's place.
[[noreturn]] void refuse_delay_factor(long value) {
    show_usage(stderr, value);
    exit(1);
}

// What a user asked for: standard output and status 0, through the exit
// path like every end (a full standard output still makes it 1).
[[noreturn]] void show_help() {
    show_usage(stdout);
    exit(0);
}

[[noreturn]] void show_version() {
    printf("parisp %s\n", PARISP_VERSION);
    exit(0);
}

// The options with one argument besides the memory options.
bool takes_one_argument(const char* option) {
    static const char* const names[] = {"-sim", "-port", "-sck", "-part"};
    for (const char* name : names)
        if (strcmp(option, name) == 0)
            return true;
    return false;
}

// The part the last -part names, wherever it stands: a board that has no
// file yet is created for it, whether -sim comes before -part or after. The
// options are walked as the option loop walks them, each with its arguments.
const char* part_for_new_board(int argc, char** argv) {
    const char* name = nullptr;
    for (int i = 1; i < argc && argv[i][0] == '-'; i++) {
        int arguments = takes_one_argument(argv[i]) ? 1 : memory_option_arguments(argv[i]);
        if (strcmp(argv[i], "-part") == 0 && i + 1 < argc)
            name = argv[i + 1];
        if (arguments > 0)
            i += arguments;
    }
    return name;
}

} // namespace

void print_usage() {
    show_usage(stderr);
    exit(1);
}

// Last to touch the port at every end of the process. After -en, RESET is
// released only after a long run of writes holding it low, so the chip sees
// a clean reset before it starts its program. Only then is the port let go.
void exit_reset_hook() {
    if (port_base != 0) {
        if (hold_reset) {
            data_out(0x00);
        } else {
            for (int i = 0; i < 1000; i++)
                data_out(0x00);
            data_out(RESET_BIT);
        }
    }
    char error[1024];
    if (!port_close(error, sizeof error)) {
        fflush(stdout);
        fprintf(stderr, "%s: %s\n", prog_name, error);
        fflush(stderr);
        _exit(1);
    }
    // Output that could not be written must not pass for a run that worked.
    if (int status = output_end_status())
        _exit(status);
}

int parisp_main(int argc, char** argv) {
    reset_program_state();
    prog_name = base_name(argc > 0 && argv[0] ? argv[0] : "parisp");
    atexit(exit_reset_hook);
    port_link_start(argc, argv);
    install_signal_handlers();
    const char* fresh_part = part_for_new_board(argc, argv);

    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        check_signals(); // one that came while the last option printed its output
        const char* option = argv[i++];
        if (strcmp(option, "-d") == 0) {
            debug_mode = 1;
        } else if (strcmp(option, "-h") == 0 || strcmp(option, "--help") == 0) {
            show_help();
        } else if (strcmp(option, "--version") == 0) {
            show_version();
        } else if (strncmp(option, "-x", 2) == 0) {
            long factor = option_number(option + 2);
            if (!in_option_range(factor, 1))
                refuse_delay_factor(factor);
            delay_factor = static_cast<int32_t>(factor);
        } else if (strncmp(option, "-lpt", 4) == 0) {
            select_port(option);
        } else if (const chip_option* chip = find_chip_option(option)) {
            enable_programming();
            chip->action();
        } else if (memory_option(option, argc, argv, &i)) {
            // carried out, with its arguments
        } else if (strcmp(option, "-sim") == 0) {
            if (i >= argc)
                print_usage();
            use_simulated_board(argv[i++], fresh_part);
        } else if (strcmp(option, "-port") == 0) {
            if (i >= argc)
                print_usage();
            port_base = find_cable_on_port(argv[i++]);
        } else if (strcmp(option, "-sck") == 0) {
            if (i >= argc)
                print_usage();
            set_sck_hold(argv[i++]);
        } else if (strcmp(option, "-part") == 0) {
            if (i >= argc)
                print_usage();
            choose_part(argv[i++]);
        } else {
            fprintf(stderr, "%s: unknown option (%s)!\n", prog_name, option);
            print_usage();
        }
    }
    if (i < argc)
        print_usage();
    check_signals();

    if (chip_enabled)
        return memory_option_failed ? 1 : 0;
    interactive_mode();
    return 0;
}
