// SPDX-License-Identifier: GPL-3.0-or-later
// The client's sleeps and clock reads, on the board's clock. A sleep adds its
// length (in microseconds, rounded up) to the clock and returns at once; so
// do select and poll waiting with a timeout on no descriptor but the
// device's, which never becomes ready (ppdev reports only the port's
// interrupt, and the board raises none). A clock read moves the clock on by a
// step (preload_session.cpp), so that a program that reads the clock until a
// deadline sees it come. The monotonic clocks read the board's ticks as
// microseconds; the wall clocks the real time the run began plus the ticks
// since (TAI the machine's leap seconds ahead of it); the processor-time
// clocks of this process and thread the ticks they spent working. The
// processor-time clocks of other processes go to the C library after their
// step, as does everything when the process is not part of a run.
#undef _FORTIFY_SOURCE // the entry points are defined here, not wrapped
#include "preload.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <poll.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#define ENTRY extern "C" __attribute__((visibility("default")))

constexpr int64_t MILLION = 1000000;

enum clock_kind {
    CLOCK_ELSEWHERE, // the C library's
    CLOCK_BOARD_TICKS,
    CLOCK_BOARD_WALL,
    CLOCK_BOARD_TAI,
    CLOCK_PROCESS_WORK,
    CLOCK_THREAD_WORK,
};

// The kernel's ids of the processor-time clocks of a given process or thread
// (clock_getcpuclockid, pthread_getcpuclockid): the process or thread id,
// complemented, above three bits that say whether it is a thread and which
// of its times (profile, virtual, scheduler); id 0 is the caller.
constexpr clockid_t CPU_CLOCK_OF_THREAD = 4, CPU_CLOCK_WHICH = 3, CPU_CLOCK_KINDS = 3;

static clock_kind cpu_clock_kind(clockid_t id) {
    if ((id & CPU_CLOCK_WHICH) >= CPU_CLOCK_KINDS)
        return CLOCK_ELSEWHERE;
    pid_t who = ~(id >> 3);
    if (id & CPU_CLOCK_OF_THREAD)
        return who == 0 || who == gettid() ? CLOCK_THREAD_WORK : CLOCK_ELSEWHERE;
    return who == 0 || who == getpid() ? CLOCK_PROCESS_WORK : CLOCK_ELSEWHERE;
}

static clock_kind kind_of(clockid_t id) {
    switch (id) {
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM:
        return CLOCK_BOARD_TICKS;
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_REALTIME_ALARM:
        return CLOCK_BOARD_WALL;
    case CLOCK_TAI:
        return CLOCK_BOARD_TAI;
    case CLOCK_PROCESS_CPUTIME_ID:
        return CLOCK_PROCESS_WORK;
    case CLOCK_THREAD_CPUTIME_ID:
        return CLOCK_THREAD_WORK;
    default:
        return id < 0 ? cpu_clock_kind(id) : CLOCK_ELSEWHERE;
    }
}

static int real_clock_gettime(clockid_t id, timespec* now) {
    static int (*next)(clockid_t, timespec*);
    return next_definition(&next, "clock_gettime")(id, now);
}

static int64_t microseconds_of(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * MILLION + t.tv_nsec / 1000;
}

// How far TAI runs ahead of the wall clock on this machine, in whole seconds
// (0 until the machine's time service sets it), asked once.
static int64_t tai_offset_microseconds() {
    static std::atomic<int64_t> offset{-1};
    int64_t known = offset.load(std::memory_order_relaxed);
    if (known >= 0)
        return known;
    timespec tai, wall;
    int64_t seconds = 0;
    if (real_clock_gettime(CLOCK_TAI, &tai) == 0 && real_clock_gettime(CLOCK_REALTIME, &wall) == 0)
        seconds = (microseconds_of(tai) - microseconds_of(wall) + MILLION / 2) / MILLION;
    known = seconds > 0 ? seconds * MILLION : 0;
    offset.store(known, std::memory_order_relaxed);
    return known;
}

// What a clock of the board shows at tick ticks (the sleeps' deadlines).
static int64_t board_microseconds(clock_kind kind, uint64_t ticks) {
    switch (kind) {
    case CLOCK_BOARD_WALL:
        return clock_wall_microseconds(ticks);
    case CLOCK_BOARD_TAI:
        return clock_wall_microseconds(ticks) + tai_offset_microseconds();
    default:
        return static_cast<int64_t>(ticks);
    }
}

static bool sleeps_on_board(clock_kind kind) {
    return kind == CLOCK_BOARD_TICKS || kind == CLOCK_BOARD_WALL || kind == CLOCK_BOARD_TAI;
}

static bool valid(const timespec* t) {
    return t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < 1000000000;
}

static uint64_t length_of(const timespec* t) {
    return static_cast<uint64_t>(t->tv_sec) * MILLION +
           static_cast<uint64_t>((t->tv_nsec + 999) / 1000);
}

ENTRY unsigned int sleep(unsigned int seconds) {
    if (!session_active()) {
        static unsigned int (*next)(unsigned int);
        return next_definition(&next, "sleep")(seconds);
    }
    clock_sleep(static_cast<uint64_t>(seconds) * MILLION);
    return 0;
}

ENTRY int usleep(useconds_t microseconds) {
    if (!session_active()) {
        static int (*next)(useconds_t);
        return next_definition(&next, "usleep")(microseconds);
    }
    clock_sleep(microseconds);
    return 0;
}

ENTRY int nanosleep(const timespec* requested, timespec* remaining) {
    if (!session_active()) {
        static int (*next)(const timespec*, timespec*);
        return next_definition(&next, "nanosleep")(requested, remaining);
    }
    if (!valid(requested)) {
        errno = EINVAL;
        return -1;
    }
    clock_sleep(length_of(requested));
    return 0;
}

// Returns the error number itself, as clock_nanosleep does.
ENTRY int clock_nanosleep(clockid_t id, int flags, const timespec* requested, timespec* remaining) {
    clock_kind kind = session_active() ? kind_of(id) : CLOCK_ELSEWHERE;
    if (!sleeps_on_board(kind)) {
        static int (*next)(clockid_t, int, const timespec*, timespec*);
        return next_definition(&next, "clock_nanosleep")(id, flags, requested, remaining);
    }
    if (!valid(requested))
        return EINVAL;
    int64_t length = static_cast<int64_t>(length_of(requested));
    if (flags & TIMER_ABSTIME)
        length -= board_microseconds(kind, clock_ticks());
    clock_sleep(length > 0 ? static_cast<uint64_t>(length) : 0);
    return 0;
}

// Takes the device's descriptors out of the sets (they never become ready);
// whether any other is left.
static bool others_left(int count, fd_set* read, fd_set* write, fd_set* except) {
    bool left = false;
    for (fd_set* set : {read, write, except})
        for (int fd = 0; set != nullptr && fd < count && fd < FD_SETSIZE; ++fd)
            if (FD_ISSET(fd, set)) {
                if (device_has(fd))
                    FD_CLR(fd, set);
                else
                    left = true;
            }
    return left;
}

ENTRY int select(int count, fd_set* read, fd_set* write, fd_set* except, timeval* timeout) {
    static int (*next)(int, fd_set*, fd_set*, fd_set*, timeval*);
    if (!session_active() || count < 0 || others_left(count, read, write, except) ||
        timeout == nullptr)
        return next_definition(&next, "select")(count, read, write, except, timeout);
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0 || timeout->tv_usec >= MILLION) {
        errno = EINVAL;
        return -1;
    }
    clock_sleep(static_cast<uint64_t>(timeout->tv_sec) * MILLION +
                static_cast<uint64_t>(timeout->tv_usec));
    timeout->tv_sec = 0; // Linux leaves the time not waited
    timeout->tv_usec = 0;
    return 0;
}

ENTRY int pselect(int count, fd_set* read, fd_set* write, fd_set* except, const timespec* timeout,
                  const sigset_t* mask) {
    static int (*next)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
    if (!session_active() || count < 0 || others_left(count, read, write, except) ||
        timeout == nullptr)
        return next_definition(&next, "pselect")(count, read, write, except, timeout, mask);
    if (!valid(timeout)) {
        errno = EINVAL;
        return -1;
    }
    clock_sleep(length_of(timeout));
    return 0;
}

// Calls the C library's poll with the device's entries left out (made
// negative, which poll skips, and put back after), or, when no other entry
// is left, sleeps for a timeout of length microseconds (-1: none; the C
// library then waits for ever, as the kernel would). Entries of the device
// beyond the first 64 are left in.
template <typename F>
static int poll_without_device(pollfd* fds, nfds_t count, int64_t length, F next) {
    bool others = false;
    nfds_t device[64];
    size_t device_entries = 0;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd < 0)
            continue;
        if (!device_has(fds[i].fd))
            others = true;
        else if (device_entries < std::size(device))
            device[device_entries++] = i;
    }
    if (!others && length >= 0) {
        for (nfds_t i = 0; i < count; ++i)
            fds[i].revents = 0;
        clock_sleep(static_cast<uint64_t>(length));
        return 0;
    }
    for (size_t i = 0; i < device_entries; ++i)
        fds[device[i]].fd = ~fds[device[i]].fd;
    int result = next();
    int saved = errno;
    for (size_t i = 0; i < device_entries; ++i)
        fds[device[i]].fd = ~fds[device[i]].fd;
    errno = saved;
    return result;
}

ENTRY int poll(pollfd* fds, nfds_t count, int timeout) {
    static int (*next)(pollfd*, nfds_t, int);
    if (!session_active())
        return next_definition(&next, "poll")(fds, count, timeout);
    return poll_without_device(fds, count, timeout < 0 ? -1 : int64_t{timeout} * 1000,
                               [&] { return next_definition(&next, "poll")(fds, count, timeout); });
}

ENTRY int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    static int (*next)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    if (!session_active())
        return next_definition(&next, "ppoll")(fds, count, timeout, mask);
    if (timeout != nullptr && !valid(timeout)) {
        errno = EINVAL;
        return -1;
    }
    return poll_without_device(
        fds, count, timeout == nullptr ? -1 : static_cast<int64_t>(length_of(timeout)),
        [&] { return next_definition(&next, "ppoll")(fds, count, timeout, mask); });
}

ENTRY int clock_gettime(clockid_t id, timespec* now) noexcept {
    if (!session_active())
        return real_clock_gettime(id, now);
    clock_reading r = clock_read();
    clock_kind kind = kind_of(id);
    int64_t us = 0;
    switch (kind) {
    case CLOCK_ELSEWHERE:
        return real_clock_gettime(id, now);
    case CLOCK_PROCESS_WORK:
        us = static_cast<int64_t>(r.process_busy);
        break;
    case CLOCK_THREAD_WORK:
        us = static_cast<int64_t>(r.thread_busy);
        break;
    default:
        us = board_microseconds(kind, r.ticks);
        break;
    }
    now->tv_sec = static_cast<time_t>(us / MILLION);
    now->tv_nsec = static_cast<long>(us % MILLION) * 1000;
    return 0;
}

ENTRY int gettimeofday(timeval* now, void* zone) noexcept {
    if (!session_active()) {
        static int (*next)(timeval*, void*);
        return next_definition(&next, "gettimeofday")(now, zone);
    }
    int64_t us = clock_wall_microseconds(clock_read().ticks);
    now->tv_sec = static_cast<time_t>(us / MILLION);
    now->tv_usec = static_cast<suseconds_t>(us % MILLION);
    if (zone != nullptr)
        memset(zone, 0, sizeof(struct timezone));
    return 0;
}

ENTRY time_t time(time_t* now) noexcept {
    if (!session_active()) {
        static time_t (*next)(time_t*);
        return next_definition(&next, "time")(now);
    }
    time_t seconds = static_cast<time_t>(clock_wall_microseconds(clock_read().ticks) / MILLION);
    if (now != nullptr)
        *now = seconds;
    return seconds;
}

// The process's processor time, in microseconds (CLOCKS_PER_SEC is a million).
ENTRY clock_t clock() noexcept {
    if (!session_active()) {
        static clock_t (*next)();
        return next_definition(&next, "clock")();
    }
    return static_cast<clock_t>(clock_read().process_busy);
}

ENTRY int timespec_get(timespec* now, int base) noexcept {
    if (!session_active() || base != TIME_UTC) {
        static int (*next)(timespec*, int);
        return next_definition(&next, "timespec_get")(now, base);
    }
    clock_gettime(CLOCK_REALTIME, now);
    return base;
}
