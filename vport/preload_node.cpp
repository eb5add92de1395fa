// SPDX-License-Identifier: GPL-3.0-or-later
// The device node of /dev/parport0: who may open it and what the stat calls
// show of it. The kernel's ppdev makes a character device (major 99, minor
// 0) whose owner, group and mode decide who may open it. Given a node file
// (parisp-vport --device-node FILE), the device takes FILE's owner, group and
// permission bits, an open that FILE's permissions refuse to this process is
// refused alike, and with no FILE there is no device node at all. Without
// one, the device is root's and open to everyone. The stat calls also keep
// the machine's own parallel ports hidden and show base-addr as the session's
// copy, as the opens do.
#undef _FORTIFY_SOURCE // the entry points are defined here, not wrapped
#include "preload.h"
#include "vport.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/major.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#define ENTRY extern "C" __attribute__((visibility("default")))

int device_node_refusal(int flags) {
    const char* node = session_device_node();
    if (node == nullptr)
        return 0;
    // The kernel answers for this process as it would for the node itself:
    // its user, groups and capabilities against FILE's permissions.
    int fd = real_open(node, (flags & O_ACCMODE) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    real_close(fd);
    return 0;
}

// The C library's stat for the struct the caller gave (the two differ on
// 32-bit systems).
static int real_status(const char* path, struct stat* st) {
    static int (*next)(const char*, struct stat*);
    return next_definition(&next, "stat")(path, st);
}

static int real_status(const char* path, struct stat64* st) {
    static int (*next)(const char*, struct stat64*);
    return next_definition(&next, "stat64")(path, st);
}

// The device as stat shows it: 0, or -1 with errno set (ENOENT: no node).
template <typename S> static int device_status(S* st) {
    const char* node = session_device_node();
    if (node != nullptr) {
        if (real_status(node, st) != 0)
            return -1;
    } else {
        // Made when the run began, like a node made when the driver loaded.
        if (real_status(session_path(VPORT_BASE_ADDR_NAME).c_str(), st) != 0)
            return -1;
        st->st_uid = 0;
        st->st_gid = 0;
        st->st_mode = 0666;
    }
    st->st_mode = S_IFCHR | (st->st_mode & 07777);
    st->st_rdev = makedev(PP_MAJOR, 0);
    st->st_nlink = 1;
    st->st_size = 0;
    st->st_blocks = 0;
    return 0;
}

// 1 when path is one of the port's files: *result is then the answer.
template <typename S> static int status_routed(const char* path, S* st, int* result) {
    port_route route = route_of(path);
    if (route == ROUTE_ON)
        return 0;
    if (route == ROUTE_DEVICE) {
        *result = device_status(st);
    } else if (route == ROUTE_BASE_ADDR) {
        *result = real_status(session_path(VPORT_BASE_ADDR_NAME).c_str(), st);
    } else {
        errno = ENOENT;
        *result = -1;
    }
    return 1;
}

// The port's answer to a stat of path, or else what next gives.
template <typename S, typename F> static int status_or(const char* path, S* st, F next) {
    int result;
    return status_routed(path, st, &result) ? result : next();
}

// The node is no link: lstat and AT_SYMLINK_NOFOLLOW see the same.
#define STAT_ENTRIES(name, type)                                                                   \
    ENTRY int name(const char* path, struct type* st) noexcept {                                   \
        static int (*next)(const char*, struct type*);                                             \
        return status_or(path, st, [&] { return next_definition(&next, #name)(path, st); });       \
    }
STAT_ENTRIES(stat, stat)
STAT_ENTRIES(stat64, stat64)
STAT_ENTRIES(lstat, stat)
STAT_ENTRIES(lstat64, stat64)

#define STATAT_ENTRY(name, type)                                                                   \
    ENTRY int name(int dirfd, const char* path, struct type* st, int flags) noexcept {             \
        static int (*next)(int, const char*, struct type*, int);                                   \
        return status_or(path, st,                                                                 \
                         [&] { return next_definition(&next, #name)(dirfd, path, st, flags); });   \
    }
STATAT_ENTRY(fstatat, stat)
STATAT_ENTRY(fstatat64, stat64)

static statx_timestamp timestamp(const timespec& t) {
    statx_timestamp s{};
    s.tv_sec = t.tv_sec;
    s.tv_nsec = static_cast<uint32_t>(t.tv_nsec);
    return s;
}

ENTRY int statx(int dirfd, const char* path, int flags, unsigned int mask,
                struct statx* sx) noexcept {
    static int (*next)(int, const char*, int, unsigned int, struct statx*);
    struct stat64 st;
    int result;
    if (!status_routed(path, &st, &result))
        return next_definition(&next, "statx")(dirfd, path, flags, mask, sx);
    if (result != 0)
        return result;
    *sx = {};
    sx->stx_mask = STATX_BASIC_STATS;
    sx->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    sx->stx_nlink = static_cast<uint32_t>(st.st_nlink);
    sx->stx_uid = st.st_uid;
    sx->stx_gid = st.st_gid;
    sx->stx_mode = static_cast<uint16_t>(st.st_mode);
    sx->stx_ino = st.st_ino;
    sx->stx_size = static_cast<uint64_t>(st.st_size);
    sx->stx_blocks = static_cast<uint64_t>(st.st_blocks);
    sx->stx_atime = timestamp(st.st_atim);
    sx->stx_ctime = timestamp(st.st_ctim);
    sx->stx_mtime = timestamp(st.st_mtim);
    sx->stx_rdev_major = major(st.st_rdev);
    sx->stx_rdev_minor = minor(st.st_rdev);
    sx->stx_dev_major = major(st.st_dev);
    sx->stx_dev_minor = minor(st.st_dev);
    return 0;
}
