// SPDX-License-Identifier: GPL-3.0-or-later
// tools/install-deps, the script that installs what the build and the tests
// need, run on a stand-in system: a folder of small programs in place of
// dpkg-query, apt-get, sudo and id, which record how they were called. It
// installs exactly what is missing of the set asked for, through sudo when
// not root, and stops with the missing packages named when it cannot.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string script = std::string(SOURCE_DIR) + "/tools/install-deps";

const std::vector<std::string> run_set = {
    "cmake", "g++", "make", "pkg-config", "libelf-dev", "libreadline-dev", "libsimavr-dev"};
const std::vector<std::string> test_only = {
    "libgtest-dev", "tmux",     "gcc-avr", "binutils-avr", "avr-libc",
    "groff-base",   "dpkg-dev", "file",    "clang",        "libclang-rt-dev"};

void write_program(const std::string& path, const std::string& text) {
    write_file(path, "#!/bin/sh\n" + text);
    chmod(path.c_str(), 0755);
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

std::vector<std::string> without(std::vector<std::string> from,
                                 const std::vector<std::string>& gone) {
    std::erase_if(from, [&](const std::string& p) {
        return std::find(gone.begin(), gone.end(), p) != gone.end();
    });
    return from;
}

// A system with these packages installed, run as root or not, with or
// without sudo and apt-get. The calls of apt-get and sudo go to calls.log,
// one per line, apt-get's with the DEBIAN_FRONTEND it saw.
struct system_stand_in {
    temp_folder folder;

    system_stand_in(const std::vector<std::string>& installed, bool root, bool sudo, bool apt,
                    bool apt_fails = false) {
        const std::string bin = folder.path("bin");
        mkdir(bin.c_str(), 0755);
        write_file(folder.path("installed"), joined(installed) + "\n");
        write_program(
            bin + "/dpkg-query",
            // dpkg-query -W -f=FORMAT PACKAGE
            "read -r list <" + folder.path("installed") +
                "\nfor p in $list; do [ \"$p\" = \"$3\" ] && { printf installed; exit 0; }; "
                "done\n"
                "echo \"dpkg-query: no packages found matching $3\" >&2\nexit 1\n");
        write_program(bin + "/id", root ? "echo 0\n" : "echo 1000\n");
        const std::string log = folder.path("calls.log");
        if (sudo)
            write_program(bin + "/sudo", "echo \"sudo $*\" >>" + log + "\nexec \"$@\"\n");
        if (apt)
            write_program(bin + "/apt-get", "echo \"apt-get $* ($DEBIAN_FRONTEND)\" >>" + log +
                                                (apt_fails ? "\nexit 100\n" : "\n"));
        symlink("/usr/bin/env", (bin + "/env").c_str());
    }

    run_result run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"PATH=" + folder.path("bin"), "/bin/bash", script};
        all.insert(all.end(), args.begin(), args.end());
        return run_parisp_with(all, {.argv0 = "env", .program = "/usr/bin/env"});
    }
    std::string calls() { return read_file(folder.path("calls.log")); }
};

std::string apt_calls(const std::string& prefix, const std::vector<std::string>& packages) {
    return prefix + "apt-get update (noninteractive)\n" + prefix +
           "apt-get install -y --no-install-recommends " + joined(packages) + " (noninteractive)\n";
}

TEST(InstallDeps, InstallsWhatIsMissingOfTheSetAndNothingElse) {
    std::vector<std::string> everything = run_set;
    everything.insert(everything.end(), test_only.begin(), test_only.end());
    const std::string sudo_env = "sudo env DEBIAN_FRONTEND=noninteractive apt-get ";
    struct {
        const char* what;
        std::vector<std::string> installed;
        bool root, sudo, apt;
        const char* set;
        std::string calls; // what apt-get and sudo were asked, in order
    } cases[] = {
        {"all there: no update either", everything, true, true, true, "test", ""},
        {"the run set there, only it asked for", run_set, true, true, true, "run", ""},
        {"as root: apt-get directly", without(run_set, {"pkg-config", "libelf-dev"}), true, true,
         true, "run", apt_calls("", {"pkg-config", "libelf-dev"})},
        {"the test set's own packages",
         without(everything, {"libgtest-dev", "clang", "libclang-rt-dev"}), true, false, true,
         "test", apt_calls("", {"libgtest-dev", "clang", "libclang-rt-dev"})},
        {"a bare system: the whole set", {}, true, false, true, "run", apt_calls("", run_set)},
        {"not root: through sudo", without(run_set, {"libsimavr-dev"}), false, true, true, "run",
         sudo_env + "update\napt-get update (noninteractive)\n" + sudo_env +
             "install -y --no-install-recommends libsimavr-dev\n"
             "apt-get install -y --no-install-recommends libsimavr-dev (noninteractive)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        system_stand_in system(c.installed, c.root, c.sudo, c.apt);
        run_result r = system.run({c.set});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(system.calls(), c.calls);
    }
}

TEST(InstallDeps, NamesWhatIsMissingWhenItCannotInstall) {
    struct {
        const char* what;
        bool root, sudo, apt, apt_fails;
        const char* why;
    } cases[] = {
        {"not root, no sudo", false, false, true, false, "run as root, or install sudo"},
        {"no apt-get", true, true, false, false, "no apt-get here"},
        {"apt-get fails", true, true, true, true, "apt-get could not install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        system_stand_in system(without(run_set, {"libelf-dev", "make"}), c.root, c.sudo, c.apt,
                               c.apt_fails);
        run_result r = system.run({"run"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("make libelf-dev"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        if (!c.apt_fails) {
            EXPECT_EQ(system.calls(), "");
        }
    }
}

TEST(InstallDeps, AnUnknownSetShowsTheUsage) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"all"}, {"run", "test"}}) {
        SCOPED_TRACE(joined(args));
        system_stand_in system({}, true, true, true);
        run_result r = system.run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
        EXPECT_EQ(system.calls(), "");
    }
}

} // namespace
