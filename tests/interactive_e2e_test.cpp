// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive mode end to end: the real program on a temporary simulated
// board, its commands fed through standard input, then its output, its exit
// status, the board it left and the instructions its trace shows.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string menu = "\n"
                         " CE - Chip Erase\n"
                         " WL - Write Lock bits\n"
                         " LP - Load Program memory from file\n"
                         " LE - Load EEPROM memory from file\n"
                         " SP - Save Program memory to file\n"
                         " SE - Save EEPROM memory to file\n"
                         " DP - Display Program memory\n"
                         " DE - Display EEPROM memory\n"
                         " DD - Display Device codes\n"
                         " AP - Alter Program memory\n"
                         " AE - Alter EEPROM memory\n"
                         " VP - Verify Program memory against file\n"
                         " VE - Verify EEPROM memory against file\n"
                         " Q  - Quit program\n"
                         "\n";
const std::string opening = "Placing chip into RESET\nFound LPT1 (I/O base 0x378)\n" + menu;
const std::string prompt = "Enter command: ";
const std::string quit = "Enter command: Reset is active\n";

const std::string flash_range = "start addressFlash memory list (0...4095) [0]: ";
const std::string lock_menu = "\nChoose a LOCK bit command\n"
                              " 1 - Disable writing of program and EEPROM memory\n"
                              " 2 - Disable writing and verification of program and EEPROM memory\n"
                              " 3 - Don't do anything\n"
                              ": ";
const std::string lock_1 = "Disable writing of program and EEPROM memory...\nAre you sure (Y/N)? ";
const std::string lock_2 =
    "Disable writing and verification of program and EEPROM memory...\nAre you sure (Y/N)? ";
const std::string erase = "\nChip ERASE...\nAre you sure (Y/N)? ";
const std::string load_flash = "Enter input program ROM file name (.ROM): ";
const std::string alter_flash =
    "Flash memory write address (0...4095) [0]: 16-bit word to write (0x0...0xffff) [0x0]: ";
const std::string alter_eeprom =
    "EEPROM write address (0...511) [0]: 8-bit byte to write (0x0...0xff) [0x0]: ";

const std::string enable = "ac 53 00 00";

// Files every run finds next to its board.
const char* const good_rom = "000010:1234\n000011:abcd\n000012:0000\n";
const char* const ends_rom = "000000:0001\n000002:0003\n";
const char* const ends_eep = "0000:01\n0002:03\n";

// The listing of erased program memory from lo to hi, as DP prints it.
std::string erased_listing(int lo, int hi) {
    std::string text;
    char cell[16];
    for (int a = lo; a <= hi; a++) {
        if ((a - lo) % 8 == 0) {
            snprintf(cell, sizeof cell, "\n%4.4x :", a);
            text += cell;
        }
        text += " ffff";
    }
    return text + "\n";
}

// The instructions on the trace of the cable's data register (LPT1): MOSI
// taken at each rising edge of SCK, eight bits a byte, four bytes an
// instruction, as "ac 53 00 00". Bits left over show as "+N bits".
std::vector<std::string> instructions_sent(const std::string& trace) {
    std::vector<std::string> sent;
    std::istringstream lines(trace);
    std::string line, current;
    unsigned previous = 0, byte = 0;
    int bits = 0;
    while (std::getline(lines, line)) {
        unsigned value;
        if (sscanf(line.c_str(), "W 378 %x", &value) != 1)
            continue;
        if ((value & 0x02) && !(previous & 0x02)) {
            byte = (byte << 1) | ((value >> 2) & 1);
            if (++bits % 8 == 0) {
                char hex[4];
                snprintf(hex, sizeof hex, "%02x", byte);
                current += (current.empty() ? "" : " ") + std::string(hex);
                byte = 0;
            }
            if (bits == 32) {
                sent.push_back(current);
                current.clear();
                bits = 0;
            }
        }
        previous = value;
    }
    if (bits != 0)
        sent.push_back("+" + std::to_string(bits) + " bits");
    return sent;
}

// The clock setting of a board, -1 when it has none (a board not yet
// written back by the program).
long board_clock(const std::string& board) {
    std::istringstream lines(board);
    std::string line;
    long clock = -1;
    while (std::getline(lines, line))
        sscanf(line.c_str(), "clock %ld", &clock);
    return clock;
}

struct session_case {
    const char* name = "";
    std::string board = ""; // settings added to a fresh board that traces to t.txt
    std::string input = ""; // the whole of standard input
    std::string out = "";   // standard output, exactly
    std::string err = "";
    int status = 0;
    std::string trace_end = "W 378 00";        // the last access: RESET held low
    std::vector<std::string> board_has = {};   // lines of the board afterwards
    std::vector<std::string> board_lacks = {}; // lines it no longer holds
    std::vector<std::string> sent = {};        // every instruction of the run, when given
    std::string saved = "";                    // expected text of out.rom, when given
};

const std::string a79(79, 'a');
const std::string A79(79, 'A');
const std::string name255(255, 'n');

const session_case session_cases[] = {
    {.name = "no_cable_ends_the_run",
     .board = "cable none\n",
     .input = "q\n",
     .out = "Placing chip into RESET\n",
     .err = "Can't find the AVR program cable on any LPT port!\n",
     .status = 1,
     .trace_end = "W 27a 0c"}, // the search's last access: no data register written
    {.name = "chip_not_answering_ends_the_run",
     .board = "chip none\n",
     .input = "q\n",
     .out = "Placing chip into RESET\nFound LPT1 (I/O base 0x378)\nChip can not be enabled...\n",
     .err = "(a new ATmega or ATtiny runs on a slow clock and answers only when named: add -part "
            "NAME, or -part auto)\n",
     .status = 1},
    {.name = "q_asserts_reset_and_quits",
     .input = "q\nDD\n",
     .out = opening + quit,
     .sent = {enable}},
    {.name = "end_of_input_at_the_command_prompt_quits", .input = "", .out = opening + quit},
    {.name = "empty_line_shows_the_menu_again",
     .input = "\nq\n",
     .out = opening + prompt + menu + quit},
    {.name = "debug_toggles_on_then_off",
     .input = "debug\nDd\nDEBUG\ndd\nq\n",
     .out = opening + prompt + "debug on\n" + prompt +
            "Device codes:[cmd: 30 adr_hi: 00 adr_lo: 00 data: 00" +
            " -> 00 30 00 1e]\n 1e[cmd: 30 adr_hi: 00 adr_lo: 01 data: 00 -> 00 30 00 93]\n" +
            " 93[cmd: 30 adr_hi: 00 adr_lo: 02 data: 00 -> 00 30 00 01]\n 01\n" + prompt +
            "debug off\n" + prompt + "Device codes: 1e 93 01\n" + quit},
    {.name = "command_with_a_trailing_blank_is_unknown",
     .input = "q \nq\n",
     .out = opening + prompt + "Unknown command (Q )!\a\n" + quit},
    // Bytes that could drive the terminal (escape sequences) show as \xNN.
    {.name = "unknown_command_shows_control_bytes_escaped",
     .input = "q\x1b]0;x\x07\t\x7f\xc3\xa9\nq\n",
     .out = opening + prompt + "Unknown command (Q\\x1b]0;X\\x07\\x09\\x7f\\xc3\\xa9)!\a\n" + quit},
    {.name = "over_long_command_line_is_unknown_and_its_rest_dropped",
     .input = a79 + "q\ndebug\nq\n",
     .out = opening + prompt + "Unknown command (" + A79 + ")!\a\n" + prompt + "debug on\n" + quit},
    {.name = "dp_with_defaults_lists_the_whole_memory",
     .input = "dp\n\n\nq\n",
     .out = opening + prompt + flash_range +
            "ending addressFlash memory list (0...4095) [4095]: " + erased_listing(0, 4095) + quit},
    {.name = "dp_start_above_the_memory_asks_again",
     .input = "dp\n5000\n4095\n\nq\n",
     .out = opening + prompt + flash_range + "Illegal start address 5000! (must be 0...4095)\n" +
            flash_range + "ending addressFlash memory list (4095...4095) [4095]: " +
            erased_listing(4095, 4095) + quit},
    {.name = "dp_end_below_the_start_asks_for_the_end_again",
     .board = "flash 000012:1234\n",
     .input = "dp\n16\n10\n0x17\nq\n",
     .out = opening + prompt + flash_range +
            "ending addressFlash memory list (16...4095) [4095]: " +
            "Illegal finish address 10! (must be 16...4095)\n" +
            "ending addressFlash memory list (16...4095) [4095]: " +
            "\n0010 : ffff ffff 1234 ffff ffff ffff ffff ffff\n" + quit},
    {.name = "dp_non_numeric_start_ends_the_program",
     .input = "dp\n12abc\nq\n",
     .out = opening + prompt + flash_range + "Non-numeric input!\n"},
    {.name = "end_of_input_at_a_range_prompt_ends_the_program",
     .input = "de\n",
     .out = opening + prompt + "start addressEEPROM memory list (0...511) [0]: "},
    {.name = "ce_answered_no_sends_nothing",
     .board = "flash 000010:1234\neeprom 0003:55\n",
     .input = "ce\nn\nq\n",
     .out = opening + prompt + erase + quit,
     .board_has = {"flash 000010:1234", "eeprom 0003:55"},
     .sent = {enable}},
    {.name = "ce_answered_yes_erases_the_chip",
     .board = "flash 000010:1234\neeprom 0003:55\nlock 1\n",
     .input = "CE\nyes\nq\n",
     .out = opening + prompt + erase + "Sending the chip ERASE command\n" + quit,
     .board_has = {"lock 0"},
     .board_lacks = {"flash 000010:1234", "eeprom 0003:55"},
     .sent = {enable, "ac 80 00 00", enable}},
    {.name = "end_of_input_at_a_yes_no_question_is_no",
     .board = "flash 000010:1234\n",
     .input = "ce\n",
     .out = opening + prompt + erase + quit,
     .board_has = {"flash 000010:1234"},
     .sent = {enable}},
    {.name = "over_long_answer_has_its_rest_dropped",
     .board = "flash 000010:1234\n",
     .input = "ce\nn" + std::string(78, 'x') + "q\ndebug\nq\n",
     .out = opening + prompt + erase + prompt + "debug on\n" + quit,
     .board_has = {"flash 000010:1234"},
     .sent = {enable}},
    {.name = "wl_other_choice_shows_the_lock_menu_again",
     .input = "wl\n7\n3\nq\n",
     .out = opening + prompt + lock_menu + lock_menu + quit,
     .board_has = {"lock 0"},
     .sent = {enable}},
    {.name = "wl_choice_3_does_nothing",
     .input = "wl\n3\nq\n",
     .out = opening + prompt + lock_menu + quit,
     .board_has = {"lock 0"},
     .sent = {enable}},
    {.name = "wl_choice_1_confirmed_write_protects",
     .input = "wl\n1\nY\nq\n",
     .out = opening + prompt + lock_menu + lock_1 + "Sending command\n" + quit,
     .board_has = {"lock 1"},
     .sent = {enable, "ac fd 00 00"}},
    {.name = "wl_choice_1_answered_2_asks_for_mode_2_only",
     .input = "wl\n1\n2\ny\nq\n",
     .out = opening + prompt + lock_menu + lock_1 + lock_2 + "Sending command\n" + quit,
     .board_has = {"lock 2"},
     .sent = {enable, "ac f9 00 00"}},
    {.name = "end_of_input_in_the_lock_menu_leaves_it",
     .input = "wl\n",
     .out = opening + prompt + lock_menu + quit,
     .board_has = {"lock 0"},
     .sent = {enable}},
    {.name = "end_of_input_at_the_lock_question_is_no",
     .input = "wl\n1\n",
     .out = opening + prompt + lock_menu + lock_1 + quit,
     .board_has = {"lock 0"},
     .sent = {enable}},
    {.name = "lp_of_a_missing_file_reports_and_goes_on",
     .input = "lp\nmissing.rom\nq\n",
     .out = opening + prompt + load_flash + quit,
     .err = "Cannot open input file missing.rom!\nmissing.rom: No such file or directory\n"},
    {.name = "lp_burns_the_file",
     .input = "lp\ngood.rom\nq\n",
     .out = opening + prompt + load_flash + "writing Flash memory (16-18)\n.\n" + quit,
     .board_has = {"flash 000010:1234", "flash 000011:abcd", "flash 000012:0000"}},
    {.name = "end_of_input_at_a_file_name_abandons_the_command",
     .input = "lp\n",
     .out = opening + prompt + load_flash + quit},
    {.name = "file_name_of_255_characters_is_taken_whole",
     .input = "lp\n" + name255 + "\nq\n",
     .out = opening + prompt + load_flash + quit,
     .err =
         "Cannot open input file " + name255 + "!\n" + name255 + ": No such file or directory\n"},
    {.name = "file_name_over_255_characters_abandons_the_command",
     .input = "lp\n" + name255 + "nq\ndebug\nq\n",
     .out = opening + prompt + load_flash + prompt + "debug on\n" + quit,
     .err = "File name too long (at most 255 characters)!\n"},
    {.name = "se_asks_for_the_file_name",
     .input = "se\n",
     .out = opening + prompt + "Enter output ROM file name (.EEP): " + quit},
    {.name = "sp_saves_the_range_typed",
     .board = "flash 000011:abcd\n",
     .input = "sp\nout.rom\n16\n0x12\nq\n",
     .out = opening + prompt + "Enter output ROM file name (.ROM): " +
            "start addressProgram memory save (0...4095) [0]: " +
            "ending addressProgram memory save (16...4095) [4095]: " +
            "Program memory file out.rom written (16-18)\n" + quit,
     .saved = "000010:ffff\n000011:abcd\n000012:ffff\n"},
    {.name = "ap_writes_the_word",
     .input = "ap\n0x20\nBeEf\nq\n",
     .out = opening + prompt + alter_flash + quit,
     .board_has = {"flash 000020:beef"}},
    {.name = "ae_writes_the_byte",
     .input = "ae\n511\n0xab\nq\n",
     .out = opening + prompt + alter_eeprom + quit,
     .board_has = {"eeprom 01ff:ab"}},
    // The word stays in the image: erased from the chip, it comes back
    // with the next burn of a range that covers it.
    // AP and AE keep their value in the image, but a later load burns only
    // its own records: the altered cell in its gap stays erased.
    {.name = "ap_word_stays_out_of_a_later_loads_gap",
     .input = "ap\n1\n1234\nce\ny\nlp\nends.rom\nq\n",
     .out = opening + prompt + alter_flash + prompt + erase + "Sending the chip ERASE command\n" +
            prompt + load_flash + "writing Flash memory (0-2)\n.\n" + quit,
     .board_has = {"flash 000000:0001", "flash 000002:0003"},
     .board_lacks = {"flash 000001:1234"}},
    {.name = "ae_byte_stays_out_of_a_later_loads_gap",
     .input = "ae\n1\nab\nce\ny\nle\nends.eep\nq\n",
     .out = opening + prompt + alter_eeprom + prompt + erase + "Sending the chip ERASE command\n" +
            prompt + "Enter input EEPROM file name (.EEP): writing EEPROM memory (0-2)\n.\n" + quit,
     .board_has = {"eeprom 0000:01", "eeprom 0002:03"},
     .board_lacks = {"eeprom 0001:ab"}},
    {.name = "ap_non_numeric_returns_to_the_commands",
     .input = "ap\n0x20\nxyz\nq\n",
     .out = opening + prompt + alter_flash + "Non-numeric input!\n" + quit,
     .sent = {enable}},
    {.name = "end_of_input_at_an_alter_prompt_returns_to_the_commands",
     .input = "ae\n",
     .out = opening + prompt + "EEPROM write address (0...511) [0]: " + quit,
     .sent = {enable}},
};

void PrintTo(const session_case& c, std::ostream* os) { *os << c.name; }

class InteractiveSession : public testing::TestWithParam<session_case> {};

TEST_P(InteractiveSession, Runs) {
    const session_case& c = GetParam();
    temp_folder dir;
    write_file(dir.path("b.sim"), "trace t.txt\n" + c.board);
    write_file(dir.path("good.rom"), good_rom);
    write_file(dir.path("ends.rom"), ends_rom);
    write_file(dir.path("ends.eep"), ends_eep);

    run_result r = run_parisp({"-sim", "b.sim"}, c.input, dir.dir);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::string board = read_file(dir.path("b.sim"));
    for (const std::string& line : c.board_has)
        EXPECT_EQ(count_lines(board, line), 1) << line << " missing from\n" << board;
    for (const std::string& line : c.board_lacks)
        EXPECT_EQ(count_lines(board, line), 0) << line << " still in\n" << board;
    std::string trace = read_file(dir.path("t.txt"));
    EXPECT_EQ(last_line(trace).rfind(c.trace_end, 0), 0u) << last_line(trace);
    if (!c.sent.empty()) {
        EXPECT_EQ(instructions_sent(trace), c.sent);
    }
    if (!c.saved.empty()) {
        EXPECT_EQ(read_file(dir.path("out.rom")), c.saved);
    }
}

INSTANTIATE_TEST_SUITE_P(, InteractiveSession, testing::ValuesIn(session_cases),
                         [](const testing::TestParamInfo<session_case>& p) {
                             return std::string(p.param.name);
                         });

struct signal_case {
    const char* name = "";
    int sig = 0;
    std::string input = "";      // typed before the signal
    std::string wait_for = "";   // shown by the program before the signal
    std::string board = "";      // settings added to the board
    bool burned = false;         // the signal came during a burn that had begun
    std::string name_shown = ""; // the signal as the closing line names it
};

const signal_case signal_cases[] = {
    {.name = "interrupt_at_the_command_prompt",
     .sig = SIGINT,
     .input = "",
     .wait_for = prompt,
     .name_shown = "SIGINT"},
    {.name = "terminate_at_a_range_prompt",
     .sig = SIGTERM,
     .input = "dp\n",
     .wait_for = flash_range,
     .name_shown = "SIGTERM"},
    {.name = "hangup_at_a_file_name_prompt",
     .sig = SIGHUP,
     .input = "lp\n",
     .wait_for = load_flash,
     .name_shown = "SIGHUP"},
    // Each flash byte takes a million ticks: the burn runs for many seconds.
    {.name = "terminate_during_a_burn",
     .sig = SIGTERM,
     .input = "lp\nlong.rom\n",
     .wait_for = "writing Flash memory (0-4095)\n.",
     .board = "flash-ticks 1000000\n",
     .burned = true,
     .name_shown = "SIGTERM"},
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class InteractiveSignal : public testing::TestWithParam<signal_case> {};

TEST_P(InteractiveSignal, EndsThroughTheExitHook) {
    const signal_case& c = GetParam();
    temp_folder dir;
    write_file(dir.path("b.sim"), "trace t.txt\n" + c.board);
    write_file(dir.path("long.rom"), full_program_rom(0x1234));

    int status;
    {
        background_run run({"-sim", "b.sim"}, dir.dir);
        run.type(c.input);
        ASSERT_TRUE(run.wait_for_output(c.wait_for, 20)) << run.output();
        run.send(c.sig);
        status = run.wait_for_exit(20);
        const std::string& out = run.output();
        EXPECT_EQ(count_lines(out, "Reset is active"), 0) << out;
        // The line that says so starts a line of its own, after the prompt
        // or the dots.
        const std::string said = c.wait_for.substr(c.wait_for.size() - 1) +
                                 "\nparisp: interrupted (" + c.name_shown +
                                 "); the chip may be partly programmed\n";
        ASSERT_GE(out.size(), said.size());
        EXPECT_EQ(out.substr(out.size() - said.size()), said);
    }
    EXPECT_EQ(status, 128 + c.sig);
    std::string board = read_file(dir.path("b.sim"));
    EXPECT_GT(board_clock(board), 0) << "board not saved:\n" << board;
    EXPECT_EQ(count_lines(board, "flash 000000:1234"), c.burned ? 1 : 0) << board;
    std::string trace = read_file(dir.path("t.txt"));
    EXPECT_EQ(last_line(trace).rfind("W 378 00", 0), 0u) << last_line(trace);
}

INSTANTIATE_TEST_SUITE_P(, InteractiveSignal, testing::ValuesIn(signal_cases),
                         [](const testing::TestParamInfo<signal_case>& p) {
                             return std::string(p.param.name);
                         });

// A closed standard input is an input that has ended.
TEST(InteractiveInput, ClosedStandardInputQuits) {
    temp_folder dir;
    write_file(dir.path("b.sim"), "trace t.txt\n");
    background_run run({"-sim", "b.sim"}, dir.dir, true);
    EXPECT_EQ(run.wait_for_exit(20), 0);
    EXPECT_EQ(run.output(), opening + quit);
    EXPECT_EQ(last_line(read_file(dir.path("t.txt"))).rfind("W 378 00", 0), 0u);
}

} // namespace
