// SPDX-License-Identifier: GPL-3.0-or-later
// The program end to end on simulated boards: finding the cable, entering
// programming mode, the chip options, bad options and the state of RESET at
// exit, checked through the program's output and the board's access trace.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string usage(const std::string& name, const std::string& delay) {
    return "usage: " + name +
           " [options]\n"
           "options:\n"
           "   -d         - set debug mode\n"
           "   -lptx      - look for program cable on parallel port LPTx\n"
           "   -xNNN      - program delay factor (default " +
           delay +
           ")\n"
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
           "   -rp        - Read/write Protect Program/EEPROM memory\n"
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
           "calibration : w|r|v : file or - : i|e|r|t|a|m|h|d|o|b)\n";
}

const std::string found_lpt1 = "Found LPT1 (I/O base 0x378)\n";
// Standard error after a failed Programming Enable where no -part was given.
const std::string unnamed = "(a new ATmega or ATtiny runs on a slow clock and answers only when "
                            "named: add -part NAME, or -part auto)\n";

int count_prefixed(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines_of(text))
        if (line.rfind(prefix, 0) == 0)
            n++;
    return n;
}

// The lone SCK pulses between Programming Enable attempts: SCK high, then a
// wait of 4 units (bits of an instruction have no wait).
int sck_pulses(const std::string& trace) {
    int n = 0;
    const std::string pulse = "W 378 02\nR 37a 0c x8000\nW 378 00\nR 37a 0c x8000\n";
    for (size_t at = trace.find(pulse); at != std::string::npos; at = trace.find(pulse, at + 1))
        n++;
    return n;
}

struct cable_case {
    const char* name;
    std::string board; // settings; a trace line is added
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string trace_end; // the trace must end with these lines ("" = no check)
};

class CableRun : public ::testing::Test {
  protected:
    temp_folder tmp;
    std::string board = tmp.path("board.sim");
    std::string trace = tmp.path("trace.log");

    run_result run(const std::string& settings, std::vector<std::string> args,
                   const std::string& input = "") {
        write_file(board, settings + "\ntrace trace.log\n"); // beside the board
        write_file(trace, "");
        args.insert(args.begin(), {"-sim", board});
        return run_parisp(args, input);
    }
};

// The options of the chip as a whole on the program's own cable: their
// output, status and the trace's end (RESET as the run leaves it).
std::vector<cable_case> option_cases() {
    return {
        {"device codes", "", {"-dd"}, 0, found_lpt1 + "Device codes: 1e 93 01\n", "", "W 378 00\n"},
        {"other device codes",
         "signature 0x1e 91 0a",
         {"-dd"},
         0,
         found_lpt1 + "Device codes: 1e 91 0a\n",
         "",
         "W 378 00\n"},
        {"-en releases RESET after a thousand writes holding it",
         "",
         {"-en"},
         0,
         found_lpt1,
         "",
         "R 37a 0c x8000\nW 378 00 x1000\nW 378 01\n"},
        {"write protect",
         "",
         {"-wp"},
         0,
         found_lpt1 + "Sent write protect bit\n",
         "",
         "W 378 00\n"},
        {"read protect",
         "",
         {"-rp"},
         0,
         found_lpt1 + "Sent write protect and read protect bits\n",
         "",
         "W 378 00\n"},
        {"erase",
         "",
         {"-ce"},
         0,
         found_lpt1 + "Sending the chip ERASE command\n",
         "",
         "W 378 00\n"},
        {"stray argument after an erase",
         "",
         {"-ce", "stray"},
         1,
         found_lpt1 + "Sending the chip ERASE command\n",
         usage("parisp", "2000"),
         "W 378 00\n"},
        {"-x0 shows the rejected factor", "", {"-x0", "-dd"}, 1, "", usage("parisp", "0"), ""},
        {"-x beyond 16 bits is refused", "", {"-x65536"}, 1, "", usage("parisp", "65536"), ""},
        {"-x negative", "", {"-x-5"}, 1, "", usage("parisp", "-5"), ""},
        {"unknown option",
         "",
         {"-q"},
         1,
         "",
         "parisp: unknown option (-q)!\n" + usage("parisp", "2000"),
         ""},
        {"-lp1 is neither -lpt nor -lp",
         "",
         {"-lp1"},
         1,
         "",
         "parisp: unknown option (-lp1)!\n" + usage("parisp", "2000"),
         ""},
        {"no such port",
         "",
         {"-lpt3", "-dd"},
         1,
         "",
         "parisp: no such LPT port (-lpt3)!  Use -lpt0, -lpt1 or -lpt2.\n",
         ""},
        {"cable on another port",
         "",
         {"-lpt2"},
         1,
         "",
         "Can't find the AVR program cable on LPT2!\n",
         ""},
        {"no cable",
         "cable none",
         {"-dd"},
         1,
         "",
         "Can't find the AVR program cable on any LPT port!\n",
         ""},
        {"the earlier port is still reset at exit",
         "",
         {"-lpt1", "-lpt2"},
         1,
         found_lpt1,
         "Can't find the AVR program cable on LPT2!\n",
         "W 27a 0c\nW 378 00\n"},
        {"no chip on the cable",
         "chip none",
         {"-dd"},
         1,
         found_lpt1 + "Chip can not be enabled...\n",
         unnamed,
         "W 378 02\nR 37a 0c x8000\nW 378 00\nR 37a 0c x8000\nW 378 00 x2\n"},
        {"MISO stuck high",
         "miso high",
         {"-dd"},
         1,
         found_lpt1 + "Chip can not be enabled...\n",
         unnamed,
         "W 378 00 x2\n"},
        {"after -en a failing enable still releases RESET",
         "",
         {"-en", "-lpt1", "-dd"},
         0,
         found_lpt1 + found_lpt1 + "Device codes: 1e 93 01\n",
         "",
         "W 378 00 x1000\nW 378 01\n"},
        {"a delay too short for the chip's reset",
         "",
         {"-x1", "-dd"},
         1,
         found_lpt1 + "Chip can not be enabled...\n",
         unnamed,
         "W 378 00 x2\n"},
        {"a short delay where the chip allows it",
         "reset-ticks 20",
         {"-x1", "-dd"},
         0,
         found_lpt1 + "Device codes: 1e 93 01\n",
         "",
         "W 378 00\n"},
        {"-sim after the cable was found",
         "",
         {"-lpt1", "-sim", "other.sim"},
         1,
         found_lpt1,
         "parisp: -sim must come before the options that use the cable\n",
         "R 379 30\nW 378 00\n"},
        {"-sim without its file", "", {"-sim"}, 1, "", usage("parisp", "2000"), ""},
        // What the user asked for goes to standard output, status 0; the
        // options after it are not carried out.
        {"-h", "", {"-h", "-dd"}, 0, usage("parisp", "2000"), "", ""},
        {"--help with a delay factor", "", {"-x300", "--help"}, 0, usage("parisp", "300"), "", ""},
        {"--help after an option that used the chip",
         "",
         {"-dd", "--help"},
         0,
         found_lpt1 + "Device codes: 1e 93 01\n" + usage("parisp", "2000"),
         "",
         "W 378 00\n"},
        {"--version", "", {"--version", "-dd"}, 0, "parisp " PARISP_VERSION "\n", "", ""},
    };
}

TEST_F(CableRun, OptionsMessagesStatusAndResetAtExit) {
    for (const cable_case& c : option_cases()) {
        SCOPED_TRACE(c.name);
        run_result r = run(c.board, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        std::string t = read_file(trace);
        if (!c.trace_end.empty()) {
            ASSERT_GE(t.size(), c.trace_end.size());
            EXPECT_EQ(t.substr(t.size() - c.trace_end.size()), c.trace_end);
        } else {
            EXPECT_EQ(count_prefixed(t, "W 378"), 0) << "no data register write expected";
        }
    }
}

// The numbers of -x and -lpt are taken whole: one beyond the signed 16-bit
// range is refused like one that is not positive, never wrapped onto a small
// one (-x65537 once ran as -x1, -lpt65537 as -lpt1). The conversion stays
// lenient: blanks before the digits, anything after them ignored.
TEST_F(CableRun, NumbersOfXAndLptBeyond16BitsAreRefusedNotWrapped) {
    const std::string codes = found_lpt1 + "Device codes: 1e 93 01\n";
    const auto no_lpt = [](const std::string& option) {
        return "parisp: no such LPT port (" + option + ")!  Use -lpt0, -lpt1 or -lpt2.\n";
    };
    struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        std::string trace_has; // "" : no data register write at all
    } cases[] = {
        {"-x32767, the largest factor, waits with all of it",
         {"-x32767", "-dd"},
         0,
         codes,
         "",
         "W 378 00\nR 37a 0c x655340\n"},
        {"-x32768", {"-x32768", "-dd"}, 1, "", usage("parisp", "32768"), ""},
        {"-x65537", {"-x65537", "-dd"}, 1, "", usage("parisp", "65537"), ""},
        {"-x-65535", {"-x-65535", "-dd"}, 1, "", usage("parisp", "-65535"), ""},
        {"-x beyond every integer",
         {"-x99999999999999999999", "-dd"},
         1,
         "",
         usage("parisp", std::to_string(LONG_MAX)),
         ""},
        {"-x with blanks before and a tail after the digits",
         {"-x 300x", "-dd"},
         0,
         codes,
         "",
         "W 378 00\nR 37a 0c x6000\n"},
        {"-lpt65537", {"-lpt65537", "-dd"}, 1, "", no_lpt("-lpt65537"), ""},
        {"-lpt65536", {"-lpt65536", "-dd"}, 1, "", no_lpt("-lpt65536"), ""},
        {"-lpt-65535", {"-lpt-65535", "-dd"}, 1, "", no_lpt("-lpt-65535"), ""},
        {"-lpt with blanks before and a tail after the digits",
         {"-lpt 1x", "-dd"},
         0,
         codes,
         "",
         "W 378 00\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run("", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        std::string t = read_file(trace);
        if (c.trace_has.empty())
            EXPECT_EQ(count_prefixed(t, "W 378"), 0) << "no data register write expected";
        else
            EXPECT_NE(t.find(c.trace_has), std::string::npos) << t.substr(0, 600);
    }
}

TEST_F(CableRun, CableFoundOnEachPortWithTheOthersRestored) {
    const char* ports[] = {"lpt0", "lpt1", "lpt2"};
    const char* bases[] = {"3bc", "378", "278"};
    const char* statuses[] = {"3bd", "379", "279"};
    const char* controls[] = {"3be", "37a", "27a"};
    const char* found[] = {"Found LPT0 (I/O base 0x3bc)\n", "Found LPT1 (I/O base 0x378)\n",
                           "Found LPT2 (I/O base 0x278)\n"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(ports[i]);
        run_result r = run(std::string("cable ") + ports[i], {"-dd"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(found[i]) + "Device codes: 1e 93 01\n");
        std::string t = read_file(trace);
        // Every port probed before reads all ones and gets its control register back.
        for (int j = 0; j < i; j++) {
            std::string ctl = controls[j], stat = statuses[j];
            std::string probe =
                "R " + ctl + " 0c\nW " + ctl + " 0e\nR " + stat + " ff x2\nW " + ctl + " 0c\n";
            EXPECT_NE(t.find(probe), std::string::npos) << t.substr(0, 400);
        }
        // The cable's port: SENSE low with LOOP set, high once LOOP is cleared.
        std::string base = bases[i], ctl = controls[i], stat = statuses[i];
        std::string answer = "R " + ctl + " 0c\nW " + ctl + " 0e\nR " + stat + " 10\nW " + ctl +
                             " 0c\nR " + stat + " 30\nW " + base + " 00\n";
        EXPECT_NE(t.find(answer), std::string::npos) << t.substr(0, 600);
        // Nothing probed after the cable was found.
        for (int j = i + 1; j < 3; j++)
            EXPECT_EQ(t.find(std::string(" ") + bases[j]), std::string::npos);
    }
}

TEST_F(CableRun, ProgrammingEnableRetriesWithAnScKPulseEach) {
    struct {
        int out_of_step;
        int attempts;
    } cases[] = {{0, 1}, {3, 4}, {7, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out_of_step);
        run_result r = run("out-of-step " + std::to_string(c.out_of_step), {"-d", "-dd"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(count_prefixed(r.out, "[cmd: ac adr_hi: 53 adr_lo: 00 data: 00"), c.attempts);
        EXPECT_EQ(count_lines(r.out, "r3=ff "), c.attempts - 1);
        EXPECT_EQ(count_lines(r.out, "r3=53 "), 1);
        EXPECT_EQ(count_lines(r.out, "Chip enabled "), 1);
        EXPECT_EQ(sck_pulses(read_file(trace)), c.attempts - 1);
    }

    // A chip that never answers: ten attempts, each followed by its pulse.
    run_result r = run("chip none", {"-d", "-dd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_prefixed(r.out, "[cmd: ac adr_hi: 53"), 10);
    EXPECT_EQ(count_lines(r.out, "r3=ff "), 10);
    EXPECT_EQ(sck_pulses(read_file(trace)), 10);
    EXPECT_NE(r.out.find("Chip can not be enabled...\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Device codes"), std::string::npos);
}

TEST_F(CableRun, DebugTraceOfTheCableSearchAndTheEnable) {
    run_result r = run("cable lpt1", {"-d", "-dd"});
    EXPECT_EQ(r.status, 0);
    const std::string start = "LPT0 (0x3bc): status=0xff\n"
                              "\tstatus=0xff\n"
                              "LPT1 (0x378): status=0x10\n"
                              "\tstatus=0x30\n" +
                              found_lpt1 +
                              "Sending the programming enable command\n"
                              "[cmd: ac adr_hi: 53 adr_lo: 00 data: 00 -> ff ff 53 00]\n"
                              "r3=53 \n"
                              "Chip enabled \n"
                              "Device codes:[cmd: 30 adr_hi: 00 adr_lo: 00 data: 00 -> ";
    EXPECT_EQ(r.out.substr(0, start.size()), start);
}

TEST_F(CableRun, ChipOptionsChangeTheBoard) {
    run(" flash 000010:1234\neeprom 0005:aa\nlock 1", {"-ce"});
    std::string b = read_file(board);
    EXPECT_EQ(b.find("flash 0"), std::string::npos);
    EXPECT_EQ(b.find("eeprom 0"), std::string::npos);
    EXPECT_NE(b.find("\nlock 0\n"), std::string::npos);

    run("", {"-wp"});
    EXPECT_NE(read_file(board).find("\nlock 1\n"), std::string::npos);
    run("", {"-rp", "-dd"});
    EXPECT_NE(read_file(board).find("\nlock 2\n"), std::string::npos);
}

// RESET rises after the erase's wait of 20 units; an erase still under way
// then is cut short and leaves the chip unerased. At the default factor the
// wait covers an erase of 40001 ticks: its 40000 reads and the write that
// raises RESET.
TEST_F(CableRun, TheEraseRunsItsWholeTimeBeforeResetRises) {
    struct {
        const char* what;
        std::string settings;
        std::vector<std::string> args;
        bool erased;
    } cases[] = {
        {"an erase as long as the wait", "erase-ticks 40001", {"-ce"}, true},
        {"an erase longer than the wait", "erase-ticks 40002", {"-ce"}, false},
        {"a larger delay factor waits it out", "erase-ticks 40002", {"-x2001", "-ce"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_result r = run(c.settings + "\nflash 000123:1234\neeprom 0005:aa", c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, found_lpt1 + "Sending the chip ERASE command\n");
        std::string b = read_file(board);
        EXPECT_EQ(b.find("\nflash 000123:1234\n") == std::string::npos, c.erased) << b;
        EXPECT_EQ(b.find("\neeprom 0005:aa\n") == std::string::npos, c.erased) << b;
    }
}

TEST_F(CableRun, ProgramNameWithoutDirectories) {
    struct {
        const char* argv0;
        const char* name;
    } cases[] = {{"C:\\TOOLS\\PROG.EXE", "PROG.EXE"},
                 {"/usr/local/bin/parisp", "parisp"},
                 {"dir/sub\\x.y", "x.y"}};
    for (const auto& c : cases) {
        run_result r = run_parisp_as(c.argv0, {"-q"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.name) + ": unknown option (-q)!\n" + usage(c.name, "2000"));
    }
}

// Without a board the real ports are used. This machine has none the kernel
// knows, and the tests never let the program use direct I/O: the search fails
// and says what to do, and no port is written.
TEST_F(CableRun, WithoutABoardTheRealPortsAreSearched) {
    if (file_exists("/proc/sys/dev/parport"))
        GTEST_SKIP() << "this machine has parallel ports";
    run_result r = run_parisp({"-dd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = "Can't find the AVR program cable on any LPT port!\n"
                             "parisp: no parallel port known to the kernel: load parport_pc and "
                             "ppdev (sudo modprobe parport_pc ppdev); direct I/O ";
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    EXPECT_EQ(r.err.find('\n', head.size()), r.err.size() - 1) << "one reason: " << r.err;
}

TEST_F(CableRun, OptionsThatDoNotEnableLeadIntoTheMenu) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-d"}, {"-lpt1"}, {"-x3000"}}) {
        run_result r = run("", args, "q\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Placing chip into RESET\n"), std::string::npos);
        EXPECT_NE(r.out.find(" CE - Chip Erase\n"), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.size() - 16), "Reset is active\n");
        bool lpt1_first = !args.empty() && args[0] == "-lpt1";
        // -lpt1 finds the cable before the menu's own search would.
        EXPECT_EQ(r.out.rfind(lpt1_first ? found_lpt1 : "Placing", 0), 0u);
        EXPECT_EQ(r.out.find("Sending the programming enable command") != std::string::npos,
                  !args.empty() && args[0] == "-d");
    }
}

TEST_F(CableRun, BadBoardFileStopsBeforeAnyPortAccess) {
    struct {
        const char* text;
        const char* err;
    } cases[] = {
        {"cable lpt1\nspeed 9\n", " line 2: "},
        {"cable lpt4\n", " line 1: "},
        {"reset-ticks many\n", " line 1: "},
        {"\n\nflash 001000:1234\n", " line 3: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(board, c.text);
        run_result r = run_parisp({"-sim", board, "-dd"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("parisp: " + board + c.err, 0), 0u) << r.err;
        EXPECT_EQ(read_file(board), c.text) << "the board is left as it was";
    }
}

// A board that could not be saved at the end stops the run at once, before
// anything is sent to a port: a read-only board, a board in a read-only
// folder. Run as another user than root, whom no permission stops.
TEST_F(CableRun, ABoardThatCannotBeSavedStopsBeforeAnyPortAccess) {
    struct {
        const char* what;
        mode_t folder_mode, board_mode;
        std::string err;
    } cases[] = {
        {"a read-only board", 0777, 0444,
         "parisp: board.sim: cannot open it for reading and writing: Permission denied\n"},
        {"a board in a read-only folder", 0555, 0666,
         "parisp: board.sim: cannot create the temporary file for its save: Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "trace trace.log\nclock 7\n";
        write_file(board, text);
        write_file(trace, "");
        ASSERT_EQ(chmod(board.c_str(), c.board_mode), 0);
        ASSERT_EQ(chmod(trace.c_str(), 0666), 0);
        ASSERT_EQ(chmod(tmp.dir.c_str(), c.folder_mode), 0);
        run_result r =
            run_parisp_with({"-sim", "board.sim", "-dd"}, {.cwd = tmp.dir, .as_nobody = true});
        ASSERT_EQ(chmod(tmp.dir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(board.c_str(), 0600), 0);
        if (r.status == 126)
            GTEST_SKIP() << "the program cannot be run as user nobody from here";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(board), text);
        EXPECT_EQ(read_file(trace), "") << "a port was touched";
        EXPECT_EQ(files_in(tmp.dir), (std::vector<std::string>{"board.sim", "trace.log"}));
    }
}

TEST_F(CableRun, ABoardInUseIsRefusedAndLeftAlone) {
    write_file(board, "lock 1\n");
    int fd = open(board.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    run_result r = run_parisp({"-sim", board, "-ce"});
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(board), "lock 1\n");
}

TEST_F(CableRun, AMissingBoardStartsFreshAndIsKept) {
    std::string fresh = tmp.path("new.sim");
    run_result r = run_parisp({"-sim", fresh, "-dd"});
    EXPECT_EQ(r.status, 0);
    std::string b = read_file(fresh);
    for (const char* setting :
         {"\npart at90s8515\n", "\ncable lpt1\n", "\nchip present\n", "\nmiso chip\n",
          "\nout-of-step 0\n", "\nreset-ticks 20000\n", "\nlock 0\n"})
        EXPECT_NE(b.find(setting), std::string::npos) << setting;
    // The settings that follow the part are its own: the file leaves them out.
    for (const char* setting : {"\nflash-ticks ", "\nsignature "})
        EXPECT_EQ(b.find(setting), std::string::npos) << setting;
    EXPECT_NE(b.find("\nclock "), std::string::npos);
    EXPECT_EQ(b.find("\nclock 0\n"), std::string::npos) << "the run took time";
}

} // namespace

// ------------------------------------------------------- every cable

namespace {

// The last n entries of a story (all of it when shorter).
std::vector<std::string> last_of(const std::vector<std::string>& story, size_t n) {
    return {story.end() - static_cast<long>(std::min(n, story.size())), story.end()};
}

// The events of a story that drive a line (delays left out).
int line_events(const std::vector<std::string>& story) {
    int n = 0;
    for (const std::string& e : story)
        n += e.rfind("delay", 0) != 0;
    return n;
}

} // namespace

// The options above on every cable of the table, each on a board wired as
// that cable: the same output and status, and the chip's lines end the run
// as they do on the program's own cable.
TEST_F(CableRun, EveryCableRunsTheOptionsAsTheProgramsOwn) {
    for (int i = 0; i < cable_count; i++) {
        const cable_desc& cable = cable_table[i];
        for (const cable_case& c : option_cases()) {
            SCOPED_TRACE(std::string(cable.name) + ": " + c.name);
            std::vector<std::string> args = {"-cable", cable.name};
            args.insert(args.end(), c.args.begin(), c.args.end());
            run_result r = run(std::string("wiring ") + cable.name + "\n" + c.board, args);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            std::vector<std::string> story = line_story(read_file(trace), cable);
            if (c.trace_end.empty()) {
                EXPECT_EQ(line_events(story), 0) << "no line of the cable driven";
                continue;
            }
            // Buffers off at the end: the chip sees RESET pulled up, as released.
            for (std::string& e : story)
                if (e.rfind("off ", 0) == 0)
                    e.erase(0, 4);
            std::vector<std::string> expected = line_story(c.trace_end);
            EXPECT_EQ(last_of(story, expected.size()), expected);
        }
    }
}

TEST_F(CableRun, EveryCableWalksAChipOutOfStepBackWithAnSckPulseEach) {
    const std::vector<std::string> pulse = {"reset sck=1 mosi=0", "delay x8000",
                                            "reset sck=0 mosi=0", "delay x8000"};
    for (int i = 0; i < cable_count; i++) {
        const cable_desc& cable = cable_table[i];
        SCOPED_TRACE(cable.name);
        run_result r = run(std::string("wiring ") + cable.name + "\nout-of-step 3",
                           {"-cable", cable.name, "-d", "-dd"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(count_prefixed(r.out, "[cmd: ac adr_hi: 53 adr_lo: 00 data: 00"), 4);
        std::vector<std::string> story = line_story(read_file(trace), cable);
        int pulses = 0;
        for (size_t at = 0; at + pulse.size() <= story.size(); at++)
            pulses += std::equal(pulse.begin(), pulse.end(), story.begin() + static_cast<long>(at));
        EXPECT_EQ(pulses, 3);
    }
}

// The registers as each cable leaves them, worked out by hand from its pins:
// RESET held (the chip stays in reset), or after -en a thousand writes
// holding it and then RESET released with the buffers off.
TEST_F(CableRun, EachCableLeavesTheChipAsTheRunAsks) {
    struct {
        const char* cable;
        std::string held, released;
    } cases[] = {
        {"parisp", "R 37a 0c x8000\nW 378 00\n", "R 37a 0c x8000\nW 378 00 x1000\nW 378 01\n"},
        {"dapa", "R 37a 01 x8000\nW 37a 01\n", "R 37a 01 x8000\nW 37a 01 x1000\nW 37a 05\n"},
        {"stk200", "R 37a 0c x8000\nW 378 00\n", "R 37a 0c x8000\nW 378 00 x1000\nW 378 8c\n"},
        {"bsd", "R 37a 0c x8000\nW 378 00\n", "R 37a 0c x8000\nW 378 00 x1000\nW 378 20\n"},
        {"dt006", "R 37a 0c x8000\nW 378 00\n", "R 37a 0c x8000\nW 378 00 x1000\nW 378 04\n"},
    };
    ASSERT_EQ(std::size(cases), static_cast<size_t>(cable_count)) << "a case for every cable";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cable);
        for (bool release : {false, true}) {
            run_result r =
                run(std::string("wiring ") + c.cable, {"-cable", c.cable, release ? "-en" : "-dd"});
            EXPECT_EQ(r.status, 0);
            const std::string& end = release ? c.released : c.held;
            std::string t = read_file(trace);
            ASSERT_GE(t.size(), end.size());
            EXPECT_EQ(t.substr(t.size() - end.size()), end);
        }
    }
}

// Loading, verifying and saving both memories, on a byte-mode part and a
// page-mode part (whose exchange skips the replies it does not need): every
// cable sends the chip the same instructions as the program's own, and the
// chip and the files end up the same.
TEST_F(CableRun, EveryCableProgramsTheChipAsTheProgramsOwn) {
    std::string rom, eep;
    char record[32];
    for (unsigned a = 0; a < 70; a++) {
        snprintf(record, sizeof record, "%6.6x:%4.4x\n", a, (a * 40503u + 17u) & 0xFFFF);
        rom += record;
    }
    for (unsigned a = 0; a < 9; a++) {
        snprintf(record, sizeof record, "%4.4x:%2.2x\n", a + 0x20, (a * 37u + 5u) & 0xFF);
        eep += record;
    }
    write_file(tmp.path("p.rom"), rom);
    write_file(tmp.path("e.eep"), eep);
    for (const char* part : {"at90s8515", "atmega8"}) {
        const std::vector<std::string> args = {"-part",
                                               part,
                                               "-ce",
                                               "-lp",
                                               tmp.path("p.rom"),
                                               "-le",
                                               tmp.path("e.eep"),
                                               "-vp",
                                               tmp.path("p.rom"),
                                               "-sp",
                                               tmp.path("back.rom"),
                                               "-dp",
                                               "0",
                                               "3"};
        // A chip clocked fast: every cable's exchange reaches it unheld.
        run_result own = run(std::string("sck-min-ticks 0\npart ") + part, args);
        ASSERT_EQ(own.status, 0) << own.err;
        std::vector<std::string> sent = sent_instructions(read_file(trace));
        std::vector<std::string> cells = records_of(read_file(board));
        ASSERT_GT(sent.size(), 200u);
        EXPECT_EQ(read_file(tmp.path("back.rom")), rom);
        for (int i = 1; i < cable_count; i++) {
            const cable_desc& cable = cable_table[i];
            SCOPED_TRACE(std::string(cable.name) + " " + part);
            std::filesystem::remove(tmp.path("back.rom"));
            std::vector<std::string> with_cable = {"-cable", cable.name};
            with_cable.insert(with_cable.end(), args.begin(), args.end());
            run_result r =
                run(std::string("sck-min-ticks 0\nwiring ") + cable.name + "\npart " + part,
                    with_cable);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, own.out);
            EXPECT_EQ(r.err, own.err);
            // Where MOSI and SCK share no register, the page-mode exchange
            // takes a few accesses more, so data polling may read once more
            // or less; the writes are the same.
            std::vector<std::string> cable_sent = sent_instructions(read_file(trace), cable);
            if (cable.mosi.reg == cable.sck.reg || std::string(part) == "at90s8515")
                EXPECT_EQ(cable_sent, sent);
            else
                EXPECT_EQ(writes_of(cable_sent), writes_of(sent));
            EXPECT_EQ(records_of(read_file(board)), cells);
            EXPECT_EQ(read_file(tmp.path("back.rom")), rom);
        }
    }
}

// A cable without a sense loop is taken on the first port that is there;
// a port that reads all ones is none. Programming Enable then decides.
TEST_F(CableRun, ACableWithoutASenseLoopIsTakenWhereAPortIs) {
    struct {
        const char* what;
        std::string board;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {"the cable on LPT2: LPT0 and LPT1 read all ones",
         "cable lpt2",
         {"-dd"},
         0,
         "Found LPT2 (I/O base 0x278)\nDevice codes: 1e 93 01\n",
         ""},
        {"-lpt1 where no port is",
         "cable lpt2",
         {"-lpt1"},
         1,
         "",
         "Can't find the AVR program cable on LPT1!\n"},
        {"no cable at all",
         "cable none",
         {"-dd"},
         1,
         "",
         "Can't find the AVR program cable on any LPT port!\n"},
        {"a port with the cable but no chip",
         "chip none",
         {"-dd"},
         1,
         found_lpt1 + "Chip can not be enabled...\n",
         unnamed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-cable", "stk200"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run("wiring stk200\n" + c.board, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    run_result r = run("wiring dapa\ncable lpt2", {"-cable", "dapa", "-d", "-dd"});
    EXPECT_EQ(r.out.rfind("LPT0 (0x3bc): status=0xff\nLPT1 (0x378): status=0xff\n"
                          "LPT2 (0x278): status=0x78\nFound LPT2 (I/O base 0x278)\n",
                          0),
              0u)
        << r.out;
}

// The arguments name the board as BOARD.
TEST_F(CableRun, CableChoiceAndItsMistakes) {
    struct {
        const char* what;
        std::string board;
        std::vector<std::string> args;
        int status;
        std::string out, err;
        bool port_touched;
    } cases[] = {
        {"no such cable",
         "",
         {"-sim", "BOARD", "-cable", "lpt"},
         1,
         "",
         "parisp: no such cable (lpt)!  Use -cable list to see them.\n",
         false},
        {"any case",
         "wiring dt006",
         {"-sim", "BOARD", "-cable", "DT006", "-dd"},
         0,
         found_lpt1 + "Device codes: 1e 93 01\n",
         "",
         true},
        {"-cable before -sim",
         "wiring bsd",
         {"-cable", "bsd", "-sim", "BOARD", "-dd"},
         0,
         found_lpt1 + "Device codes: 1e 93 01\n",
         "",
         true},
        {"-cable after the cable was found",
         "",
         {"-sim", "BOARD", "-dd", "-cable", "dapa"},
         1,
         found_lpt1 + "Device codes: 1e 93 01\n",
         "parisp: -cable must come before the options that use the cable\n",
         true},
        {"-cable without its name",
         "",
         {"-sim", "BOARD", "-cable"},
         1,
         "",
         usage("parisp", "2000"),
         false},
        {"a board of another wiring",
         "wiring dapa",
         {"-sim", "BOARD", "-dd"},
         1,
         "",
         "The board BOARD is wired as dapa, not parisp!\n",
         false},
        {"the other way round",
         "",
         {"-sim", "BOARD", "-cable", "bsd", "-dd"},
         1,
         "",
         "The board BOARD is wired as parisp, not bsd!\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(board, c.board + "\ntrace trace.log\n");
        write_file(trace, "");
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "BOARD")
                a = board;
        run_result r = run_parisp(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        std::string err = r.err;
        if (size_t at = err.find(board); at != std::string::npos)
            err.replace(at, board.size(), "BOARD");
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(read_file(trace).empty(), !c.port_touched);
    }
}

// The table with each cable's pins, by the DB-25 pin numbers and the
// port's names for them.
TEST_F(CableRun, CableListShowsThePinsOfEveryCable) {
    run_result r = run_parisp({"-cable", "list", "-dd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "cable    RESET       SCK         MOSI        MISO        also\n"
              "parisp   2 (D0)      3 (D1)      4 (D2)      13 (SELECT) sense loop 14 (AUTO FEED) "
              "to 12 (PAPER END); the program's own cable (the default)\n"
              "dapa     16 (INIT)   1 (STROBE)  2 (D0)      11 (BUSY)   the plain direct cable, "
              "SCK and RESET on the control register\n"
              "stk200   9 (D7)      6 (D4)      7 (D5)      10 (ACK)    buffer enable 4 (D2), 5 "
              "(D3) low while programming; the STK200 dongle, buffered\n"
              "bsd      7 (D5)      8 (D6)      9 (D7)      10 (ACK)    a plain cable on data "
              "bits 5 to 7\n"
              "dt006    4 (D2)      5 (D3)      2 (D0)      11 (BUSY)   the cable of the DT006 "
              "development board\n");
}
