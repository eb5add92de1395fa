// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: start-up, the option loop, the options that act on the
// chip as a whole, the usage text, and the end of a run that leaves RESET in
// a defined state however the run ends. The option loop owns the run's
// session.
#include "parisp.h"
#include "sim_board.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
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

// The -U line ends with the format table's letters.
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
    "   -fx XX     - write Fuse eXtended byte XX (hexadecimal)\n"
    "   -cable name - use the cable name (-cable list shows them)\n"
    "   -U m:op:file[:f] - memory operation (flash|eeprom|lfuse|hfuse|efuse|lock|signature|"
    "calibration : w|r|v : file or - : %s)\n";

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

// A search that fails leaves the port selected before (if any) in use: the
// end of the run still drives RESET there.
void select_port(isp_session& s, const char* option) {
    long number = option_number(option + 4);
    if (!in_option_range(number, 0) || number >= LPT_COUNT) {
        fprintf(stderr, "%s: no such LPT port (%s)!  Use -lpt0, -lpt1 or -lpt2.\n", prog_name,
                option);
        end_run(1);
    }
    s.lpt_index = static_cast<int16_t>(number);
    uint16_t base = find_program_cable(s, s.lpt_index);
    if (base == 0)
        end_run(1);
    s.port_base = base;
}

// The ports a run may use, kept for the whole run: the host's real ports,
// and the board once -sim has opened it. The session only drives them.
struct run_ports {
    explicit run_ports(const os_calls* os) : host(os) {}
    host_port_set host;
    sim_board_ptr board;
};

void select_named_port(isp_session& s, run_ports& ports, const char* port) {
    uint16_t base = find_cable_on_port(s, ports.host, port);
    if (base == 0)
        end_run(1);
    s.port_base = base;
}

// -sck N: a whole decimal number of reads, 0 (no hold) to 10000.
void set_sck_hold(isp_session& s, const char* text) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 10000) {
        fprintf(stderr, "%s: no such SCK hold (-sck %s)!  Use -sck 0 to -sck 10000.\n", prog_name,
                text);
        end_run(1);
    }
    s.sck_hold_reads = static_cast<int16_t>(value);
    s.sck_hold_given = true;
}

// -cable NAME: the lines are driven as that cable has them from the first
// access on, so it must come before anything uses the port.
void choose_cable(isp_session& s, const char* name) {
    if (strcasecmp(name, "list") == 0) {
        list_cables(s);
        end_run(0);
    }
    if (s.port_base != 0 || s.chip_enabled) {
        fprintf(stderr, "%s: -cable must come before the options that use the cable\n", prog_name);
        end_run(1);
    }
    const cable_desc* cable = find_cable(name);
    if (!cable) {
        fprintf(stderr, "%s: no such cable (%s)!  Use -cable list to see them.\n", prog_name, name);
        end_run(1);
    }
    use_cable(s, cable);
}

void choose_part_option(isp_session& s, const char* name) {
    if (strcasecmp(name, "list") == 0) {
        list_parts(s);
        end_run(0);
    }
    if (!choose_part(s, name))
        end_run(1);
}

void erase(isp_session& s) {
    if (!erase_chip(s))
        end_run(1);
}

void release_reset_at_exit(isp_session& s) { s.hold_reset = 0; }

// The lock byte with lock bit 1 programmed, or both.
void write_lock(isp_session& s, uint8_t value) {
    if (run_memory_request(s, {.memory = MEMORY_LOCK,
                               .op = OP_LOAD,
                               .format = image_format::immediate,
                               .value = value}) != 1)
        end_run(1);
}

void write_protect(isp_session& s) {
    write_lock(s, 0xFE);
    printf("Sent write protect bit\n");
}

void read_protect(isp_session& s) {
    write_lock(s, 0xFC);
    printf("Sent write protect and read protect bits\n");
}

void display_fuses(isp_session& s) {
    if (run_memory_request(s, {.memory = MEMORY_FUSES, .op = OP_LIST}) != 1)
        end_run(1);
}

// The options that act on the chip as a whole, each once the chip is in
// programming mode.
struct chip_option {
    const char* name;
    void (*action)(isp_session& s);
};

const chip_option chip_options[] = {
    {"-ce", erase},         {"-en", release_reset_at_exit}, {"-dd", show_device_codes},
    {"-wp", write_protect}, {"-rp", read_protect},          {"-df", display_fuses},
};

const chip_option* find_chip_option(const char* option) {
    for (const chip_option& c : chip_options)
        if (strcmp(option, c.name) == 0)
            return &c;
    return nullptr;
}

void show_usage(FILE* to, long factor) {
    fprintf(to, usage_text, prog_name, factor);
    std::string letters;
    for (const format_row& row : all_formats())
        letters += std::string(letters.empty() ? "" : "|") + row.letter;
    fprintf(to, usage_extensions, letters.c_str());
}

void show_usage(FILE* to, const isp_session& s) { show_usage(to, s.delay_factor); }

// A -x value that is refused: the usage text shows it in the default's place.
[[noreturn]] void refuse_delay_factor(long value) {
    show_usage(stderr, value);
    end_run(1);
}

// What a user asked for: standard output and status 0, through the end of
// the run like every end (a full standard output still makes it 1).
[[noreturn]] void show_help(const isp_session& s) {
    show_usage(stdout, s);
    end_run(0);
}

[[noreturn]] void show_version() {
    printf("parisp %s\n", PARISP_VERSION);
    end_run(0);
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

// The -U whose argument is argv[at], as it was checked before the run.
void carry_out_checked(isp_session& s, const checked_operations& checked, int at) {
    for (const auto& o : checked.list)
        if (o->at == at) {
            memory_operation_option(s, *o);
            return;
        }
}

// The option loop: the run's status once the options are done and the menu
// (if no option used the chip) has ended.
int run_options(isp_session& s, run_ports& ports, int argc, char** argv,
                checked_operations* checked) {
    std::string error;
    if (!port_link_start(ports.host, argc, argv, &error)) {
        fprintf(stderr, "%s: %s\n", prog_name, error.c_str());
        return 1;
    }
    install_signal_handlers();
    const char* fresh_part = part_for_new_board(argc, argv);
    check_memory_operations(s, argc, argv, checked);

    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        check_signals(); // one that came while the last option printed its output
        const char* option = argv[i++];
        if (strcmp(option, "-d") == 0) {
            s.debug = 1;
        } else if (strcmp(option, "-h") == 0 || strcmp(option, "--help") == 0) {
            show_help(s);
        } else if (strcmp(option, "--version") == 0) {
            show_version();
        } else if (strncmp(option, "-x", 2) == 0) {
            long factor = option_number(option + 2);
            if (!in_option_range(factor, 1))
                refuse_delay_factor(factor);
            s.delay_factor = static_cast<int32_t>(factor);
        } else if (strncmp(option, "-lpt", 4) == 0) {
            select_port(s, option);
        } else if (const chip_option* chip = find_chip_option(option)) {
            enable_or_end(s);
            chip->action(s);
        } else if (memory_option(s, option, argc, argv, &i)) {
            // carried out, with its arguments
        } else if (strcmp(option, "-U") == 0) {
            if (i >= argc)
                print_usage(s);
            carry_out_checked(s, *checked, i++);
        } else if (strcmp(option, "-sim") == 0) {
            if (i >= argc)
                print_usage(s);
            if (!use_simulated_board(s, &ports.board, argv[i++], fresh_part))
                end_run(1);
        } else if (strcmp(option, "-port") == 0) {
            if (i >= argc)
                print_usage(s);
            select_named_port(s, ports, argv[i++]);
        } else if (strcmp(option, "-sck") == 0) {
            if (i >= argc)
                print_usage(s);
            set_sck_hold(s, argv[i++]);
        } else if (strcmp(option, "-part") == 0) {
            if (i >= argc)
                print_usage(s);
            choose_part_option(s, argv[i++]);
        } else if (strcmp(option, "-cable") == 0) {
            if (i >= argc)
                print_usage(s);
            choose_cable(s, argv[i++]);
        } else {
            fprintf(stderr, "%s: unknown option (%s)!\n", prog_name, option);
            print_usage(s);
        }
    }
    if (i < argc)
        print_usage(s);
    check_signals();

    // A run whose options failed ends here: a script must not see its
    // standard input taken as menu commands, nor status 0 after them.
    if (s.chip_enabled || memory_option_failed)
        return memory_option_failed ? 1 : 0;
    interactive_mode(s);
    return 0;
}

// Last to touch the port at every end of a run: RESET as the run asks (see
// drive_final), then the port let go.
int end_of_run(isp_session& s, int status) {
    drive_final(s);
    if (status != 0)
        port_run_failed(s.io);
    std::string error;
    if (!port_close(s.io, &error)) {
        fflush(stdout);
        fprintf(stderr, "%s: %s\n", prog_name, error.c_str());
        fflush(stderr);
        return 1;
    }
    // Output that could not be written must not pass for a run that worked.
    if (int output_status = output_end_status())
        return output_status;
    return status;
}

} // namespace

bool takes_one_argument(const char* option) {
    static const char* const names[] = {"-sim", "-port", "-sck", "-part", "-cable", "-U"};
    for (const char* name : names)
        if (strcmp(option, name) == 0)
            return true;
    return false;
}

// A signal that came meanwhile ends the run as a signal does, whatever the
// end the run was coming to: a load it stopped fails quietly.
void end_run(int status) {
    if (pending_signal != 0)
        end_on_signal();
    throw run_end{status};
}

void print_usage(const isp_session& s) {
    show_usage(stderr, s);
    end_run(1);
}

void enable_or_end(isp_session& s) {
    if (!enable_programming(s))
        end_run(1);
}

int parisp_main(int argc, char** argv, const os_calls* os) {
    if (!os)
        os = &real_os;
    reset_program_state();
    prog_name = base_name(argc > 0 && argv[0] ? argv[0] : "parisp");
    run_ports ports(os);
    auto session = std::make_unique<isp_session>();
    session->stop = &pending_signal; // a load or save that waits gives up at a signal
    session->on_stop = [] { check_signals(); };
    session->program = prog_name;
    session->io = ports.host.port();
    checked_operations checked;
    // Standard output back where it was for whoever called the run, however
    // it ends.
    struct output_back {
        const checked_operations& checked;
        ~output_back() {
            if (checked.data_fd >= 0) {
                fflush(stdout);
                dup2(checked.data_fd, STDOUT_FILENO);
                close(checked.data_fd);
            }
        }
    } back{checked};
    int status;
    try {
        status = run_options(*session, ports, argc, argv, &checked);
    } catch (const run_end& end) {
        status = end.status;
    }
    return end_of_run(*session, status);
}
