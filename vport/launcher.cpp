// SPDX-License-Identifier: GPL-3.0-or-later
// parisp-vport [--device-node FILE] BOARD -- COMMAND [ARGS...]: runs COMMAND
// with /dev/parport0 answered by the simulated board kept in BOARD, as the
// kernel's ppdev would answer for a parallel port, and ends with COMMAND's
// exit status. A preload library in each of COMMAND's processes stands in for
// the device and lets their sleeps and clock reads run on the board's clock.
// The board stays locked for the whole run and is saved whenever a process
// closes the device and when COMMAND ends. With --device-node the device
// node takes the owner, group and mode of FILE, so that a run can meet a
// device it may not open, or none at all.
#include "launcher.h"
#include "board_keeper.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#endif

const char* launcher_name = "parisp-vport";

static int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

static int fail(const char* format, ...) {
    fprintf(stderr, "%s: ", launcher_name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    return 1;
}

// The preload library beside the program (a build folder), or where an
// installation puts libraries relative to its programs.
static std::string find_library() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    exe[n] = '\0';
    std::string folder(exe, static_cast<size_t>(strrchr(exe, '/') - exe));
    for (const char* relative : {"", "/" PARISP_VPORT_LIBDIR}) {
        std::string path = folder + relative + "/" + PARISP_VPORT_LIBRARY;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return "";
}

#if defined(__SANITIZE_ADDRESS__)
// Built with AddressSanitizer, the library needs the sanitizer's runtime
// loaded first in every process it goes into.
static int find_runtime(dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name && strstr(info->dlpi_name, "/libasan.so")) {
        *static_cast<std::string*>(data) = info->dlpi_name;
        return 1;
    }
    return 0;
}

// The sanitizer's allocator reads the monotonic clock to pace its return of
// memory to the system. In a process the library goes into, those reads are
// clock reads of the board's and would move its clock on by a count of the
// allocator's own: the pacing is turned off there.
static void keep_allocator_off_the_clock() {
    std::string options = "allocator_release_to_os_interval_ms=-1";
    const char* earlier = getenv("ASAN_OPTIONS");
    if (earlier && *earlier)
        options = std::string(earlier) + ":" + options;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
}
#endif

static std::string preload_list(const std::string& library) {
    std::string list = library;
#if defined(__SANITIZE_ADDRESS__)
    std::string runtime;
    dl_iterate_phdr(find_runtime, &runtime);
    if (!runtime.empty())
        list = runtime + ":" + list;
#endif
    const char* earlier = getenv("LD_PRELOAD");
    if (earlier && *earlier)
        list += std::string(":") + earlier;
    return list;
}

// Starts command with the library preloaded; -1 with *exec_error set when it
// cannot be run at all.
static pid_t spawn(char** command, const std::string& preload, const sigset_t& mask,
                   int* exec_error) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *exec_error = errno;
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv(VPORT_SESSION_ENV, session_folder(), 1);
#if defined(__SANITIZE_ADDRESS__)
        keep_allocator_off_the_clock();
#endif
        execvp(command[0], command);
        int e = errno;
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    if (child < 0) {
        *exec_error = errno;
        close(report[0]);
        return -1;
    }
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n != sizeof e)
        return child; // the exec closed the pipe: the command runs
    waitpid(child, nullptr, 0);
    *exec_error = e;
    return -1;
}

// COMMAND's exit status, or -1 when it did not run (the message is out);
// *failed is set when a save of the board failed during the run.
static int run(char** command, const std::string& library, const char* board_path, sim_board& board,
               bool* failed) {
    sigset_t handled, mask;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, &mask);
    // Interrupts from the terminal reach the command itself; the launcher
    // waits for its end.
    int signals = signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals < 0) {
        fail("signalfd: %s", strerror(errno));
        return -1;
    }
    int exec_error = 0;
    pid_t child = spawn(command, preload_list(library), mask, &exec_error);
    if (child < 0) {
        close(signals);
        fail("cannot run %s: %s", command[0], strerror(exec_error));
        return -1;
    }
    int wait_status = keeper_serve(child, signals, board_path, board, failed);
    close(signals);
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    return 128 + WTERMSIG(wait_status);
}

static int usage(FILE* to, int status) {
    fprintf(to,
            "usage: %s [--device-node FILE] BOARD -- COMMAND [ARGS...]\n"
            "Runs COMMAND with the parallel-port device /dev/parport0 answered by the\n"
            "simulated board kept in file BOARD.\n"
            "options:\n"
            "   --device-node FILE - the device takes FILE's owner, group and mode (no FILE:\n"
            "                        no device)\n"
            "   -h                 - show this text\n",
            launcher_name);
    return status;
}

// The node file by an absolute path (COMMAND may change its folder); it
// need not exist.
static std::string absolute(const char* path) {
    if (path[0] == '/')
        return path;
    char folder[PATH_MAX];
    if (!getcwd(folder, sizeof folder))
        return "";
    return std::string(folder) + "/" + path;
}

int main(int argc, char** argv) {
    const char* slash = strrchr(argv[0], '/');
    launcher_name = slash ? slash + 1 : argv[0];
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0))
        return usage(stdout, 0);
    int first = 1; // BOARD
    std::string node;
    if (argc > 2 && strcmp(argv[1], "--device-node") == 0) {
        if (argv[2][0] == '\0')
            return usage(stderr, 1);
        node = absolute(argv[2]);
        if (node.empty())
            return fail("cannot name %s by its full path: %s", argv[2], strerror(errno));
        first = 3;
    }
    if (argc < first + 3 || strcmp(argv[first + 1], "--") != 0)
        return usage(stderr, 1);
    const char* board_name = argv[first];
    std::string library = find_library();
    if (library.empty())
        return fail("cannot find %s beside the program", PARISP_VPORT_LIBRARY);
    std::string error;
    sim_board_ptr board = sim_board_keep(board_name, &error);
    if (!board)
        return fail("%s", error.c_str());
    char board_path[PATH_MAX];
    if (!realpath(board_name, board_path)) {
        error = std::string(board_name) + ": " + strerror(errno);
    } else {
        char text[512];
        if (!session_create(sim_board_cable_base(*board), sim_board_clock(*board),
                            node.empty() ? nullptr : node.c_str(), text, sizeof text))
            error = text;
    }
    if (!error.empty()) {
        board.reset();
        return fail("%s", error.c_str());
    }
    bool failed = false;
    int status = run(argv + first + 2, library, board_path, *board, &failed);
    if (status < 0) { // nothing ran: the board file stays as it was
        status = 1;
    } else {
        sim_board_set_clock(*board, session_clock()->ticks.load());
        if (!sim_board_save(*board, &error)) {
            fail("%s", error.c_str());
            status = 1;
        }
        if (failed)
            status = 1;
    }
    board.reset(); // its lock let go
    session_remove();
    return status;
}
