// SPDX-License-Identifier: GPL-3.0-or-later
// A run as root among files another user may change: links that user
// planted are not followed to root's files (saves, the board, its trace,
// the files of its chip's run), and a board whose path was taken over
// during the run is not written there: its state goes to a new file beside
// it, and the run fails.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned NOBODY = 65534;
const std::string ROOTS = "root's own text\n";
const std::string REFUSED = "not followed: a link whose owner does not own its target";

// What the other user plants: a symbolic link at name, to target, owned by
// uid; a file handed over to that user.
void plant_link(const std::string& dir, const std::string& name, const std::string& target,
                unsigned uid = NOBODY) {
    std::string at = dir + "/" + name;
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
    ASSERT_EQ(lchown(at.c_str(), uid, uid), 0);
}

void hand_over(const std::string& path) { ASSERT_EQ(lchown(path.c_str(), NOBODY, NOBODY), 0); }

class PlantedLinks : public board_test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "links of another user need a run as root";
    }
    bool is_link(const std::string& name) {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

// Each case: a board with no trace, root's file victim.txt, what the other
// user planted, and the run.
TEST_F(PlantedLinks, ARunAsRootFollowsOnlyLinksWhoseOwnerOwnsTheTarget) {
    struct {
        const char* what;
        std::string board; // "" : a fresh board
        std::function<void(const std::string& dir)> plant;
        std::vector<std::string> args; // with -sim b.sim before them (romconv: without)
        bool romconv;
        bool as_nobody; // the run as that user, in a folder of theirs
        int status;
        std::string err;     // "" : not checked
        std::string written; // the file that gets the saved records ("" : none)
    } cases[] = {
        {"-sp to another user's link to root's file",
         "flash 000000:1234\n",
         [](const std::string& d) { plant_link(d, "out.rom", "victim.txt"); },
         {"-sp", "out.rom"},
         false,
         false,
         1,
         "Cannot open output file out.rom!\nout.rom: " + REFUSED + "\n",
         ""},
        {"-se to another user's link to root's file",
         "",
         [](const std::string& d) { plant_link(d, "out.eep", "victim.txt"); },
         {"-se", "out.eep"},
         false,
         false,
         1,
         "Cannot open output file out.eep!\nout.eep: " + REFUSED + "\n",
         ""},
        {"-sp to another user's link to nothing",
         "",
         [](const std::string& d) { plant_link(d, "out.rom", "made.rom"); },
         {"-sp", "out.rom"},
         false,
         false,
         1,
         "Cannot open output file out.rom!\nout.rom: " + REFUSED + "\n",
         ""},
        {"-sp into a folder through another user's link to root's folder",
         "",
         [](const std::string& d) {
             std::filesystem::create_directory(d + "/roots");
             plant_link(d, "sub", "roots");
         },
         {"-sp", "sub/out.rom"},
         false,
         false,
         1,
         "Cannot open output file sub/out.rom!\nsub/out.rom: " + REFUSED + "\n",
         ""},
        {"romconv's output to another user's link to root's file",
         "",
         [](const std::string& d) {
             write_file(d + "/in.rom", "000000:1234\n");
             plant_link(d, "out.rom", "victim.txt");
         },
         {"in.rom", "out.rom"},
         true,
         false,
         1,
         "Cannot open output file out.rom!\nout.rom: " + REFUSED + "\n",
         ""},
        {"the board's trace through another user's link to root's file",
         "trace t.log\n",
         [](const std::string& d) { plant_link(d, "t.log", "victim.txt"); },
         {"-dd"},
         false,
         false,
         1,
         "parisp: b.sim line 1: cannot open trace t.log: " + REFUSED + "\n",
         ""},
#ifdef PARISP_RUNS
        // The files of the chip's run are opened as the trace is.
        {"the chip's waveform through another user's link to root's file",
         "part atmega8\nrun-ms 1\nvcd w.vcd\n",
         [](const std::string& d) { plant_link(d, "w.vcd", "victim.txt"); },
         {"-dd"},
         false,
         false,
         1,
         "parisp: b.sim line 3: cannot open vcd w.vcd: " + REFUSED + "\n",
         ""},
        {"the chip's serial input through another user's link to root's file",
         "part atmega8\nrun-ms 1\nuart-in in.bin\n",
         [](const std::string& d) { plant_link(d, "in.bin", "victim.txt"); },
         {"-dd"},
         false,
         false,
         1,
         "parisp: b.sim line 3: cannot open uart-in in.bin: " + REFUSED + "\n",
         ""},
#endif
        {"the board through another user's link to root's file",
         "",
         [](const std::string& d) {
             write_file(d + "/victim.txt", "clock 5\n");
             std::filesystem::remove(d + "/b.sim");
             plant_link(d, "b.sim", "victim.txt");
         },
         {"-dd"},
         false,
         false,
         1,
         "parisp: b.sim: cannot open it for reading and writing: " + REFUSED + "\n",
         ""},
        {"another user's link to that user's own file is followed",
         "flash 000000:1234\n",
         [](const std::string& d) {
             write_file(d + "/theirs.rom", "old\n");
             hand_over(d + "/theirs.rom");
             plant_link(d, "out.rom", "theirs.rom");
         },
         {"-sp", "out.rom"},
         false,
         false,
         0,
         "",
         "theirs.rom"},
        {"root's own link to another user's file is followed",
         "flash 000000:1234\n",
         [](const std::string& d) {
             write_file(d + "/theirs.rom", "old\n");
             hand_over(d + "/theirs.rom");
             plant_link(d, "out.rom", "theirs.rom", 0);
         },
         {"-sp", "out.rom"},
         false,
         false,
         0,
         "",
         "theirs.rom"},
        {"an ordinary user's run follows a link to a file it may write, whoever owns it",
         "flash 000000:1234\n",
         [](const std::string& d) {
             chmod((d + "/victim.txt").c_str(), 0666);
             plant_link(d, "out.rom", "victim.txt");
             hand_over(d + "/b.sim");
             hand_over(d);
         },
         {"-sp", "out.rom"},
         false,
         true,
         0,
         "",
         "victim.txt"},
    };
    std::string unreachable;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        file("b.sim", c.board);
        file("victim.txt", ROOTS);
        c.plant(folder->dir);
        std::string victim = read_file(path("victim.txt"));
        std::vector<std::string> args = c.args;
        if (!c.romconv)
            args.insert(args.begin(), {"-sim", "b.sim"});
        run_result r = run_parisp_with(args, {.cwd = folder->dir,
                                              .program = c.romconv ? ROMCONV_EXE : "",
                                              .as_nobody = c.as_nobody});
        if (c.as_nobody && r.status == 126) {
            unreachable = c.what; // the program lies in a folder user nobody may not enter
            continue;
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        if (!c.written.empty()) {
            EXPECT_EQ(read_file(path(c.written)), "000000:1234\n");
            EXPECT_TRUE(is_link("out.rom")) << "the link was replaced";
        }
        if (c.written != "victim.txt") {
            EXPECT_EQ(read_file(path("victim.txt")), victim);
        }
        EXPECT_FALSE(file_exists(path("made.rom")));
        EXPECT_FALSE(file_exists(path("roots/out.rom")));
    }
    if (!unreachable.empty())
        GTEST_SKIP() << "the program cannot be run as user nobody from here (" << unreachable
                     << ")";
}

// The board's path taken over while the menu waits for a command: the run
// leaves what took its place alone, saves the board (with the byte the menu
// wrote) in a new file beside it, names that file, and ends with status 1.
// A board file that was only removed is written anew where it was.
TEST_F(PlantedLinks, ABoardWhosePathWasTakenOverDuringTheRunIsSavedBesideIt) {
    const std::string aside = "parisp: board b.sim no longer names the file this run read; "
                              "its state is saved in ";
    struct {
        const char* what;
        std::function<void(const std::string& dir)> take_over;
        bool saved_aside;
    } cases[] = {
        {"by another user's link to root's file",
         [](const std::string& d) {
             std::filesystem::remove(d + "/b.sim");
             plant_link(d, "b.sim", "victim.txt");
         },
         true},
        {"by root's own link to root's file",
         [](const std::string& d) {
             std::filesystem::remove(d + "/b.sim");
             plant_link(d, "b.sim", "victim.txt", 0);
         },
         true},
        {"by another file renamed over it",
         [](const std::string& d) {
             write_file(d + "/other.sim", "clock 7\n");
             std::filesystem::rename(d + "/other.sim", d + "/b.sim");
         },
         true},
        {"by nothing: the file removed",
         [](const std::string& d) { std::filesystem::remove(d + "/b.sim"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        file("b.sim", "eeprom 0005:41\n");
        file("victim.txt", ROOTS);
        int status;
        std::string output;
        std::string taken_over;
        {
            background_run run({"-sim", "b.sim"}, folder->dir);
            ASSERT_TRUE(run.wait_for_output("Enter command: ", 20)) << run.output();
            c.take_over(folder->dir);
            taken_over =
                is_link("b.sim") || !file_exists(path("b.sim")) ? "" : read_file(path("b.sim"));
            run.type("AE\n6\n42\nQ\n");
            status = run.wait_for_exit(20);
            output = run.output();
        }
        EXPECT_EQ(read_file(path("victim.txt")), ROOTS);
        const std::vector<std::string> both = {"eeprom 0005:41", "eeprom 0006:42"};
        if (!c.saved_aside) {
            EXPECT_EQ(status, 0) << output;
            EXPECT_EQ(records(), both);
            continue;
        }
        EXPECT_EQ(status, 1) << output;
        size_t at = output.find(aside);
        ASSERT_NE(at, std::string::npos) << output;
        std::string name = output.substr(at + aside.size());
        name = name.substr(0, name.find('\n'));
        EXPECT_EQ(name.rfind("b.sim.saved-", 0), 0u) << name;
        EXPECT_EQ(records_of(read_file(path(name))), both);
        if (taken_over.empty()) {
            EXPECT_TRUE(is_link("b.sim"));
        } else {
            EXPECT_EQ(read_file(path("b.sim")), taken_over);
        }
        EXPECT_EQ(files_in(folder->dir).size(), 3u) << "a temporary file left over";
    }
}

} // namespace
