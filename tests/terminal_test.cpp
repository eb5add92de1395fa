// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive mode in a real terminal (a detached tmux session): the
// prompts are on the screen while the program waits for input, Ctrl-C in
// the middle of a burn ends the run with RESET asserted and the board saved,
// and typed lines are edited before they are taken.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Single quotes for the shell.
std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string command_output(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        pclose(p);
    }
    return text;
}

// A tmux server of its own, on a socket in the test's folder (so it leaves
// nothing behind), killed with everything in it when the test ends, however
// it ends.
class tmux_server {
  public:
    explicit tmux_server(const std::string& socket)
        : tmux_("env -u TMUX tmux -f /dev/null -S " + shell_quoted(socket) + " ") {}
    ~tmux_server() { run("kill-server"); }
    tmux_server(const tmux_server&) = delete;
    tmux_server& operator=(const tmux_server&) = delete;

    int run(const std::string& args) const {
        return std::system((tmux_ + args + " >/dev/null 2>&1").c_str());
    }
    void keys(const std::string& keys) const { run("send-keys -t run " + keys); }
    std::string screen() const {
        return command_output(tmux_ + "capture-pane -p -t run 2>/dev/null");
    }
    // Waits until the screen passes the check, for seconds at most; gives
    // the last screen.
    template <typename Check> std::string wait_for(Check check, int seconds = 10) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string text = screen();
        while (!check(text) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            text = screen();
        }
        return text;
    }

  private:
    std::string tmux_;
};

// The last line on the screen that is not blank (tmux drops trailing blanks).
std::string last_screen_line(const std::string& screen) {
    std::istringstream lines(screen);
    std::string line, last;
    while (std::getline(lines, line))
        if (line.find_first_not_of(' ') != std::string::npos)
            last = line;
    return last;
}

auto shows_last(const std::string& line) {
    return [line](const std::string& screen) { return last_screen_line(screen) == line; };
}

TEST(Terminal, PromptsShowAndCtrlCEndsABurnThroughTheExitHook) {
    if (std::system("tmux -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    if (!terminals_available())
        GTEST_SKIP() << "no pseudo-terminals here (/dev/pts is not mounted)";
    temp_folder dir;
    // Each flash byte takes a million ticks: the burn runs for many seconds.
    write_file(dir.path("b.sim"), "flash-ticks 1000000\ntrace t.txt\n");
    std::string rom;
    char record[16];
    for (int a = 0; a < 4096; a++) {
        snprintf(record, sizeof record, "%6.6x:%4.4x\n", a, 0x1234);
        rom += record;
    }
    write_file(dir.path("long.rom"), rom);
    // The shell outlives the Ctrl-C (a trap with a command) to report the
    // program's status. The program is no child of the test: a limit on its
    // processor time ends it should the test be killed before it could.
    write_file(dir.path("run.sh"), "trap : INT\nulimit -t 60\n" + shell_quoted(PARISP_EXE) +
                                       " -sim b.sim\necho status=$? > status.txt\n");

    tmux_server tmux(dir.path("tmux"));
    ASSERT_EQ(
        tmux.run("new-session -d -s run -x 120 -y 40 -c " + shell_quoted(dir.dir) + " 'sh run.sh'"),
        0);

    // Each prompt is on the screen while the program waits for its answer.
    std::string screen = tmux.wait_for(shows_last("Enter command:"));
    ASSERT_EQ(last_screen_line(screen), "Enter command:") << screen;
    tmux.keys("dp Enter");
    screen = tmux.wait_for(shows_last("start addressFlash memory list (0...4095) [0]:"));
    ASSERT_EQ(last_screen_line(screen), "start addressFlash memory list (0...4095) [0]:") << screen;
    tmux.keys("0 Enter");
    screen = tmux.wait_for(shows_last("ending addressFlash memory list (0...4095) [4095]:"));
    ASSERT_EQ(last_screen_line(screen), "ending addressFlash memory list (0...4095) [4095]:")
        << screen;
    tmux.keys("1 Enter");
    screen = tmux.wait_for(shows_last("Enter command:"));
    ASSERT_EQ(last_screen_line(screen), "Enter command:") << screen;
    EXPECT_NE(screen.find("\n0000 : ffff ffff\n"), std::string::npos) << screen;
    tmux.keys("lp Enter");
    screen = tmux.wait_for(shows_last("Enter input program ROM file name (.ROM):"));
    ASSERT_EQ(last_screen_line(screen), "Enter input program ROM file name (.ROM):") << screen;
    tmux.keys("long.rom Enter");

    // Once the burn shows its first dot, Ctrl-C.
    auto burning = [](const std::string& s) {
        return s.find("writing Flash memory (0-4095)\n.") != std::string::npos;
    };
    screen = tmux.wait_for(burning);
    ASSERT_TRUE(burning(screen)) << screen;
    tmux.keys("C-c");

    auto has_status = [&dir](const std::string&) {
        return read_file(dir.path("status.txt")).find('\n') != std::string::npos;
    };
    screen = tmux.wait_for(has_status, 20);
    EXPECT_EQ(read_file(dir.path("status.txt")), "status=130\n") << screen;

    // The board was written back at the end: its clock and the words burned.
    std::string board = read_file(dir.path("b.sim"));
    EXPECT_NE(board.find("\nclock "), std::string::npos) << board;
    EXPECT_NE(board.find("\nflash 000000:1234\n"), std::string::npos) << board;
    // The burn was cut short, and the last write holds RESET low.
    EXPECT_EQ(board.find("\nflash 000fff:"), std::string::npos);
    std::string trace = read_file(dir.path("t.txt"));
    size_t end = trace.find_last_not_of('\n');
    ASSERT_NE(end, std::string::npos);
    std::string last = trace.substr(trace.rfind('\n', end) + 1, std::string::npos);
    EXPECT_EQ(last.rfind("W 378 00", 0), 0u) << last;
}

// On a terminal a line is edited before it is taken: a typo fixed with the
// arrow keys and backspace gives the command as corrected, at the command
// prompt and at a number prompt alike, and the up arrow brings back the line
// before. (Readline's settings files are left out: INPUTRC=/dev/null.)
TEST(Terminal, AnEditedLineIsTakenAsTypedAfterItsCorrections) {
    if (std::system("tmux -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    if (!terminals_available())
        GTEST_SKIP() << "no pseudo-terminals here (/dev/pts is not mounted)";
    temp_folder dir;
    write_file(dir.path("run.sh"), "ulimit -t 60\nINPUTRC=/dev/null " + shell_quoted(PARISP_EXE) +
                                       " -sim b.sim\necho status=$? > status.txt\n");
    tmux_server tmux(dir.path("tmux"));
    ASSERT_EQ(
        tmux.run("new-session -d -s run -x 120 -y 40 -c " + shell_quoted(dir.dir) + " 'sh run.sh'"),
        0);
    auto count = [](const std::string& screen, const std::string& text) {
        int n = 0;
        for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
            n++;
        return n;
    };

    std::string screen = tmux.wait_for(shows_last("Enter command:"));
    ASSERT_EQ(last_screen_line(screen), "Enter command:") << screen;
    // "xd", back over the d, the x rubbed out, a d put before it: "dd".
    tmux.keys("x d Left BSpace d");
    screen = tmux.wait_for(shows_last("Enter command: dd"));
    ASSERT_EQ(last_screen_line(screen), "Enter command: dd") << screen;
    tmux.keys("Enter");
    screen = tmux.wait_for(shows_last("Enter command:"));
    EXPECT_EQ(count(screen, "Device codes: 1e 93 01\n"), 1) << screen;
    EXPECT_EQ(count(screen, "Unknown command"), 0) << screen;

    tmux.keys("Up");
    screen = tmux.wait_for(shows_last("Enter command: dd"));
    ASSERT_EQ(last_screen_line(screen), "Enter command: dd") << screen;
    tmux.keys("Enter");
    screen = tmux.wait_for([&count](const std::string& s) {
        return count(s, "Device codes: 1e 93 01\n") == 2 && last_screen_line(s) == "Enter command:";
    });
    EXPECT_EQ(count(screen, "Device codes: 1e 93 01\n"), 2) << screen;

    // At a number prompt: "19" made "29".
    tmux.keys("ap Enter");
    const std::string address = "Flash memory write address (0...4095) [0]:";
    screen = tmux.wait_for(shows_last(address));
    ASSERT_EQ(last_screen_line(screen), address) << screen;
    tmux.keys("1 9 Left BSpace 2 Enter");
    const std::string word = "16-bit word to write (0x0...0xffff) [0x0]:";
    screen = tmux.wait_for(shows_last(word));
    ASSERT_EQ(last_screen_line(screen), word) << screen;
    tmux.keys("abcd Enter");
    screen = tmux.wait_for(shows_last("Enter command:"));
    ASSERT_EQ(last_screen_line(screen), "Enter command:") << screen;
    tmux.keys("q Enter");

    auto has_status = [&dir](const std::string&) {
        return read_file(dir.path("status.txt")).find('\n') != std::string::npos;
    };
    screen = tmux.wait_for(has_status, 20);
    EXPECT_EQ(read_file(dir.path("status.txt")), "status=0\n") << screen;
    EXPECT_EQ(records_of(read_file(dir.path("b.sim"))),
              std::vector<std::string>{"flash 00001d:abcd"});
}

// Tab completes a file name whole, with nothing after it: the burn finds
// the file. A space the user types after a name is still part of the
// name, as anywhere else in the menu.
TEST(Terminal, ACompletedFileNameIsTakenAsItStandsAndATypedOneAsTyped) {
    if (std::system("tmux -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    if (!terminals_available())
        GTEST_SKIP() << "no pseudo-terminals here (/dev/pts is not mounted)";
    temp_folder dir;
    write_file(dir.path("hello.hex"), ":020000003412B8\n:00000001FF\n");
    write_file(dir.path("run.sh"), "ulimit -t 60\nINPUTRC=/dev/null " + shell_quoted(PARISP_EXE) +
                                       " -sim b.sim\necho status=$? > status.txt\n");
    tmux_server tmux(dir.path("tmux"));
    ASSERT_EQ(
        tmux.run("new-session -d -s run -x 120 -y 40 -c " + shell_quoted(dir.dir) + " 'sh run.sh'"),
        0);
    const std::string file_prompt = "Enter input program ROM file name (.ROM):";
    auto load_with = [&](const std::string& keys) {
        std::string screen = tmux.wait_for(shows_last("Enter command:"));
        EXPECT_EQ(last_screen_line(screen), "Enter command:") << screen;
        tmux.keys("lp Enter");
        screen = tmux.wait_for(shows_last(file_prompt));
        EXPECT_EQ(last_screen_line(screen), file_prompt) << screen;
        tmux.keys(keys);
        return tmux.wait_for(shows_last("Enter command:"));
    };
    std::string screen = load_with("h e l Tab Enter");
    EXPECT_NE(screen.find("writing Flash memory (0-0)\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Cannot open"), std::string::npos) << screen;
    screen = load_with("hello.hex Space Enter");
    EXPECT_NE(screen.find("Cannot open input file hello.hex !\n"), std::string::npos) << screen;
    tmux.keys("q Enter");
    auto has_status = [&dir](const std::string&) {
        return read_file(dir.path("status.txt")).find('\n') != std::string::npos;
    };
    screen = tmux.wait_for(has_status, 20);
    EXPECT_EQ(read_file(dir.path("status.txt")), "status=0\n") << screen;
    EXPECT_EQ(records_of(read_file(dir.path("b.sim"))),
              std::vector<std::string>{"flash 000000:1234"});
}

} // namespace
