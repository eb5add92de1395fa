// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: running a piece of the program in-process
// again and again. No file is opened by a name that the input made up, and
// the kernel knows no port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every target shares the session's LLVMFuzzerInitialize: standard output
// goes to /dev/null (the program under test talks a lot; the fuzzer reports
// on standard error).

// Runs piece with every setting of the program reset. Returns -1 when it
// returned, or the status a run ended with (a signal the program noticed).
// Inside, opening any file but /dev/null fails with EACCES.
int fuzz_run(const std::function<void()>& piece);
// The program run on argv in the same way, its host ports on a kernel that
// knows no port: the status parisp_main returned.
int fuzz_run_program(int argc, char** argv);

// The board that -sim opens inside fuzz_run, whatever file it names: a fresh
// one in memory (nothing is read or saved) of the part named, the default
// part for nullptr.
void fuzz_board_part(const char* name);

// Standard input holds exactly data, then its end (at most 64 KiB).
void fuzz_feed_stdin(const uint8_t* data, size_t size);

// The input cut at each NUL byte, for texts that cannot hold one: argument
// vectors and line sequences. Empty pieces are kept.
std::vector<std::string> fuzz_split(const uint8_t* data, size_t size);

// Ends the fuzzer with a report: a property the program must keep was broken.
[[noreturn]] void fuzz_fail(const char* what);
