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

static int (*c_stat64)(const char*, struct stat64*);

static int real_stat64(const char* path, struct stat64* st) {
    return next_definition(&c_stat64, "stat64")(path, st);
}

// The device as stat shows it: 0, or -1 with errno set (ENOENT: no node).
static int device_status(struct stat64* st) {
    const char* node = session_device_node();
    if (node != nullptr) {
        if (real_stat64(node, st) != 0)
            return -1;
    } else {
        // Made when the run began, like a node made when the driver loaded.
        if (real_stat64(session_path(VPORT_BASE_ADDR_NAME).c_str(), st) != 0)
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
static int status_routed(const char* path, struct stat64* st, int* result) {
    switch (route_of(path)) {
    case ROUTE_DEVICE:
        *result = device_status(st);
        return 1;
    case ROUTE_BASE_ADDR:
        *result = real_stat64(session_path(VPORT_BASE_ADDR_NAME).c_str(), st);
        return 1;
    case ROUTE_ABSENT:
        errno = ENOENT;
        *result = -1;
        return 1;
    default:
        return 0;
    }
}

// struct stat and struct stat64 differ on 32-bit systems.
template <typename S> static void copy_status(const struct stat64& from, S* to) {
    *to = S{};
    to->st_dev = from.st_dev;
    to->st_ino = from.st_ino;
    to->st_mode = from.st_mode;
    to->st_nlink = from.st_nlink;
    to->st_uid = from.st_uid;
    to->st_gid = from.st_gid;
    to->st_rdev = from.st_rdev;
    to->st_size = from.st_size;
    to->st_blksize = from.st_blksize;
    to->st_blocks = from.st_blocks;
    to->st_atim = from.st_atim;
    to->st_mtim = from.st_mtim;
    to->st_ctim = from.st_ctim;
}

// The port's answer to a stat of path, or else what next gives.
template <typename S, typename F> static int status_or(const char* path, S* st, F next) {
    struct stat64 status;
    int result;
    if (!status_routed(path, &status, &result))
        return next();
    if (result == 0)
        copy_status(status, st);
    return result;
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
