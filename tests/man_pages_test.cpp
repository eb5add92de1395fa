// SPDX-License-Identifier: GPL-3.0-or-later
// The manual pages (man/): they render without a warning from groff, and
// every option that a program's usage text shows has an entry of its own,
// tagged as the usage text writes it.
#include "run_parisp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string man_dir = MAN_DIR;

struct page {
    const char* name;
    const char* program_name;
    const char* program = nullptr; // one whose -h shows its options
};

const page pages[] = {
    {"parisp.1", "parisp", PARISP_EXE},
    {"romconv.1", "romconv", ROMCONV_EXE},
    {"parisp-vport.1", "parisp-vport", PARISP_VPORT_EXE},
};

TEST(ManPages, RenderWithoutWarnings) {
#ifndef GROFF_EXE
    GTEST_SKIP() << "groff is not installed: the manual pages are not rendered";
#else
    // As a printer would get them, and as man shows them on a terminal.
    const std::vector<std::vector<std::string>> devices = {{}, {"-Tutf8"}};
    for (const page& p : pages) {
        for (const auto& device : devices) {
            SCOPED_TRACE(std::string(p.name) + (device.empty() ? "" : " " + device[0]));
            std::vector<std::string> args = {"-ww", "-z", "-man"};
            args.insert(args.end(), device.begin(), device.end());
            args.push_back(man_dir + "/" + p.name);
            run_result r = run_parisp_with(args, {.argv0 = "groff", .program = GROFF_EXE});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
    }
#endif
}

// The arguments of a roff request, quoted ones whole.
std::vector<std::string> request_args(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            i++;
        } else if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            end = end == std::string::npos ? line.size() : end;
            args.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = std::min(line.find(' ', i), line.size());
            args.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return args;
}

// The text a tag line prints: the font requests' arguments joined as they
// print them (.B and .I with spaces, the alternating ones such as .BI
// without), hyphens unescaped and font changes dropped.
std::string tag_text(const std::string& line) {
    std::vector<std::string> args = request_args(line);
    std::string separator = " ";
    if (!line.empty() && line[0] == '.') {
        separator = args[0] == ".B" || args[0] == ".I" ? " " : "";
        args.erase(args.begin());
    }
    std::string joined;
    for (const std::string& a : args)
        joined += (joined.empty() ? "" : separator) + a;
    std::string text;
    for (size_t i = 0; i < joined.size(); i++) {
        if (joined[i] == '\\' && i + 1 < joined.size()) {
            if (joined[i + 1] == '-')
                text += '-';
            i += joined[i + 1] == 'f' ? 2 : 1;
        } else {
            text += joined[i];
        }
    }
    return text;
}

// The tags of a page's .TP and .TQ entries.
std::vector<std::string> entry_tags(const std::string& source) {
    std::vector<std::string> tags;
    std::vector<std::string> lines = lines_of(source);
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].rfind(".TP", 0) == 0 || lines[i].rfind(".TQ", 0) == 0)
            tags.push_back(tag_text(lines[i + 1]));
    return tags;
}

// The options of a usage text as it shows them, "   -lp file   - Load...".
std::vector<std::string> usage_options(const std::string& usage) {
    std::vector<std::string> options;
    for (const std::string& line : lines_of(usage)) {
        size_t dash = line.find(" - ");
        if (line.rfind("   -", 0) != 0 || dash == std::string::npos)
            continue;
        std::string option = line.substr(3, dash - 3);
        option.erase(option.find_last_not_of(' ') + 1);
        options.push_back(option);
    }
    return options;
}

TEST(ManPages, HaveAnEntryForEveryOptionOfTheUsageText) {
    for (const page& p : pages) {
        if (!p.program)
            continue;
        SCOPED_TRACE(p.name);
        run_result help = run_parisp_with({"-h"}, {.argv0 = p.program_name, .program = p.program});
        ASSERT_EQ(help.status, 0);
        std::vector<std::string> options = usage_options(help.out);
        EXPECT_GE(options.size(), 2u) << help.out;
        std::vector<std::string> tags = entry_tags(read_file(man_dir + "/" + p.name));
        for (const std::string& option : options)
            EXPECT_NE(std::find(tags.begin(), tags.end(), option), tags.end())
                << "no entry for " << option;
    }
}

} // namespace
