// SPDX-License-Identifier: GPL-3.0-or-later
// The in-process sandbox of the fuzz targets. A run of the program returns
// its status from parisp_main and the routines below the driver return
// theirs; the fuzz build links with --wrap only for the calls that open files
// by name, so that a file name from the input reaches nothing on the machine.
#include "fuzz_session.h"

#include "board_keeper.h"
#include "parisp.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

bool in_run = false;
std::string board_text; // of the board -sim opens

struct fuzz_exit {
    int status;
};

std::string artifact_prefix = "./"; // where the fuzzer writes the input that failed
int report_fd = 2;                  // standard error as the fuzzer found it

// The fuzzer itself writes the failing input while a run is on.
bool is_artifact(const char* path) {
    if (strncmp(path, artifact_prefix.c_str(), artifact_prefix.size()) != 0)
        return false;
    const char* name = path + artifact_prefix.size();
    for (const char* kind : {"crash-", "leak-", "timeout-", "oom-", "slow-unit-"})
        if (strncmp(name, kind, strlen(kind)) == 0)
            return true;
    return false;
}

bool may_open(const char* path) {
    return !in_run || strcmp(path, "/dev/null") == 0 || is_artifact(path);
}

// A kernel without parallel ports, devices or privileges, whose clock never
// makes anyone wait.
int no_open(const char*, int) { return errno = ENOENT, -1; }
int no_close(int) { return 0; }
long no_read(int, void*, size_t) { return errno = EBADF, -1; }
int no_ioctl(int, unsigned long, void*) { return errno = ENOTTY, -1; }
int no_stat(const char*, struct stat*) { return errno = ENOENT, -1; }
int no_group(unsigned, char*, size_t) { return 0; }
int no_ioperm(unsigned long, unsigned long, int) { return errno = EPERM, -1; }
uint8_t float_high(uint16_t) { return 0xFF; }
void ignore_out(uint8_t, uint16_t) {}
int ordinary_ids(unsigned* real, unsigned* effective, unsigned* saved) {
    *real = *effective = *saved = 1000;
    return 0;
}
int refuse_ids(unsigned, unsigned, unsigned) { return errno = EPERM, -1; }
int refuse_groups(size_t, const unsigned*) { return errno = EPERM, -1; }
int no_groups(int, unsigned*) { return 0; }
uint64_t no_capabilities() { return 0; }
int nothing_to_clear() { return 0; }
int real_clock(int clock, struct timespec* now) {
    return clock_gettime(static_cast<clockid_t>(clock), now);
}
int no_sleep(const struct timespec*, struct timespec*) { return 0; }

const os_calls portless_os = {
    .open = no_open,
    .close = no_close,
    .read = no_read,
    .ioctl = no_ioctl,
    .stat = no_stat,
    .group_name = no_group,
    .ioperm = no_ioperm,
    .inb = float_high,
    .outb = ignore_out,
    .getresuid = ordinary_ids,
    .getresgid = ordinary_ids,
    .setresuid = refuse_ids,
    .setresgid = refuse_ids,
    .setgroups = refuse_groups,
    .getgroups = no_groups,
    .capabilities = no_capabilities,
    .clear_capabilities = nothing_to_clear,
    .clock_gettime = real_clock,
    .nanosleep = no_sleep,
};

// A listing of a whole large memory takes millions of port accesses, and
// the fuzzer soon learns to ask for one; the reading of the commands is done
// long before. A run ends after this many accesses to the board.
constexpr uint64_t ACCESS_BUDGET = 200000;

// The board's port with its accesses counted.
struct budget_port {
    port_handle board;
    uint64_t accesses = 0;
};
budget_port budget;

budget_port& spend(void* port) {
    budget_port& b = *static_cast<budget_port*>(port);
    if (++b.accesses > ACCESS_BUDGET)
        throw fuzz_exit{-1};
    return b;
}

budget_port& budget_of(void* port) { return *static_cast<budget_port*>(port); }

const port_ops budget_ops = {
    .claim = nullptr,
    .release = nullptr,
    .out = [](void* port, uint16_t address,
              uint8_t value) { spend(port).board.out(address, value); },
    .in = [](void* port, uint16_t address) { return spend(port).board.in(address); },
    .in_repeat = [](void* port, uint16_t address,
                    int32_t count) { spend(port).board.in_repeat(address, count); },
    .close = [](void* port, std::string* err) { return port_close(budget_of(port).board, err); },
    .holds_file = [](void* port,
                     const char* path) { return port_holds_file(budget_of(port).board, path); },
    .wiring = [](void* port) { return port_wiring(budget_of(port).board); },
    .failed = [](void* port) { port_run_failed(budget_of(port).board); },
};

} // namespace

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir_fd, const char* path, int flags, ...);
int __real_mkostemp(char* name, int flags);

FILE* __wrap_fopen(const char* path, const char* mode) {
    if (!may_open(path))
        return errno = EACCES, nullptr;
    return __real_fopen(path, mode);
}

int __wrap_open(const char* path, int flags, ...) {
    if (!may_open(path))
        return errno = EACCES, -1;
    va_list args;
    va_start(args, flags);
    int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, int) : 0;
    va_end(args);
    return __real_open(path, flags, mode);
}

int __wrap_openat(int dir_fd, const char* path, int flags, ...) {
    if (!may_open(path))
        return errno = EACCES, -1;
    va_list args;
    va_start(args, flags);
    int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, int) : 0;
    va_end(args);
    return __real_openat(dir_fd, path, flags, mode);
}

int __wrap_mkostemp(char* name, int flags) {
    if (in_run)
        return errno = EACCES, -1;
    return __real_mkostemp(name, flags);
}
}

// sim_board_open and sim_board_port, by their linker names (fuzz/CMakeLists.txt).
#define SIM_BOARD_OPEN                                                                             \
    "_Z14sim_board_openPKcS0_PNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
#define SIM_BOARD_PORT "_Z14sim_board_portR9sim_board"
sim_board_ptr real_sim_board_open(const char* path, const char* fresh_part,
                                  std::string* err) __asm__("__real_" SIM_BOARD_OPEN);
sim_board_ptr wrap_sim_board_open(const char* path, const char* fresh_part,
                                  std::string* err) __asm__("__wrap_" SIM_BOARD_OPEN);
port_handle real_sim_board_port(sim_board& board) __asm__("__real_" SIM_BOARD_PORT);
port_handle wrap_sim_board_port(sim_board& board) __asm__("__wrap_" SIM_BOARD_PORT);

sim_board_ptr wrap_sim_board_open(const char* path, const char* fresh_part, std::string* err) {
    if (!in_run)
        return real_sim_board_open(path, fresh_part, err);
    return sim_board_open_text(path, board_text, err);
}

port_handle wrap_sim_board_port(sim_board& board) {
    if (!in_run)
        return real_sim_board_port(board);
    budget = {real_sim_board_port(board), 0};
    return {&budget_ops, &budget};
}

void fuzz_board_part(const char* name) {
    board_text = name ? std::string("part ") + name + "\n" : std::string();
}

// Once, before the fuzzer reads its flags: every target's start.
extern "C" int LLVMFuzzerInitialize(int* argc_pointer, char*** argv_pointer) {
    int argc = *argc_pointer;
    char** argv = *argv_pointer;
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "-artifact_prefix=", 17) == 0)
            artifact_prefix = argv[i] + 17;
    // Before the fuzzer closes standard error (-close_fd_mask): the report
    // of a broken property must still be seen.
    int saved = dup(2);
    if (saved >= 0)
        report_fd = saved;
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    return 0;
}

namespace {

int run_piece(const std::function<int()>& piece) {
    // The program takes these signals over for its run; the fuzzer's own
    // handlers come back after it, and a Ctrl-C the program noticed is
    // passed on, so that the fuzzer stops as it should.
    constexpr int taken[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction fuzzer_handlers[std::size(taken)];
    for (size_t i = 0; i < std::size(taken); i++)
        sigaction(taken[i], nullptr, &fuzzer_handlers[i]);
    reset_program_state();
    in_run = true;
    int status = -1;
    try {
        status = piece();
    } catch (const fuzz_exit& e) {
        status = e.status;
    } catch (const run_end& e) { // a signal noticed outside a whole run
        status = e.status;
    }
    in_run = false;
    int noticed = pending_signal;
    for (size_t i = 0; i < std::size(taken); i++) {
        sigaction(taken[i], &fuzzer_handlers[i], nullptr);
        if (status == 128 + taken[i] && taken[i] != SIGPIPE)
            noticed = taken[i];
    }
    fflush(stdout);
    clearerr(stdout);
    if (noticed != 0)
        raise(noticed);
    return status;
}

} // namespace

int fuzz_run(const std::function<void()>& piece) {
    return run_piece([&] {
        piece();
        return -1;
    });
}

int fuzz_run_program(int argc, char** argv) {
    return run_piece([&] { return parisp_main(argc, argv, &portless_os); });
}

void fuzz_feed_stdin(const uint8_t* data, size_t size) {
    int ends[2];
    if (pipe(ends) != 0)
        fuzz_fail("no pipe for standard input");
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 16);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(ends[1], data + done, size - done);
        if (n <= 0)
            fuzz_fail("standard input does not take the whole input");
        done += static_cast<size_t>(n);
    }
    close(ends[1]);
    dup2(ends[0], 0);
    close(ends[0]);
}

std::vector<std::string> fuzz_split(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

void fuzz_fail(const char* what) {
    dprintf(report_fd, "fuzz: %s\n", what);
    abort();
}
