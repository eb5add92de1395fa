// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's parallel-port devices (ppdev): which /dev/parportN serves an
// I/O base (the kernel lists every port's base under /proc), claiming one for
// this program alone, letting it go, and saying what a user can do when a
// device cannot be used.
#include "ports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/major.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr int PORTS_MAX = 16; // the kernel numbers its parallel ports 0 to 15

bool listed = false;
int known = 0;
int32_t bases[PORTS_MAX];     // -1: the kernel has no port of that number
char devices[PORTS_MAX][256]; // /dev/parportN, or the path -port named for it

// The first number of /proc/sys/dev/parport/parportN/base-addr (decimal), or -1.
int32_t read_base(int number) {
    char path[64];
    snprintf(path, sizeof path, "/proc/sys/dev/parport/parport%d/base-addr", number);
    int fd = os->open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    char text[64];
    long got = os->read(fd, text, sizeof text - 1);
    os->close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    char* end = nullptr;
    unsigned long base = strtoul(text, &end, 10);
    if (end == text || base == 0 || base > 0xFFFD)
        return -1;
    return static_cast<int32_t>(base);
}

void list_ports() {
    if (listed)
        return;
    listed = true;
    known = 0;
    for (int n = 0; n < PORTS_MAX; n++) {
        bases[n] = read_base(n);
        snprintf(devices[n], sizeof devices[n], "/dev/parport%d", n);
        if (bases[n] >= 0)
            known++;
    }
}

// The port number of a device path: the minor number of a ppdev device, or
// else the N of a name ending in parportN (a device that does not exist yet
// still gets its own message when it is opened). Any number past the
// kernel's last is PORTS_MAX, which indexes no table; -1 for a path that
// names no parallel-port device.
int number_of_device(const char* path) {
    struct stat st;
    if (os->stat(path, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == PP_MAJOR)
        return static_cast<int>(std::min<unsigned>(minor(st.st_rdev), PORTS_MAX));
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    if (strncmp(name, "parport", 7) != 0 || name[7] == '\0')
        return -1;
    int number = 0;
    for (const char* p = name + 7; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        number = std::min(number * 10 + (*p - '0'), PORTS_MAX);
    }
    return number;
}

void describe_open_failure(const char* path, int err, ppdev_failure* failure, char* error,
                           size_t size) {
    switch (err) {
    case EACCES:
    case EPERM: {
        *failure = PPDEV_NO_PERMISSION;
        struct stat st;
        char group[64];
        if (os->stat(path, &st) != 0) {
            snprintf(error, size, "no permission to open %s: ask for read and write access to it",
                     path);
            return;
        }
        if (!os->group_name(st.st_gid, group, sizeof group))
            snprintf(group, sizeof group, "%u", st.st_gid);
        if (st.st_gid == 0) { // joining root's group would give far more than the port
            snprintf(error, size,
                     "no permission to open %s: it belongs to group %s; give it a group of its "
                     "own such as lp (a udev rule) and join that group (sudo usermod -a -G lp "
                     "$USER)",
                     path, group);
            return;
        }
        snprintf(error, size,
                 "no permission to open %s: it belongs to group %s; join that group "
                 "(sudo usermod -a -G %s $USER) and log in again",
                 path, group, group);
        return;
    }
    case ENOENT:
        *failure = PPDEV_MISSING;
        snprintf(error, size, "%s does not exist: load the ppdev module (sudo modprobe ppdev)",
                 path);
        return;
    case ENXIO:
    case ENODEV:
        *failure = PPDEV_MISSING;
        snprintf(error, size,
                 "%s has no port behind it: load the parport_pc module (sudo modprobe "
                 "parport_pc)",
                 path);
        return;
    case EBUSY:
        *failure = PPDEV_BUSY;
        snprintf(error, size, "%s is busy: another program or driver has claimed the port", path);
        return;
    default:
        *failure = PPDEV_UNUSABLE;
        snprintf(error, size, "cannot open %s: %s", path, strerror(err));
    }
}

} // namespace

int ppdev_known_ports() {
    list_ports();
    return known;
}

int ppdev_number_of(uint16_t base) {
    list_ports();
    for (int n = 0; n < PORTS_MAX; n++)
        if (bases[n] == base)
            return n;
    return -1;
}

const char* ppdev_device(int number) { return devices[number]; }

void ppdev_no_port_reason(char* error, size_t size) {
    snprintf(error, size,
             "no parallel port known to the kernel: load parport_pc and ppdev (sudo modprobe "
             "parport_pc ppdev); %s",
             direct_io_refusal());
}

int ppdev_name_device(const char* path, uint16_t* base, char* error, size_t size) {
    list_ports();
    int number = number_of_device(path);
    if (number < 0) {
        snprintf(error, size, "%s is not a parallel-port device (/dev/parportN)", path);
        return 0;
    }
    if (number >= PORTS_MAX) {
        snprintf(error, size, "%s is past the kernel's parallel ports (parport0 to parport%d)",
                 path, PORTS_MAX - 1);
        return 0;
    }
    if (bases[number] < 0) {
        if (known == 0)
            ppdev_no_port_reason(error, size);
        else
            snprintf(error, size, "the kernel knows no parallel port parport%d (%s)", number, path);
        return 0;
    }
    snprintf(devices[number], sizeof devices[number], "%s", path);
    *base = static_cast<uint16_t>(bases[number]);
    return 1;
}

// PPEXCL before the claim: no other driver (a printer's lp) may share the
// port while the cable is driven. With it the kernel refuses the claim at
// once instead of waiting for the port.
int ppdev_open(int number, ppdev_failure* failure, char* error, size_t size) {
    const char* path = devices[number];
    int fd = os->open(path, O_RDWR);
    if (fd < 0) {
        describe_open_failure(path, errno, failure, error, size);
        return -1;
    }
    const char* step = "PPEXCL";
    int ok = os->ioctl(fd, PPEXCL, nullptr) == 0;
    if (ok) {
        step = "PPCLAIM";
        ok = os->ioctl(fd, PPCLAIM, nullptr) == 0;
    }
    if (ok)
        return fd;
    int err = errno;
    os->close(fd);
    if (err == ENXIO || err == EBUSY) {
        *failure = PPDEV_BUSY;
        snprintf(error, size,
                 "%s is busy: another program or driver (such as the printer driver lp) has "
                 "claimed the port",
                 path);
    } else {
        *failure = PPDEV_UNUSABLE;
        snprintf(error, size, "%s: %s: %s", path, step, strerror(err));
    }
    return -1;
}

int ppdev_close(int number, int fd, char* error, size_t size) {
    const char* path = devices[number];
    int ok = 1;
    if (os->ioctl(fd, PPRELEASE, nullptr) != 0) {
        snprintf(error, size, "%s: PPRELEASE: %s", path, strerror(errno));
        ok = 0;
    }
    if (os->close(fd) != 0 && ok) {
        snprintf(error, size, "%s: close: %s", path, strerror(errno));
        ok = 0;
    }
    return ok;
}

void ppdev_forget() { listed = false; }
