// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's parallel-port devices (ppdev): which /dev/parportN serves an
// I/O base (the kernel lists every port's base under /proc), claiming one for
// this program alone, letting it go, and saying what a user can do when a
// device cannot be used.
#include "host_ports.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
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

// Messages are written as they always were, into a line of this room.
constexpr size_t MESSAGE_SIZE = 512;

void say(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void say(std::string* out, const char* format, ...) {
    char text[MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *out = text;
}

// The first number of /proc/sys/dev/parport/parportN/base-addr (decimal), or -1.
int32_t read_base(const os_calls& os, int number) {
    char path[64];
    snprintf(path, sizeof path, "/proc/sys/dev/parport/parport%d/base-addr", number);
    int fd = os.open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    char text[64];
    long got = os.read(fd, text, sizeof text - 1);
    os.close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    char* end = nullptr;
    unsigned long base = strtoul(text, &end, 10);
    if (end == text || base == 0 || base > 0xFFFD)
        return -1;
    return static_cast<int32_t>(base);
}

void list_ports(host_port_set& h) {
    ppdev_list& k = h.kernel;
    if (k.listed)
        return;
    k.listed = true;
    k.known = 0;
    for (int n = 0; n < PPDEV_PORTS_MAX; n++) {
        k.bases[n] = read_base(*h.os, n);
        snprintf(k.devices[n], sizeof k.devices[n], "/dev/parport%d", n);
        if (k.bases[n] >= 0)
            k.known++;
    }
}

// The port number of a device path: the minor number of a ppdev device, or
// else the N of a name ending in parportN (a device that does not exist yet
// still gets its own message when it is opened). Any number past the
// kernel's last is PPDEV_PORTS_MAX, which indexes no table; -1 for a path that
// names no parallel-port device.
int number_of_device(const os_calls& os, const char* path) {
    struct stat st;
    if (os.stat(path, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == PP_MAJOR)
        return static_cast<int>(std::min<unsigned>(minor(st.st_rdev), PPDEV_PORTS_MAX));
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    if (strncmp(name, "parport", 7) != 0 || name[7] == '\0')
        return -1;
    int number = 0;
    for (const char* p = name + 7; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        number = std::min(number * 10 + (*p - '0'), PPDEV_PORTS_MAX);
    }
    return number;
}

void describe_open_failure(const os_calls& os, const char* path, int err, ppdev_failure* failure,
                           std::string* why) {
    switch (err) {
    case EACCES:
    case EPERM: {
        *failure = PPDEV_NO_PERMISSION;
        struct stat st;
        char group[64];
        if (os.stat(path, &st) != 0) {
            say(why, "no permission to open %s: ask for read and write access to it", path);
            return;
        }
        if (!os.group_name(st.st_gid, group, sizeof group))
            snprintf(group, sizeof group, "%u", st.st_gid);
        if (st.st_gid == 0) { // joining root's group would give far more than the port
            say(why,
                "no permission to open %s: it belongs to group %s; give it a group of its "
                "own such as lp (a udev rule) and join that group (sudo usermod -a -G lp "
                "$USER)",
                path, group);
            return;
        }
        say(why,
            "no permission to open %s: it belongs to group %s; join that group "
            "(sudo usermod -a -G %s $USER) and log in again",
            path, group, group);
        return;
    }
    case ENOENT:
        *failure = PPDEV_MISSING;
        say(why, "%s does not exist: load the ppdev module (sudo modprobe ppdev)", path);
        return;
    case ENXIO:
    case ENODEV:
        *failure = PPDEV_MISSING;
        say(why,
            "%s has no port behind it: load the parport_pc module (sudo modprobe "
            "parport_pc)",
            path);
        return;
    case EBUSY:
        *failure = PPDEV_BUSY;
        say(why, "%s is busy: another program or driver has claimed the port", path);
        return;
    default:
        *failure = PPDEV_UNUSABLE;
        say(why, "cannot open %s: %s", path, strerror(err));
    }
}

} // namespace

int ppdev_known_ports(host_port_set& h) {
    list_ports(h);
    return h.kernel.known;
}

int ppdev_number_of(host_port_set& h, uint16_t base) {
    list_ports(h);
    for (int n = 0; n < PPDEV_PORTS_MAX; n++)
        if (h.kernel.bases[n] == base)
            return n;
    return -1;
}

const char* ppdev_device(const host_port_set& h, int number) { return h.kernel.devices[number]; }

std::string ppdev_no_port_reason(const host_port_set& h) {
    return "no parallel port known to the kernel: load parport_pc and ppdev (sudo modprobe "
           "parport_pc ppdev); " +
           direct_io_refusal(h);
}

bool ppdev_name_device(host_port_set& h, const char* path, uint16_t* base, std::string* err) {
    list_ports(h);
    ppdev_list& k = h.kernel;
    int number = number_of_device(*h.os, path);
    if (number < 0) {
        say(err, "%s is not a parallel-port device (/dev/parportN)", path);
        return false;
    }
    if (number >= PPDEV_PORTS_MAX) {
        say(err, "%s is past the kernel's parallel ports (parport0 to parport%d)", path,
            PPDEV_PORTS_MAX - 1);
        return false;
    }
    if (k.bases[number] < 0) {
        if (k.known == 0)
            say(err, "%s", ppdev_no_port_reason(h).c_str());
        else
            say(err, "the kernel knows no parallel port parport%d (%s)", number, path);
        return false;
    }
    snprintf(k.devices[number], sizeof k.devices[number], "%s", path);
    *base = static_cast<uint16_t>(k.bases[number]);
    return true;
}

// PPEXCL before the claim: no other driver (a printer's lp) may share the
// port while the cable is driven. With it the kernel refuses the claim at
// once instead of waiting for the port.
int ppdev_open(host_port_set& h, int number, ppdev_failure* failure, std::string* why) {
    const os_calls& os = *h.os;
    const char* path = h.kernel.devices[number];
    int fd = os.open(path, O_RDWR);
    if (fd < 0) {
        describe_open_failure(os, path, errno, failure, why);
        return -1;
    }
    const char* step = "PPEXCL";
    int ok = os.ioctl(fd, PPEXCL, nullptr) == 0;
    if (ok) {
        step = "PPCLAIM";
        ok = os.ioctl(fd, PPCLAIM, nullptr) == 0;
    }
    if (ok)
        return fd;
    int err = errno;
    os.close(fd);
    if (err == ENXIO || err == EBUSY) {
        *failure = PPDEV_BUSY;
        say(why,
            "%s is busy: another program or driver (such as the printer driver lp) has "
            "claimed the port",
            path);
    } else {
        *failure = PPDEV_UNUSABLE;
        say(why, "%s: %s: %s", path, step, strerror(err));
    }
    return -1;
}

bool ppdev_close(host_port_set& h, int number, int fd, std::string* err) {
    const os_calls& os = *h.os;
    const char* path = h.kernel.devices[number];
    bool ok = true;
    if (os.ioctl(fd, PPRELEASE, nullptr) != 0) {
        say(err, "%s: PPRELEASE: %s", path, strerror(errno));
        ok = false;
    }
    if (os.close(fd) != 0 && ok) {
        say(err, "%s: close: %s", path, strerror(errno));
        ok = false;
    }
    return ok;
}

void ppdev_forget(host_port_set& h) { h.kernel.listed = false; }
