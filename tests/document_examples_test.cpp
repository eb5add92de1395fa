// SPDX-License-Identifier: GPL-3.0-or-later
// The examples of the README, the pages of docs/ and the manual pages, run,
// and the links between the Markdown documents followed. A transcript is a
// block of lines "$ COMMAND", each followed by what the command prints; its
// commands run one after the other by the shell, in a folder of their own
// that holds the example programs' files (in it and in examples/) and the
// programs (in build/ and on the PATH), with standard output and error on a
// terminal, and must print what the document shows. Where there are no
// terminals (a chroot without /dev/pts), what it shows must be the lines of
// standard output and standard error, each in its order. A parisp command
// without -sim, written for a real port, runs through the virtual port on a
// board of the part its -part names, kept for the rest of its transcript.
// Every other block that shows a command of the programs says why it is not
// run, in a comment just before it: "<!-- not run: WHY -->" in Markdown,
// ".\" not run: WHY" in a manual page. A block whose board runs its chip
// (run-ms) needs a parisp built with simavr's library.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct document {
    std::string name; // as a test's name shows it
    std::string path;
    bool man;         // a manual page, else Markdown
    bool transcripts; // must hold one (a page of docs/ may have none)
};

// The README, the manual pages and every page of docs/, so that a new page
// is run without a line here.
std::vector<document> all_documents() {
    std::vector<document> documents = {
        {"README", std::string(SOURCE_DIR) + "/README.md", false, true},
        {"parisp_1", std::string(MAN_DIR) + "/parisp.1", true, true},
        {"romconv_1", std::string(MAN_DIR) + "/romconv.1", true, true},
        {"parisp_vport_1", std::string(MAN_DIR) + "/parisp-vport.1", true, true},
    };
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/docs"))
        if (entry.path().extension() == ".md")
            pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    for (const std::filesystem::path& page : pages) {
        std::string name = "docs_" + page.stem().string();
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        documents.push_back({name, page.string(), false, false});
    }
    return documents;
}

const std::vector<document> documents = all_documents();

// Named by its path in a test's messages.
void PrintTo(const document& doc, std::ostream* os) { *os << doc.path; }

// A block of lines shown as they are (a code block, a page's .nf block).
struct block {
    int line = 0; // its first line in the document
    std::vector<std::string> lines;
    std::string not_run; // why it is not run, or empty
};

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

size_t indent(const std::string& line) { return line.find_first_not_of(' '); }

// What follows a marker in a comment, "not run: WHY".
std::string reason_after(const std::string& line, const std::string& marker) {
    size_t at = line.find(marker);
    return at == std::string::npos ? "" : line.substr(at + marker.size());
}

// A Markdown document's indented code blocks, without their indentation.
std::vector<block> markdown_blocks(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    std::vector<block> blocks;
    for (size_t i = 0; i < lines.size(); i++) {
        if (indent(lines[i]) < 4 || blank(lines[i]) || (i > 0 && !blank(lines[i - 1])))
            continue;
        block b;
        b.line = static_cast<int>(i) + 1;
        for (size_t before = i; before-- > 0;)
            if (!blank(lines[before])) {
                b.not_run = reason_after(lines[before], "<!-- not run: ");
                break;
            }
        size_t end = i, common = indent(lines[i]);
        for (; end < lines.size() && (blank(lines[end]) || indent(lines[end]) >= 4); end++)
            if (!blank(lines[end]))
                common = std::min(common, indent(lines[end]));
        while (end > i && blank(lines[end - 1]))
            end--;
        for (size_t j = i; j < end; j++)
            b.lines.push_back(blank(lines[j]) ? "" : lines[j].substr(common));
        blocks.push_back(b);
        i = end;
    }
    return blocks;
}

// A page's text as it prints: the escapes an example uses.
std::string unescape_roff(const std::string& line) {
    std::string text;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            text += line[i];
            continue;
        }
        char c = line[++i];
        if (c == '-')
            text += '-';
        else if (c == 'e')
            text += '\\';
        else if (c == ' ')
            text += ' ';
        else if (c == '(' && line.compare(i + 1, 2, "aq") == 0)
            text += '\'', i += 2;
        else if (c == '(' && line.compare(i + 1, 2, "dq") == 0)
            text += '"', i += 2;
        else if (c != '&')
            text += std::string("\\") + c; // shown as written: the comparison fails
    }
    return text;
}

// A page's no-fill blocks (.nf to .fi); a "not run" comment names the next.
std::vector<block> man_blocks(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    std::vector<block> blocks;
    std::string reason;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind(".\\\"", 0) == 0 && !reason_after(lines[i], "not run: ").empty())
            reason = reason_after(lines[i], "not run: ");
        if (lines[i] != ".nf")
            continue;
        block b;
        b.line = static_cast<int>(i) + 2;
        b.not_run = reason;
        reason.clear();
        for (i++; i < lines.size() && lines[i] != ".fi"; i++)
            if (lines[i].empty() || lines[i][0] != '.')
                b.lines.push_back(unescape_roff(lines[i]));
        blocks.push_back(b);
    }
    return blocks;
}

std::vector<block> blocks_of(const document& doc) {
    std::string text = read_file(doc.path);
    return doc.man ? man_blocks(text) : markdown_blocks(text);
}

std::vector<std::string> words_of(const std::string& command) {
    std::istringstream s(command);
    std::vector<std::string> words;
    for (std::string w; s >> w;)
        words.push_back(w);
    return words;
}

// A command line that starts one of the programs.
bool runs_a_program(const std::string& line) {
    std::vector<std::string> words = words_of(line);
    if (words.empty())
        return false;
    std::string first = words[0].rfind("build/", 0) == 0 ? words[0].substr(6) : words[0];
    return first == "parisp" || first == "romconv" || first == "parisp-vport";
}

// One command of a transcript and what it prints.
struct step {
    int line;
    std::string command;
    std::string shown;
};

// The steps of a block, when it is a transcript.
std::vector<step> transcript(const block& b) {
    std::vector<step> steps;
    if (b.lines.empty() || b.lines[0].rfind("$ ", 0) != 0)
        return steps;
    for (size_t i = 0; i < b.lines.size(); i++) {
        if (b.lines[i].rfind("$ ", 0) == 0) {
            steps.push_back({b.line + static_cast<int>(i), b.lines[i].substr(2), ""});
            // A line that ends in a backslash goes on in the next, as in the shell.
            while (!steps.back().command.empty() && steps.back().command.back() == '\\' &&
                   i + 1 < b.lines.size())
                steps.back().command += "\n" + b.lines[++i];
        } else {
            steps.back().shown += b.lines[i] + "\n";
        }
    }
    return steps;
}

// Text compared as a terminal shows it: blanks at line ends and empty lines
// at the end do not show.
std::string as_seen(const std::string& text) {
    std::string seen;
    for (const std::string& line : lines_of(text)) {
        size_t end = line.find_last_not_of(" \t");
        seen += (end == std::string::npos ? "" : line.substr(0, end + 1)) + "\n";
    }
    while (seen.size() >= 2 && seen.compare(seen.size() - 2, 2, "\n\n") == 0)
        seen.pop_back();
    return seen == "\n" ? "" : seen;
}

// Whether shown is the lines of out and err, each kept in its order.
bool interleaves(const std::vector<std::string>& shown, const std::vector<std::string>& out,
                 const std::vector<std::string>& err) {
    if (shown.size() != out.size() + err.size())
        return false;
    // can[j]: the shown lines so far are i of out and j of err.
    std::vector<bool> can(err.size() + 1, false);
    for (size_t i = 0; i <= out.size(); i++)
        for (size_t j = 0; j <= err.size(); j++)
            can[j] = (i == 0 && j == 0) || (i > 0 && can[j] && out[i - 1] == shown[i + j - 1]) ||
                     (j > 0 && can[j - 1] && err[j - 1] == shown[i + j - 1]);
    return can[err.size()];
}

// The example program's ELF file, built once when the tool chain is there.
struct elf_build {
    temp_folder dir;
    std::string path;    // empty without the tool chain
    std::string failure; // what went wrong when it could not be built
};

const elf_build& built() {
    static std::unique_ptr<elf_build> b = [] {
        auto made = std::make_unique<elf_build>();
        if (!std::string(MAKE_EXE).empty()) {
            std::string elf = made->dir.path("blink.elf");
            run_result r = run_parisp_with(
                {"-C", EXAMPLES_DIR, "OUT=" + made->dir.dir, "CC=" AVR_GCC_EXE, elf},
                {.argv0 = "make", .program = MAKE_EXE});
            if (r.status == 0)
                made->path = elf;
            else
                made->failure = "make failed:\n" + r.out + r.err;
        }
        return made;
    }();
    return *b;
}

const std::string& built_elf() { return built().path; }

// A folder with the example programs' files and the programs.
void lay_out(const temp_folder& f) {
    namespace fs = std::filesystem;
    fs::create_directory(f.path("examples"));
    fs::create_directory(f.path("build"));
    std::vector<std::string> files = {"blink.hex", "blink.eep.hex", "blink.rom",  "blink.eep",
                                      "blink.c",   "Makefile",      "hello8.hex", "blink328p.hex"};
    for (const std::string& name : files)
        fs::copy_file(std::string(EXAMPLES_DIR) + "/" + name, f.path("examples/" + name));
    if (!built_elf().empty()) {
        fs::copy_file(built_elf(), f.path("examples/blink.elf"));
        files.push_back("blink.elf");
    }
    for (const std::string& name : files)
        if (name.rfind("blink", 0) == 0)
            fs::copy_file(f.path("examples/" + name), f.path(name));
    for (const auto& [name, program] : {std::pair{"parisp", PARISP_EXE},
                                        {"romconv", ROMCONV_EXE},
                                        {"parisp-vport", PARISP_VPORT_EXE}})
        fs::create_symlink(program, f.path(std::string("build/") + name));
}

// Runs a command as the document shows it, in folder f.
run_result run_step(const temp_folder& f, const std::string& command) {
    const char* path = getenv("PATH");
    std::vector<std::string> args = {"PATH=" + f.path("build") + ":" +
                                     (path ? path : "/usr/bin:/bin")};
    std::vector<std::string> words = words_of(command);
    std::string program = words[0].rfind("build/", 0) == 0 ? words[0].substr(6) : words[0];
    if (program == "parisp" && std::find(words.begin(), words.end(), "-sim") == words.end()) {
        // For a real port: the virtual port's, with a board of the part
        // named, one board for each part (a chip per part on the cable).
        auto named = std::find(words.begin(), words.end(), "-part");
        std::string part = named + 1 < words.end() ? named[1] : "";
        if (part == "auto" || part == "list")
            part = "";
        const std::string board = part.empty() ? "port.sim" : "port-" + part + ".sim";
        if (!file_exists(f.path(board)))
            write_file(f.path(board), part.empty() ? "" : "part " + part + "\n");
        args.insert(args.end(), {"build/parisp-vport", board, "--"});
    }
    args.insert(args.end(), {"/bin/sh", "-c", command});
    static const bool terminal = terminals_available();
    return run_parisp_with(
        args, {.cwd = f.dir, .argv0 = "env", .program = "/usr/bin/env", .terminal = terminal});
}

class DocumentExamples : public ::testing::TestWithParam<document> {};

TEST_P(DocumentExamples, PrintWhatTheDocumentShows) {
    const document& doc = GetParam();
    ASSERT_EQ(built().failure, "");
    int run = 0;
    std::vector<std::string> skipped, not_running;
    for (const block& b : blocks_of(doc)) {
        std::vector<step> steps = transcript(b);
        if (steps.empty() || !b.not_run.empty())
            continue;
        bool needs_elf = false, runs_the_chip = false;
        for (const step& s : steps) {
            needs_elf |= s.command.find("blink.elf") != std::string::npos;
            runs_the_chip |= s.command.find("run-ms") != std::string::npos;
        }
        if (needs_elf && built_elf().empty()) {
            skipped.push_back("line " + std::to_string(b.line));
            continue;
        }
#ifndef PARISP_RUNS
        if (runs_the_chip) {
            not_running.push_back("line " + std::to_string(b.line));
            continue;
        }
#endif
        temp_folder f;
        lay_out(f);
        for (const step& s : steps) {
            SCOPED_TRACE(std::string(doc.path) + ":" + std::to_string(s.line) + ": " + s.command);
            run_result r = run_step(f, s.command);
            if (terminals_available()) {
                EXPECT_EQ(as_seen(r.out), as_seen(s.shown));
            } else {
                EXPECT_TRUE(interleaves(lines_of(as_seen(s.shown)), lines_of(as_seen(r.out)),
                                        lines_of(as_seen(r.err))))
                    << "shows:\n"
                    << s.shown << "prints on standard output:\n"
                    << r.out << "and on standard error:\n"
                    << r.err;
            }
            run++;
        }
    }
    if (doc.transcripts) {
        EXPECT_GT(run, 0) << "no transcript found in " << doc.path;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "avr-gcc, avr-libc or make is not installed: the examples with blink.elf "
                     << "are not run (" << doc.path << " " << ::testing::PrintToString(skipped)
                     << ")";
    if (!not_running.empty())
        GTEST_SKIP() << "parisp was built without simavr's library: the examples whose chip runs "
                     << "are not run (" << doc.path << " " << ::testing::PrintToString(not_running)
                     << ")";
}

TEST_P(DocumentExamples, EveryCommandShownIsRunOrSaysWhyNot) {
    const document& doc = GetParam();
    // A fenced block is not read as a block: its commands would never run.
    std::vector<std::string> lines = lines_of(read_file(doc.path));
    for (size_t i = 0; !doc.man && i < lines.size(); i++) {
        size_t text = lines[i].find_first_not_of(' ');
        EXPECT_FALSE(text != std::string::npos && lines[i].compare(text, 3, "```") == 0)
            << doc.path << ":" << i + 1 << ": indent a code block by four spaces, as the "
            << "README does: a fenced one is not run";
    }
    for (const block& b : blocks_of(doc)) {
        if (!b.not_run.empty() || !transcript(b).empty())
            continue;
        for (size_t i = 0; i < b.lines.size(); i++)
            EXPECT_NE(b.lines[i].rfind("$ ", 0), 0u)
                << doc.path << ":" << b.line + static_cast<int>(i) << ": " << b.lines[i]
                << "\na transcript starts with its first command: its block would not run";
        for (size_t i = 0; i < b.lines.size(); i++)
            EXPECT_FALSE(runs_a_program(b.lines[i]))
                << doc.path << ":" << b.line + static_cast<int>(i) << ": " << b.lines[i]
                << "\nshow it as a transcript (\"$ \" and what it prints) or say why it is "
                   "not run";
    }
}

INSTANTIATE_TEST_SUITE_P(All, DocumentExamples, ::testing::ValuesIn(documents),
                         [](const auto& p) { return p.param.name; });

// ------------------------------------------------------------------ links

// The anchor a heading gets where the pages are shown: lower case, spaces
// made hyphens, other punctuation left out, a number after a repeat.
std::vector<std::string> anchors_of(const std::string& path) {
    std::vector<std::string> anchors;
    for (const std::string& line : lines_of(read_file(path))) {
        size_t hashes = line.find_first_not_of('#');
        if (hashes == 0 || hashes > 6 || hashes == std::string::npos || line[hashes] != ' ')
            continue;
        std::string anchor;
        for (unsigned char c : line.substr(hashes + 1))
            if (isalnum(c) || c == '-' || c == '_' || c >= 0x80)
                anchor += static_cast<char>(tolower(c));
            else if (c == ' ')
                anchor += '-';
        int repeats = static_cast<int>(std::count(anchors.begin(), anchors.end(), anchor));
        anchors.push_back(repeats == 0 ? anchor : anchor + "-" + std::to_string(repeats));
    }
    return anchors;
}

// Every link of a Markdown document to a file of the source tree finds it,
// and its heading there: a page moved or a heading renamed breaks the links
// to it.
TEST(DocumentLinks, LeadToAFileAndItsHeading) {
    namespace fs = std::filesystem;
    const std::regex link(R"(\]\(([^()\s]+)\))");
    int followed = 0;
    for (const document& doc : documents) {
        if (doc.man)
            continue;
        const fs::path folder = fs::path(doc.path).parent_path();
        std::vector<std::string> lines = lines_of(read_file(doc.path));
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].rfind("    ", 0) == 0) // a code block's line
                continue;
            for (std::sregex_iterator m(lines[i].begin(), lines[i].end(), link), e; m != e; ++m) {
                std::string target = (*m)[1];
                if (target.find("://") != std::string::npos)
                    continue;
                SCOPED_TRACE(doc.path + ":" + std::to_string(i + 1) + ": " + target);
                size_t hash = target.find('#');
                std::string file = target.substr(0, hash);
                fs::path to = file.empty() ? fs::path(doc.path) : folder / file;
                followed++;
                if (!fs::exists(to)) {
                    ADD_FAILURE() << "no such file";
                    continue;
                }
                if (hash == std::string::npos)
                    continue;
                std::vector<std::string> anchors = anchors_of(to.string());
                const std::string anchor = target.substr(hash + 1);
                EXPECT_TRUE(std::find(anchors.begin(), anchors.end(), anchor) != anchors.end())
                    << "no heading of " << to.string() << " has the anchor #" << anchor;
            }
        }
    }
    EXPECT_GT(followed, 0) << "no link found";
}

} // namespace
