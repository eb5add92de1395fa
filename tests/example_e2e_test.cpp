// SPDX-License-Identifier: GPL-3.0-or-later
// The example program (examples/) end to end: the files kept beside its
// source burn and verify on a simulated board and agree with each other;
// with the AVR tool chain installed, it is built from source by its own
// Makefile into a folder of its own, the kept files are checked to be what
// it builds into, and it is burned from its HEX files and from its ELF
// file, verified, saved back, converted to binary with romconv and compared
// byte for byte with the tool chain's own binaries of it.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string found = "Found LPT1 (I/O base 0x378)\n";
const int eeprom_size = 512;

// The lines of a run's output that a verify prints.
std::vector<std::string> verified_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(out))
        if (line.find(" verified (") != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> verified(size_t flash_bytes, size_t eeprom_bytes) {
    return {"Program memory verified (0-" + std::to_string((flash_bytes + 1) / 2 - 1) + ")",
            "EEPROM verified (0-" + std::to_string(eeprom_bytes - 1) + ")"};
}

// The text of an EEPROM file that -se saved: the bytes of kept, then the
// rest of the memory erased.
std::string whole_eeprom(const std::string& kept, int bytes_kept) {
    std::string text = kept;
    char record[16];
    for (int a = bytes_kept; a < eeprom_size; a++) {
        snprintf(record, sizeof record, "%04x:ff\n", a);
        text += record;
    }
    return text;
}

class Example : public board_test {};

// The README's main job on the kept files, then the kept image files
// verified against the chip and the memories saved back: the program's
// saves are the kept image files that romconv made from the HEX files.
TEST_F(Example, TheKeptFilesBurnVerifyAndAgreeWithEachOther) {
    const std::string rom = read_file(examples + "/blink.rom");
    const std::string eep = read_file(examples + "/blink.eep");
    const int eeprom_bytes = static_cast<int>(lines_of(eep).size());
    ASSERT_GT(eeprom_bytes, 0);

    run_result job =
        run({"-ce", "-lp", examples + "/blink.hex", "-le", examples + "/blink.eep.hex", "-vp",
             examples + "/blink.hex", "-ve", examples + "/blink.eep.hex", "-dp", "0", "15", "-en"});
    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.err, "");
    EXPECT_EQ(verified_lines(job.out), verified(2 * lines_of(rom).size(), eeprom_bytes));
    EXPECT_NE(job.out.find("\n0008 : "), std::string::npos) << "the listing";

    run_result back = run({"-vp", examples + "/blink.rom", "-ve", examples + "/blink.eep", "-sp",
                           "back.rom", "-se", "back.eep"});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(verified_lines(back.out), verified(2 * lines_of(rom).size(), eeprom_bytes));
    EXPECT_EQ(read_file(path("back.rom")), rom);
    EXPECT_EQ(read_file(path("back.eep")), whole_eeprom(eep, eeprom_bytes));
}

// The README's second job, as it stands there: the demo board gets an
// atmega328p, the kept blink for it is burned and RESET released; demo.vcd
// then begins and ends with the lines the README shows.
TEST_F(Example, TheReadmesRunLeavesTheWaveformItShows) {
#ifndef PARISP_RUNS
    GTEST_SKIP() << "parisp was built without simavr's library: no chip runs";
#endif
    std::vector<std::string> readme = lines_of(read_file(examples + "/../README.md"));
    std::string board;
    std::vector<std::vector<std::string>> commands;
    std::map<std::string, std::vector<std::string>> shown; // "head -n 6" and the lines after
    for (size_t i = 0; i < readme.size(); ++i) {
        const std::string& line = readme[i];
        std::smatch m;
        if (std::regex_match(line, m, std::regex("    printf '(.*)' > demo\\.sim"))) {
            board = std::regex_replace(m[1].str(), std::regex("\\\\n"), "\n");
        } else if (line.rfind("    build/parisp -sim demo.sim -part atmega328p", 0) == 0 ||
                   line == "    build/parisp -sim demo.sim -en") {
            std::vector<std::string> args;
            std::istringstream words(line.substr(strlen("    build/parisp ")));
            for (std::string w; words >> w;)
                args.push_back(w.rfind("examples/", 0) == 0 ? examples + w.substr(8) : w);
            commands.push_back(args);
        } else if (std::regex_match(line, m,
                                    std::regex("    \\$ ((head|tail) -n ([0-9]+)) demo\\.vcd"))) {
            size_t n = std::stoul(m[3]);
            for (size_t k = i + 1; k <= i + n && k < readme.size(); ++k)
                shown[m[1]].push_back(readme[k].substr(std::min<size_t>(4, readme[k].size())));
        }
    }
    ASSERT_EQ(board, "part atmega328p\nclock-khz 16000\nrun-ms 2000\nvcd demo.vcd\n");
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(shown.size(), 2u);

    write_file(path("demo.sim"), board);
    for (const std::vector<std::string>& args : commands) {
        run_result r = run_parisp(args, "", folder->dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    std::vector<std::string> vcd = lines_of(read_file(path("demo.vcd")));
    for (const auto& [command, lines] : shown) {
        SCOPED_TRACE(command);
        ASSERT_LE(lines.size(), vcd.size());
        std::vector<std::string> part(command[0] == 'h' ? vcd.begin() : vcd.end() - lines.size(),
                                      command[0] == 'h' ? vcd.begin() + lines.size() : vcd.end());
        EXPECT_EQ(part, lines);
    }
}

run_result romconv(const std::vector<std::string>& args, const std::string& cwd) {
    return run_parisp_with(args, {.cwd = cwd, .argv0 = "romconv", .program = ROMCONV_EXE});
}

// The tools that build the example, all empty when one is not installed.
const std::string make_exe = MAKE_EXE;
const std::string avr_gcc = AVR_GCC_EXE;
const std::string avr_objcopy = AVR_OBJCOPY_EXE;

// The example built once, with the tool chain's binaries of it beside it.
struct example_build {
    temp_folder dir;
    std::string failure; // empty when everything was made
};

run_result tool(const std::string& program, const std::vector<std::string>& args) {
    return run_parisp_with(args, {.argv0 = program, .program = program});
}

const example_build& built() {
    static std::unique_ptr<example_build> b = [] {
        auto made = std::make_unique<example_build>();
        const std::string out = made->dir.dir;
        const std::string elf = out + "/blink.elf";
        std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
            {make_exe,
             {"-C", examples, "OUT=" + out, std::string("ROMCONV=") + ROMCONV_EXE, "CC=" + avr_gcc,
              "OBJCOPY=" + avr_objcopy}},
            {avr_objcopy,
             {"-O", "binary", "-R", ".eeprom", "-R", ".fuse", "-R", ".lock", "-R", ".signature",
              elf, out + "/program.bin"}},
            {avr_objcopy, {"-O", "binary", "-j", ".eeprom", elf, out + "/eeprom.bin"}},
        };
        for (const auto& [program, args] : steps) {
            run_result r = tool(program, args);
            if (r.status != 0) {
                made->failure =
                    program + " failed (" + std::to_string(r.status) + "):\n" + r.out + r.err;
                break;
            }
        }
        return made;
    }();
    return *b;
}

// The tests on the example built from source.
class BuiltExample : public board_test {
  protected:
    void SetUp() override {
        if (make_exe.empty())
            GTEST_SKIP() << "avr-gcc, avr-objcopy, avr-libc or make is not installed: the "
                            "example is not built from source";
        ASSERT_EQ(built().failure, "");
    }
};

// Every kept file is what blink.c builds into, so none can go stale.
TEST_F(BuiltExample, TheKeptFilesAreWhatTheSourceBuildsInto) {
    for (const char* name :
         {"blink.hex", "blink.eep.hex", "blink.rom", "blink.eep", "blink328p.hex", "hello8.hex"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(examples + "/" + name), read_file(built().dir.path(name)))
            << "examples/" << name << " is not what examples/blink.c builds into: run make -C "
            << "examples and commit the result";
    }
}

// Burned from either of the compiler's outputs, the chip holds, byte for
// byte, what avr-objcopy takes out of the ELF file. Program memory is read
// back in whole words: a program of an odd number of bytes would end with
// the erased high byte of its last word, which avr-objcopy leaves out.
TEST_F(BuiltExample, BurnedFromHexOrElfTheChipHoldsTheToolChainsBinaries) {
    const temp_folder& b = built().dir;
    std::string program = read_file(b.path("program.bin"));
    const std::string eeprom = read_file(b.path("eeprom.bin"));
    ASSERT_GT(program.size(), 100u);
    ASSERT_GT(eeprom.size(), 0u);
    const std::vector<std::string> expected_verified = verified(program.size(), eeprom.size());
    if (program.size() % 2 != 0)
        program += '\xff';

    const std::string elf = b.path("blink.elf");
    const std::string hex = b.path("blink.hex");
    const std::string eep_hex = b.path("blink.eep.hex");
    struct {
        const char* what;
        std::vector<std::string> args;
    } ways[] = {
        {"from its HEX files", {"-ce", "-lp", hex, "-le", eep_hex, "-vp", hex, "-ve", eep_hex}},
        {"from its ELF file", {"-ce", "-lp", elf, "-le", elf, "-vp", elf, "-ve", elf}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        fresh();
        std::vector<std::string> args = way.args;
        args.insert(args.end(), {"-sp", "back.rom", "-se", "back.eep", "-en"});
        run_result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(found, 0), 0u) << r.out;
        EXPECT_EQ(verified_lines(r.out), expected_verified);

        ASSERT_EQ(romconv({"back.rom", "back.bin"}, folder->dir).status, 0);
        ASSERT_EQ(romconv({"back.eep", "back.eep.bin"}, folder->dir).status, 0);
        EXPECT_EQ(read_file(path("back.bin")), program);
        EXPECT_EQ(read_file(path("back.eep.bin")),
                  eeprom + std::string(eeprom_size - eeprom.size(), '\xff'));
    }
}

} // namespace
