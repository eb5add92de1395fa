// SPDX-License-Identifier: GPL-3.0-or-later
// The real-port options end to end, without hardware: -sck on simulated
// boards (the board's trace shows how long each SCK level lasted), the
// errors of -sck and -port, and the start-up of a set-user-ID run, whose
// files are opened as the user who ran it.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What the trace tells of the SCK line on LPT1: the status reads during
// each SCK level (from one SCK edge to the next) and all of them.
struct sck_levels {
    long shortest = -1; // fewest status reads in a level that ended in an edge
    long longest = -1;  // most such reads
    long status_reads = 0;
};

sck_levels levels_of(const std::string& trace) {
    sck_levels l;
    std::istringstream s(trace);
    unsigned data = 0;
    long reads = 0;
    bool first = true;
    for (std::string line; std::getline(s, line);) {
        char dir = 0;
        unsigned address = 0, value = 0;
        long count = 1;
        if (sscanf(line.c_str(), "%c %x %x x%ld", &dir, &address, &value, &count) < 3)
            continue;
        if (dir == 'R' && address == 0x379) {
            reads += count;
            l.status_reads += count;
        } else if (dir == 'W' && address == 0x378) {
            if ((value ^ data) & 0x02) {
                if (!first && (l.shortest < 0 || reads < l.shortest))
                    l.shortest = reads;
                if (!first && reads > l.longest)
                    l.longest = reads;
                first = false; // the level before the first edge began at power-up
                reads = 0;
            }
            data = value;
        }
    }
    return l;
}

class PortOptions : public ::testing::Test {
  protected:
    temp_folder tmp;
    std::string board = tmp.path("board.sim");
    std::string trace = tmp.path("trace.log");

    run_result run(const std::string& settings, std::vector<std::string> args) {
        write_file(board, settings + "\ntrace trace.log\n"); // beside the board
        write_file(trace, "");
        args.insert(args.begin(), {"-sim", board});
        return run_parisp(args);
    }
};

TEST_F(PortOptions, SckHoldsEveryLevelOfTheClockForNStatusReads) {
    struct {
        const char* board;
        int hold;
        int instructions; // Programming Enable attempts and the three device code reads
        int pulses;       // the lone SCK pulses after failed attempts
    } cases[] = {
        {"", 1, 4, 0},
        {"", 7, 4, 0},
        {"out-of-step 2", 3, 6, 2},
        {"out-of-step 1", 10000, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " -sck " + std::to_string(c.hold));
        run_result r = run(c.board, {"-sck", std::to_string(c.hold), "-dd"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Found LPT1 (I/O base 0x378)\nDevice codes: 1e 93 01\n");
        sck_levels l = levels_of(read_file(trace));
        EXPECT_GE(l.shortest, c.hold);
        // Two reads of the cable search; per bit, both levels held and the
        // MISO read; both levels of each lone pulse held.
        long per_bit = 2L * c.hold + 1;
        EXPECT_EQ(l.status_reads, 2 + c.instructions * 32 * per_bit + c.pulses * 2L * c.hold);
    }
}

// The page-mode parts' lean exchange holds every SCK level alike: the read
// of MISO in a reply byte's high level is the last of its hold's reads, so
// that level is no longer than the others (a slow clock needs none longer).
TEST_F(PortOptions, TheLeanExchangeHoldsEveryLevelAlike) {
    for (int hold : {1, 3}) {
        SCOPED_TRACE(hold);
        run_result r = run("part atmega8\nsck-min-ticks 0",
                           {"-part", "atmega8", "-sck", std::to_string(hold), "-dd"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Found LPT1 (I/O base 0x378)\nDevice codes: 1e 93 07\n");
        sck_levels l = levels_of(read_file(trace));
        EXPECT_EQ(l.shortest, hold);
        EXPECT_EQ(l.longest, hold);
    }
}

TEST_F(PortOptions, SckZeroLeavesTheExchangeAsItWas) {
    for (const char* settings : {"", "out-of-step 3"}) {
        SCOPED_TRACE(settings);
        const std::string saved = tmp.path("out.eep");
        run_result plain = run(settings, {"-dd", "-ae", "5", "a5", "-se", saved});
        std::string plain_trace = read_file(trace);
        run_result zero = run(settings, {"-sck", "0", "-dd", "-ae", "5", "a5", "-se", saved});
        EXPECT_EQ(zero.status, plain.status);
        EXPECT_EQ(zero.out, plain.out);
        EXPECT_EQ(read_file(trace), plain_trace);
        EXPECT_EQ(levels_of(plain_trace).shortest, 0) << "without -sck, SCK rises right after MOSI";
    }
}

TEST_F(PortOptions, BadSckAndPortArguments) {
    const std::string sck_range = "!  Use -sck 0 to -sck 10000.\n";
    struct {
        std::vector<std::string> args;
        std::string err;   // "" for the usage text
        bool board = true; // on a simulated board
    } cases[] = {
        {{"-sck", "10001"}, "parisp: no such SCK hold (-sck 10001)" + sck_range},
        // Taken whole: 2^16 and 2^64 + 5 are no wrap onto a small hold.
        {{"-sck", "65536"}, "parisp: no such SCK hold (-sck 65536)" + sck_range},
        {{"-sck", "18446744073709551621"},
         "parisp: no such SCK hold (-sck 18446744073709551621)" + sck_range},
        {{"-sck", "-1"}, "parisp: no such SCK hold (-sck -1)" + sck_range},
        {{"-sck", "4x"}, "parisp: no such SCK hold (-sck 4x)" + sck_range},
        {{"-sck", ""}, "parisp: no such SCK hold (-sck )" + sck_range},
        {{"-sck"}, ""},
        {{"-port"}, ""},
        {{"-port", "0x"}, "parisp: no such I/O base (0x)!  Use 0x1 to 0xfffd.\n", false},
        {{"-port", "0xfffe"}, "parisp: no such I/O base (0xfffe)!  Use 0x1 to 0xfffd.\n", false},
        {{"-port", "/dev/parport0"},
         "parisp: -port cannot follow -sim: a run uses either a real port or the simulated "
         "board\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        run_result r = c.board ? run("", c.args) : run_parisp(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (c.err.empty())
            EXPECT_EQ(r.err.rfind("usage: parisp [options]\n", 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(trace), "") << "no port was touched";
    }
}

// This machine has no parallel port and the tests never let the program use
// direct I/O: -port says why it cannot reach the port it names.
TEST_F(PortOptions, PortNamesThePortItCouldNotReach) {
    if (file_exists("/proc/sys/dev/parport"))
        GTEST_SKIP() << "this machine has parallel ports";
    for (const char* port : {"0x378", "0xd000", "/dev/parport0"}) {
        SCOPED_TRACE(port);
        run_result r = run_parisp({"-port", port, "-dd"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string head = std::string("Can't find the AVR program cable on ") + port +
                           "!\nparisp: no parallel port known to the kernel: load parport_pc and "
                           "ppdev (sudo modprobe parport_pc ppdev); direct I/O ";
        EXPECT_EQ(r.err.substr(0, head.size()), head);
    }
}

// Run as a set-user-ID root program would be, by a user: the program gives
// up root before it opens any file, so a board only root may read is refused
// and a board it creates belongs to the user.
TEST_F(PortOptions, ASetUserIdRunOpensFilesAsTheUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play a set-user-ID program";
    const unsigned user = 65534, group = 65534;
    ASSERT_EQ(chmod(tmp.dir.c_str(), 0777), 0);
    write_file(board, "lock 1\n");
    ASSERT_EQ(chmod(board.c_str(), 0600), 0);
    write_file(tmp.path("root.eep"), "0000:12\n");
    ASSERT_EQ(chmod(tmp.path("root.eep").c_str(), 0600), 0);

    run_result r = run_parisp_setuid_root(user, group, {"-sim", "board.sim", "-dd"}, tmp.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "parisp: board.sim: cannot open it for reading and writing: Permission denied\n");
    EXPECT_EQ(read_file(board), "lock 1\n");

    r = run_parisp_setuid_root(user, group, {"-sim", "mine.sim", "-le", "root.eep", "-dd"},
                               tmp.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Found LPT1 (I/O base 0x378)\nDevice codes: 1e 93 01\n");
    EXPECT_EQ(r.err, "Cannot open input file root.eep!\nroot.eep: Permission denied\n");
    struct stat st = {};
    ASSERT_EQ(stat(tmp.path("mine.sim").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_gid, group);
}

} // namespace
