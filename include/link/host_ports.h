// SPDX-License-Identifier: GPL-3.0-or-later
// The host's real parallel ports of a run, as one object: the kernel's
// parallel-port devices (ppdev), direct I/O, and the operating system calls
// behind them, reached through a table that tests replace.
#pragma once

#include "ports.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;
struct timespec;

// The operating system calls of the real ports, the privilege drop and the
// clock. A host port set reaches the kernel only through the table it was
// given: tests give it a fake kernel and so never run a port instruction.
struct os_calls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    long (*read)(int fd, void* buf, size_t size);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*stat)(const char* path, struct stat* st);
    int (*group_name)(unsigned gid, char* name, size_t size); // 1 when the group is known
    int (*ioperm)(unsigned long from, unsigned long count, int on);
    uint8_t (*inb)(uint16_t port);
    void (*outb)(uint8_t value, uint16_t port);
    int (*getresuid)(unsigned* real, unsigned* effective, unsigned* saved);
    int (*getresgid)(unsigned* real, unsigned* effective, unsigned* saved);
    int (*setresuid)(unsigned real, unsigned effective, unsigned saved);
    int (*setresgid)(unsigned real, unsigned effective, unsigned saved);
    int (*setgroups)(size_t count, const unsigned* groups);
    int (*getgroups)(int size, unsigned* groups);
    uint64_t (*capabilities)(); // the permitted set; all ones when it cannot be read
    int (*clear_capabilities)();
    int (*clock_gettime)(int clock, struct timespec* now);
    int (*nanosleep)(const struct timespec* span, struct timespec* left);
};
extern const os_calls real_os;

// The kernel's parallel-port devices (ppdev.cpp), as the kernel lists them
// under /proc: read once, when first asked.
constexpr int PPDEV_PORTS_MAX = 16; // the kernel numbers its parallel ports 0 to 15
struct ppdev_list {
    bool listed = false;
    int known = 0;
    int32_t bases[PPDEV_PORTS_MAX] = {};     // -1: the kernel has no port of that number
    char devices[PPDEV_PORTS_MAX][256] = {}; // /dev/parportN, or the path -port named for it
};

// The bases direct I/O may reach (direct_io.cpp): the permission is taken at
// start-up, before the privileges are given up.
constexpr int DIRECT_IO_BASES_MAX = 16;
struct direct_io_grant {
    uint16_t permitted[DIRECT_IO_BASES_MAX] = {};
    int count = 0;
    int refused_errno = 0; // why the first base was refused, 0 when none was
};

// A port the set holds for the cable search or the run (host_ports.cpp).
enum host_port_kind { PORT_PPDEV, PORT_DIRECT };
struct held_port {
    uint16_t base;
    host_port_kind kind;
    int number; // the kernel's port number (ppdev)
    int fd;     // its device (ppdev)
};
constexpr int HELD_PORTS_MAX = 4;

// The host's real parallel ports, one set a run: what the kernel lists, the
// direct-I/O permission taken, the base -port named, the ports held, and the
// session's first error, kept for close(). Its port() is the run's port until
// -sim puts the board in its place.
struct host_port_set {
    explicit host_port_set(const os_calls* calls = &real_os) : os(calls) {}
    ~host_port_set(); // a port still held is let go
    host_port_set(const host_port_set&) = delete;
    host_port_set& operator=(const host_port_set&) = delete;

    port_handle port();

    const os_calls* os;
    ppdev_list kernel;
    direct_io_grant direct;
    held_port held[HELD_PORTS_MAX] = {};
    int held_count = 0;
    // A base the user named with -port: direct I/O may serve it even where
    // the kernel lists other ports than this one.
    uint16_t named_base = 0;
    std::string first_error;
};

// The kernel's parallel-port devices (ppdev).
enum ppdev_failure { PPDEV_UNUSABLE, PPDEV_NO_PERMISSION, PPDEV_MISSING, PPDEV_BUSY };
int ppdev_known_ports(host_port_set& h); // how many ports the kernel lists
int ppdev_number_of(host_port_set& h,
                    uint16_t base); // the kernel's number of the port at base, or -1
const char* ppdev_device(const host_port_set& h, int number);
// The port behind a device path: true with its base, or false with why not.
bool ppdev_name_device(host_port_set& h, const char* path, uint16_t* base, std::string* err);
// The port's device opened and claimed exclusively: its descriptor, or -1
// with why and the kind of failure.
int ppdev_open(host_port_set& h, int number, ppdev_failure* failure, std::string* why);
// Released and closed: true, or false with why.
bool ppdev_close(host_port_set& h, int number, int fd, std::string* err);
// "no parallel port known to the kernel: ..."
std::string ppdev_no_port_reason(const host_port_set& h);
void ppdev_forget(host_port_set& h);

// Direct I/O: in and out instructions, on x86 and where the process may.
void direct_io_acquire(host_port_set& h, const uint16_t* bases, int count);
bool direct_io_permitted(const host_port_set& h, uint16_t base);
std::string direct_io_refusal(const host_port_set& h); // why direct I/O is not there, as a clause
void direct_io_forget(host_port_set& h);

// Gives up set-user-ID, set-group-ID and file-capability privileges for
// good, through os: true, or false with why.
bool drop_privileges(const os_calls& os, std::string* err);
