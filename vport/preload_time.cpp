// SPDX-License-Identifier: GPL-3.0-or-later
// The client's sleeps and clock reads, on the board's clock. A sleep adds its
// length (in microseconds, rounded up) to the clock and returns at once; so
// do select and poll waiting on no descriptor. The monotonic clocks read the
// board's ticks as microseconds, the wall clocks the real time the run began
// plus the ticks since. Other clocks (process and thread time) go to the C
// library, as does everything when the process is not part of a run.
#undef _FORTIFY_SOURCE // the entry points are defined here, not wrapped
#include "preload.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#define ENTRY extern "C" __attribute__((visibility("default")))

constexpr int64_t MILLION = 1000000;

enum clock_kind { CLOCK_OTHER, CLOCK_BOARD_TICKS, CLOCK_BOARD_WALL };

static clock_kind kind_of(clockid_t id) {
    if (!session_active())
        return CLOCK_OTHER;
    switch (id) {
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
        return CLOCK_BOARD_TICKS;
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
        return CLOCK_BOARD_WALL;
    default:
        return CLOCK_OTHER;
    }
}

static int64_t now_microseconds(clock_kind kind) {
    return kind == CLOCK_BOARD_WALL ? clock_real_microseconds()
                                    : static_cast<int64_t>(clock_ticks());
}

static bool valid(const timespec* t) {
    return t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < 1000000000;
}

static uint64_t microseconds_of(const timespec* t) {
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
    clock_sleep(microseconds_of(requested));
    return 0;
}

// Returns the error number itself, as clock_nanosleep does.
ENTRY int clock_nanosleep(clockid_t id, int flags, const timespec* requested, timespec* remaining) {
    clock_kind kind = kind_of(id);
    if (kind == CLOCK_OTHER) {
        static int (*next)(clockid_t, int, const timespec*, timespec*);
        return next_definition(&next, "clock_nanosleep")(id, flags, requested, remaining);
    }
    if (!valid(requested))
        return EINVAL;
    int64_t length = static_cast<int64_t>(microseconds_of(requested));
    if (flags & TIMER_ABSTIME)
        length -= now_microseconds(kind);
    if (length > 0)
        clock_sleep(static_cast<uint64_t>(length));
    return 0;
}

static bool no_descriptors(int count, fd_set* read, fd_set* write, fd_set* except) {
    for (fd_set* set : {read, write, except})
        for (int fd = 0; set != nullptr && fd < count && fd < FD_SETSIZE; ++fd)
            if (FD_ISSET(fd, set))
                return false;
    return true;
}

ENTRY int select(int count, fd_set* read, fd_set* write, fd_set* except, timeval* timeout) {
    if (!session_active() || timeout == nullptr || count < 0 ||
        !no_descriptors(count, read, write, except)) {
        static int (*next)(int, fd_set*, fd_set*, fd_set*, timeval*);
        return next_definition(&next, "select")(count, read, write, except, timeout);
    }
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
    if (!session_active() || timeout == nullptr || count < 0 ||
        !no_descriptors(count, read, write, except)) {
        static int (*next)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
        return next_definition(&next, "pselect")(count, read, write, except, timeout, mask);
    }
    if (!valid(timeout)) {
        errno = EINVAL;
        return -1;
    }
    clock_sleep(microseconds_of(timeout));
    return 0;
}

static bool no_descriptors(pollfd* fds, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd >= 0)
            return false;
    return true;
}

ENTRY int poll(pollfd* fds, nfds_t count, int timeout) {
    if (!session_active() || timeout <= 0 || !no_descriptors(fds, count)) {
        static int (*next)(pollfd*, nfds_t, int);
        return next_definition(&next, "poll")(fds, count, timeout);
    }
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = 0;
    clock_sleep(static_cast<uint64_t>(timeout) * 1000);
    return 0;
}

ENTRY int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (!session_active() || timeout == nullptr || !no_descriptors(fds, count)) {
        static int (*next)(pollfd*, nfds_t, const timespec*, const sigset_t*);
        return next_definition(&next, "ppoll")(fds, count, timeout, mask);
    }
    if (!valid(timeout)) {
        errno = EINVAL;
        return -1;
    }
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = 0;
    clock_sleep(microseconds_of(timeout));
    return 0;
}

ENTRY int clock_gettime(clockid_t id, timespec* now) noexcept {
    clock_kind kind = kind_of(id);
    if (kind == CLOCK_OTHER) {
        static int (*next)(clockid_t, timespec*);
        return next_definition(&next, "clock_gettime")(id, now);
    }
    int64_t us = now_microseconds(kind);
    now->tv_sec = static_cast<time_t>(us / MILLION);
    now->tv_nsec = static_cast<long>(us % MILLION) * 1000;
    return 0;
}

ENTRY int gettimeofday(timeval* now, void* zone) noexcept {
    if (!session_active()) {
        static int (*next)(timeval*, void*);
        return next_definition(&next, "gettimeofday")(now, zone);
    }
    int64_t us = clock_real_microseconds();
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
    time_t seconds = static_cast<time_t>(clock_real_microseconds() / MILLION);
    if (now != nullptr)
        *now = seconds;
    return seconds;
}
