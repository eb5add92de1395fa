// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system calls behind the real ports, the privilege drop and
// the clock, in one table: the run's host port set reaches the kernel only
// through the table it is given, so a test can give it a fake kernel.
#include "host_ports.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#endif

namespace {

// The descriptors are not handed to the programs that run after us.
int real_open(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); }
int real_close(int fd) { return ::close(fd); }
long real_read(int fd, void* buf, size_t size) { return ::read(fd, buf, size); }
int real_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }

int real_group_name(unsigned gid, char* name, size_t size) {
    group entry;
    group* found = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &entry, buf, sizeof buf, &found) != 0 || found == nullptr)
        return 0;
    snprintf(name, size, "%s", found->gr_name);
    return 1;
}

#if defined(__i386__) || defined(__x86_64__)
int real_ioperm(unsigned long from, unsigned long count, int on) {
    return ::ioperm(from, count, on);
}
uint8_t real_inb(uint16_t port) { return ::inb(port); }
void real_outb(uint8_t value, uint16_t port) { ::outb(value, port); }
#else
int real_ioperm(unsigned long, unsigned long, int) {
    errno = ENOSYS;
    return -1;
}
uint8_t real_inb(uint16_t) { return 0xFF; }
void real_outb(uint8_t, uint16_t) {}
#endif

int real_getresuid(unsigned* r, unsigned* e, unsigned* s) { return ::getresuid(r, e, s); }
int real_getresgid(unsigned* r, unsigned* e, unsigned* s) { return ::getresgid(r, e, s); }
int real_setresuid(unsigned r, unsigned e, unsigned s) { return ::setresuid(r, e, s); }
int real_setresgid(unsigned r, unsigned e, unsigned s) { return ::setresgid(r, e, s); }
int real_setgroups(size_t count, const unsigned* groups) { return ::setgroups(count, groups); }
int real_getgroups(int size, unsigned* groups) { return ::getgroups(size, groups); }

uint64_t real_capabilities() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return ~uint64_t{0};
    return data[0].permitted | static_cast<uint64_t>(data[1].permitted) << 32;
}

int real_clear_capabilities() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return static_cast<int>(syscall(SYS_capset, &header, data));
}

int real_clock_gettime(int clock, timespec* now) { return ::clock_gettime(clock, now); }
int real_nanosleep(const timespec* span, timespec* left) { return ::nanosleep(span, left); }

} // namespace

const os_calls real_os = {
    .open = real_open,
    .close = real_close,
    .read = real_read,
    .ioctl = real_ioctl,
    .stat = real_stat,
    .group_name = real_group_name,
    .ioperm = real_ioperm,
    .inb = real_inb,
    .outb = real_outb,
    .getresuid = real_getresuid,
    .getresgid = real_getresgid,
    .setresuid = real_setresuid,
    .setresgid = real_setresgid,
    .setgroups = real_setgroups,
    .getgroups = real_getgroups,
    .capabilities = real_capabilities,
    .clear_capabilities = real_clear_capabilities,
    .clock_gettime = real_clock_gettime,
    .nanosleep = real_nanosleep,
};
