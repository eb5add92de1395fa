// SPDX-License-Identifier: GPL-3.0-or-later
// The library's part in the run: the session folder named in the
// environment, the board's clock shared by all processes of the run, and the
// board itself, taken from the launcher on a process's first claim of the
// port and given back when the process closes the device.
#include "board_keeper.h"
#include "preload.h"
#include "vport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

enum session_state { UNKNOWN, STARTING, ACTIVE, INACTIVE };

static std::atomic<int> state{UNKNOWN};
static std::atomic<long> starter; // the thread that is starting
static char folder[PATH_MAX];
static char device_node[PATH_MAX]; // empty: the run models no device node
static vport_clock* shared;
static int link_fd = -1; // the connection to the launcher
// The board while this process holds it, and its port. The library stands in
// front of C library calls that carry no context, so the process's one board
// is the library's. A plain pointer: an object with a destructor would be
// gone at exit before the device's last close gives the board back.
static sim_board* board;
static port_handle port;
static uint16_t base;

// Allocates nothing and calls no intercepted function: an allocator may read
// the clock, and the C library be asked for its definitions, while it runs.
static bool start() {
    const char* dir = getenv(VPORT_SESSION_ENV);
    char path[PATH_MAX];
    if (dir == nullptr || *dir == '\0' ||
        snprintf(path, sizeof path, "%s/%s", dir, VPORT_CLOCK_NAME) >=
            static_cast<int>(sizeof path))
        return false;
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC, 0));
    if (fd < 0)
        return false;
    void* page = mmap(nullptr, sizeof(vport_clock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    syscall(SYS_close, fd);
    if (page == MAP_FAILED)
        return false;
    shared = static_cast<vport_clock*>(page);
    snprintf(folder, sizeof folder, "%s", dir);
    char target[1];
    if (snprintf(path, sizeof path, "%s/%s", dir, VPORT_DEVICE_NODE_NAME) <
            static_cast<int>(sizeof path) &&
        syscall(SYS_readlinkat, AT_FDCWD, path, target, sizeof target) >= 0)
        memcpy(device_node, path, sizeof path);
    return true;
}

// Calls made while this thread starts the session go to the C library;
// other threads wait for the start to end.
int session_active() {
    int now = state.load(std::memory_order_acquire);
    if (now == ACTIVE || now == INACTIVE)
        return now == ACTIVE;
    long self = syscall(SYS_gettid);
    int expected = UNKNOWN;
    if (state.compare_exchange_strong(expected, STARTING)) {
        starter.store(self);
        state.store(start() ? ACTIVE : INACTIVE, std::memory_order_release);
        return state.load() == ACTIVE;
    }
    if (starter.load() == self)
        return 0;
    while (state.load(std::memory_order_acquire) == STARTING)
        sched_yield();
    return state.load() == ACTIVE;
}

std::string session_path(const char* name) { return std::string(folder) + "/" + name; }

const char* session_device_node() { return device_node[0] ? device_node : nullptr; }

uint64_t clock_ticks() { return shared->ticks.load(std::memory_order_relaxed); }

// Reads that follow one another with nothing else between them are a wait
// for a deadline: their step doubles every READS_PER_STEP reads, up to
// 2^LAST_DOUBLING ticks, so that a long wait takes few reads and still ends
// less than that past its deadline. Counted per process.
constexpr uint32_t READS_PER_STEP = 16;
constexpr uint32_t LAST_DOUBLING = 6; // steps of up to 64 ticks
static std::atomic<uint32_t> reads_in_a_row;
// The ticks this process and this thread spent working (port accesses and
// clock reads, not sleeps): their processor time on the board's clock.
static std::atomic<uint64_t> process_busy;
static thread_local uint64_t thread_busy;

// Something other than a clock read: the next read is a step of one tick.
static void run_of_reads_ends() { reads_in_a_row.store(0, std::memory_order_relaxed); }

static uint64_t work(uint64_t ticks) {
    thread_busy += ticks;
    return process_busy.fetch_add(ticks, std::memory_order_relaxed) + ticks;
}

clock_reading clock_read() {
    uint32_t before = reads_in_a_row.load(std::memory_order_relaxed);
    if (before / READS_PER_STEP <= LAST_DOUBLING) // the count stops once the step is whole
        reads_in_a_row.fetch_add(1, std::memory_order_relaxed);
    uint64_t step = uint64_t{1} << std::min(before / READS_PER_STEP, LAST_DOUBLING);
    clock_reading r;
    r.process_busy = work(step);
    r.thread_busy = thread_busy;
    r.ticks = shared->ticks.fetch_add(step, std::memory_order_relaxed) + step;
    return r;
}

void clock_sleep(uint64_t microseconds) {
    run_of_reads_ends();
    shared->ticks.fetch_add(microseconds, std::memory_order_relaxed);
}

int64_t clock_wall_microseconds(uint64_t ticks) {
    return shared->real_us_at_start + static_cast<int64_t>(ticks - shared->ticks_at_start);
}

// A child made by fork starts with no processor time of its own.
__attribute__((constructor)) static void start_clock() {
    pthread_atfork(nullptr, nullptr, [] {
        process_busy.store(0);
        thread_busy = 0;
        run_of_reads_ends();
    });
}

static int connect_launcher() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = session_path(VPORT_SOCKET_NAME);
    if (path.size() >= sizeof address.sun_path)
        return 0;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    link_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (link_fd >= 0 &&
        connect(link_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return 1;
    if (link_fd >= 0)
        real_close(link_fd);
    link_fd = -1;
    return 0;
}

static int ask(uint32_t kind, uint32_t value, const std::string& text, vport_message* answer) {
    vport_message request;
    request.kind = kind;
    request.value = value;
    request.text = text;
    return vport_send(link_fd, request) && vport_receive(link_fd, answer);
}

int board_take(bool exclusive) {
    if (!session_active() || (link_fd < 0 && !connect_launcher()))
        return ENXIO;
    vport_message answer;
    if (!ask(VPORT_TAKE, exclusive ? 1 : 0, "", &answer))
        return ENXIO;
    if (answer.kind == VPORT_REFUSED)
        return static_cast<int>(answer.value);
    size_t end_of_path = answer.text.find('\0');
    if (answer.kind != VPORT_GIVEN || end_of_path == std::string::npos)
        return ENXIO;
    std::string path = answer.text.substr(0, end_of_path);
    std::string text = answer.text.substr(end_of_path + 1);
    std::string error;
    board = sim_board_open_text(path.c_str(), text, &error).release();
    if (!board) { // the launcher checked it; say why and hand it back as it came
        fprintf(stderr, "parisp-vport: %s\n", error.c_str());
        ask(VPORT_RETURN, 0, text, &answer);
        return ENXIO;
    }
    port = sim_board_port(*board);
    base = sim_board_cable_base(*board);
    return 0;
}

int board_give_back() {
    std::string error;
    // The chip may run its program as the board closes: its time counts for all.
    uint64_t before = clock_ticks();
    sim_board_set_clock(*board, before);
    if (!port_close(port, &error))
        fprintf(stderr, "parisp-vport: %s\n", error.c_str());
    shared->ticks.fetch_add(sim_board_clock(*board) - before, std::memory_order_relaxed);
    sim_board_set_clock(*board, clock_ticks());
    std::string text = sim_board_text(*board);
    sim_board_drop()(board);
    board = nullptr;
    vport_message answer;
    if (!ask(VPORT_RETURN, 0, text, &answer) || answer.kind != VPORT_SAVED)
        return EIO;
    return 0;
}

int board_held() { return board != nullptr; }

// The clock is the shared one: what other processes slept meanwhile counts,
// and what this access takes is added for all.
static void accessed(uint64_t ticks) {
    run_of_reads_ends();
    work(ticks);
    shared->ticks.fetch_add(ticks, std::memory_order_relaxed);
}

void board_out(uint16_t offset, uint8_t value) {
    uint64_t before = clock_ticks();
    sim_board_set_clock(*board, before);
    port.out(static_cast<uint16_t>(base + offset), value);
    accessed(sim_board_clock(*board) - before);
}

uint8_t board_in(uint16_t offset) {
    uint64_t before = clock_ticks();
    sim_board_set_clock(*board, before);
    uint8_t value = port.in(static_cast<uint16_t>(base + offset));
    accessed(sim_board_clock(*board) - before);
    return value;
}

// The child's copy of the board is dropped unsaved: the board is the
// parent's, and only the child's copies of its descriptors close.
void session_forget_board() {
    if (link_fd >= 0)
        real_close(link_fd);
    link_fd = -1;
    if (board)
        sim_board_drop()(board);
    board = nullptr;
}
