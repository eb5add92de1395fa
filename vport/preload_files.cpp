// SPDX-License-Identifier: GPL-3.0-or-later
// The file calls a client reaches the parallel port through: opening
// /dev/parport0 gives the board's device (where its node lets the process
// open it), and the kernel's base-addr file of parport0 the board's port; the
// machine's own parallel ports stay hidden.
// Every other path and descriptor goes straight on to the C library.
#undef _FORTIFY_SOURCE // the entry points are defined here, not wrapped
#include "preload.h"
#include "vport.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#define ENTRY extern "C" __attribute__((visibility("default")))

extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);
extern "C" int __openat64_2(int dirfd, const char* path, int flags);

static int (*c_open)(const char*, int, ...);
static int (*c_close)(int);

int real_open(const char* path, int flags, mode_t mode) {
    return next_definition(&c_open, "open")(path, flags, mode);
}

int real_close(int fd) { return next_definition(&c_close, "close")(fd); }

port_route route_of(const char* path) {
    if (path == nullptr || path[0] != '/' || !session_active())
        return ROUTE_ON;
    if (strcmp(path, VPORT_DEVICE) == 0)
        return ROUTE_DEVICE;
    if (strcmp(path, VPORT_BASE_ADDR_FILE) == 0)
        return ROUTE_BASE_ADDR;
    // The board's PC has this one parallel port.
    if (strncmp(path, "/dev/parport", 12) == 0 || strncmp(path, "/proc/sys/dev/parport/", 22) == 0)
        return ROUTE_ABSENT;
    return ROUTE_ON;
}

// 1 when path is the port's: *fd is then the answer.
static int open_routed(const char* path, int flags, int* fd) {
    switch (route_of(path)) {
    case ROUTE_DEVICE:
        if (int refusal = device_node_refusal(flags)) {
            errno = refusal;
            *fd = -1;
        } else {
            *fd = device_open(flags);
        }
        return 1;
    case ROUTE_BASE_ADDR:
        if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES; // the kernel's file is read-only
            *fd = -1;
        } else {
            *fd = real_open(session_path(VPORT_BASE_ADDR_NAME).c_str(), flags, 0);
        }
        return 1;
    case ROUTE_ABSENT:
        errno = ENOENT;
        *fd = -1;
        return 1;
    default:
        return 0;
    }
}

static mode_t mode_argument(int flags, va_list args) {
    bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? va_arg(args, mode_t) : 0;
}

// The mode of an open call: an argument only when the call may make a file.
#define TAKE_MODE(flags, mode)                                                                     \
    va_list mode##_args;                                                                           \
    va_start(mode##_args, flags);                                                                  \
    mode_t mode = mode_argument(flags, mode##_args);                                               \
    va_end(mode##_args)

// The port's answer to an open of path, or else what next gives.
template <typename F> static int open_or(const char* path, int flags, F next) {
    int fd;
    return open_routed(path, flags, &fd) ? fd : next();
}

ENTRY int open(const char* path, int flags, ...) {
    TAKE_MODE(flags, mode);
    return open_or(path, flags, [&] { return real_open(path, flags, mode); });
}

ENTRY int open64(const char* path, int flags, ...) {
    TAKE_MODE(flags, mode);
    static int (*next)(const char*, int, ...);
    return open_or(path, flags,
                   [&] { return next_definition(&next, "open64")(path, flags, mode); });
}

ENTRY int openat(int dirfd, const char* path, int flags, ...) {
    TAKE_MODE(flags, mode);
    static int (*next)(int, const char*, int, ...);
    return open_or(path, flags,
                   [&] { return next_definition(&next, "openat")(dirfd, path, flags, mode); });
}

ENTRY int openat64(int dirfd, const char* path, int flags, ...) {
    TAKE_MODE(flags, mode);
    static int (*next)(int, const char*, int, ...);
    return open_or(path, flags,
                   [&] { return next_definition(&next, "openat64")(dirfd, path, flags, mode); });
}

// What a program built with _FORTIFY_SOURCE calls for an open without a mode.
ENTRY int __open_2(const char* path, int flags) {
    static int (*next)(const char*, int);
    return open_or(path, flags, [&] { return next_definition(&next, "__open_2")(path, flags); });
}

ENTRY int __open64_2(const char* path, int flags) {
    static int (*next)(const char*, int);
    return open_or(path, flags, [&] { return next_definition(&next, "__open64_2")(path, flags); });
}

ENTRY int __openat_2(int dirfd, const char* path, int flags) {
    static int (*next)(int, const char*, int);
    return open_or(path, flags,
                   [&] { return next_definition(&next, "__openat_2")(dirfd, path, flags); });
}

ENTRY int __openat64_2(int dirfd, const char* path, int flags) {
    static int (*next)(int, const char*, int);
    return open_or(path, flags,
                   [&] { return next_definition(&next, "__openat64_2")(dirfd, path, flags); });
}

// Streams reach the base-addr file (the device itself is opened with open).
static FILE* fopen_routed(const char* path, const char* mode,
                          FILE* (*next)(const char*, const char*)) {
    switch (route_of(path)) {
    case ROUTE_BASE_ADDR:
        if (strpbrk(mode, "wa+")) {
            errno = EACCES;
            return nullptr;
        }
        return next(session_path(VPORT_BASE_ADDR_NAME).c_str(), mode);
    case ROUTE_ABSENT:
        errno = ENOENT;
        return nullptr;
    default:
        return next(path, mode);
    }
}

ENTRY FILE* fopen(const char* path, const char* mode) {
    static FILE* (*next)(const char*, const char*);
    return fopen_routed(path, mode, next_definition(&next, "fopen"));
}

ENTRY FILE* fopen64(const char* path, const char* mode) {
    static FILE* (*next)(const char*, const char*);
    return fopen_routed(path, mode, next_definition(&next, "fopen64"));
}

ENTRY int close(int fd) {
    int result;
    if (device_close(fd, &result))
        return result;
    return real_close(fd);
}

ENTRY int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int result;
    if (device_ioctl(fd, request, arg, &result))
        return result;
    static int (*next)(int, unsigned long, ...);
    return next_definition(&next, "ioctl")(fd, request, arg);
}

ENTRY int dup(int fd) noexcept {
    static int (*next)(int);
    int copy = next_definition(&next, "dup")(fd);
    device_copied(fd, copy);
    return copy;
}

static int copied_over(int fd, int target, int copy) {
    if (copy >= 0 && fd != target) {
        device_replaced(target);
        device_copied(fd, target);
    }
    return copy;
}

ENTRY int dup2(int fd, int target) noexcept {
    static int (*next)(int, int);
    return copied_over(fd, target, next_definition(&next, "dup2")(fd, target));
}

ENTRY int dup3(int fd, int target, int flags) noexcept {
    static int (*next)(int, int, int);
    return copied_over(fd, target, next_definition(&next, "dup3")(fd, target, flags));
}

static int fcntl_routed(int fd, int command, void* arg, int (*next)(int, int, ...)) {
    int result = next(fd, command, arg);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC)
        device_copied(fd, result);
    return result;
}

// Like the C library, the argument is taken as a pointer whatever it is.
ENTRY int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* arg = va_arg(args, void*);
    va_end(args);
    static int (*next)(int, int, ...);
    return fcntl_routed(fd, command, arg, next_definition(&next, "fcntl"));
}

ENTRY int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* arg = va_arg(args, void*);
    va_end(args);
    static int (*next)(int, int, ...);
    return fcntl_routed(fd, command, arg, next_definition(&next, "fcntl64"));
}
