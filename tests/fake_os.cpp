// SPDX-License-Identifier: GPL-3.0-or-later
// The fake kernel of fake_os.h.
#include "fake_os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/major.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

fake_kernel fake;

namespace {

constexpr int FIRST_FD = 40;
std::map<int, std::string> open_files; // descriptor -> path
std::map<int, size_t> read_pos;
std::set<int> claimed; // descriptors whose port is claimed

void note(const std::string& line) { fake.log.push_back(line); }

std::string hex(unsigned v, int width = 2) {
    char text[16];
    snprintf(text, sizeof text, "%0*x", width, v);
    return text;
}

fake_device* device_of(const std::string& path) {
    for (fake_device& d : fake.devices)
        if (d.path == path)
            return &d;
    return nullptr;
}

int fail(int err) {
    errno = err;
    return -1;
}

int fake_open(const char* path, int) {
    std::string p = path;
    fake_device* d = device_of(p);
    if (d && d->open_errno) {
        note("open " + p + " failed");
        return fail(d->open_errno);
    }
    if (!d && !fake.files.count(p)) {
        note("open " + p + " failed");
        return fail(ENOENT);
    }
    int fd = FIRST_FD;
    while (open_files.count(fd))
        fd++;
    open_files[fd] = p;
    read_pos[fd] = 0;
    note("open " + p);
    return fd;
}

int fake_close(int fd) {
    if (!open_files.count(fd))
        return fail(EBADF);
    note("close " + open_files[fd]);
    open_files.erase(fd);
    claimed.erase(fd);
    return 0;
}

long fake_read(int fd, void* buf, size_t size) {
    if (!open_files.count(fd))
        return fail(EBADF);
    const std::string& text = fake.files[open_files[fd]];
    size_t n = std::min(size, text.size() - read_pos[fd]);
    memcpy(buf, text.data() + read_pos[fd], n);
    read_pos[fd] += n;
    return static_cast<long>(n);
}

uint8_t cable_status(bool cable, uint8_t control) {
    if (!cable)
        return 0x78; // a port with nothing on it: SENSE never follows
    return (control & LOOP_BIT) ? 0x00 : SENSE_BIT;
}

// The kernel's ppdev: PPEXCL and PPCLAIM before anything else, control bits
// 0 to 3 kept and answered from its copy.
int fake_ioctl(int fd, unsigned long request, void* arg) {
    if (!open_files.count(fd))
        return fail(EBADF);
    std::string path = open_files[fd];
    fake_device* d = device_of(path);
    if (!d)
        return fail(ENOTTY);
    uint8_t* byte = static_cast<uint8_t*>(arg);
    switch (request) {
    case PPEXCL:
        note("PPEXCL " + path);
        return 0;
    case PPCLAIM:
        note("PPCLAIM " + path);
        if (d->claim_errno)
            return fail(d->claim_errno);
        claimed.insert(fd);
        return 0;
    }
    if (!claimed.count(fd)) {
        note("unclaimed access to " + path);
        return fail(EINVAL);
    }
    switch (request) {
    case PPRELEASE:
        note("PPRELEASE " + path);
        claimed.erase(fd);
        return 0;
    case PPWDATA:
        note("PPWDATA " + path + " " + hex(*byte));
        return d->write_errno ? fail(d->write_errno) : 0;
    case PPWCONTROL:
        note("PPWCONTROL " + path + " " + hex(*byte));
        d->control = *byte & 0x0F;
        return 0;
    case PPRCONTROL:
        fake.clock_ns += fake.ns_per_read;
        *byte = d->control;
        note("PPRCONTROL " + path + " -> " + hex(*byte));
        return 0;
    case PPRSTATUS:
        fake.clock_ns += fake.ns_per_read;
        *byte =
            d->status >= 0 ? static_cast<uint8_t>(d->status) : cable_status(d->cable, d->control);
        note("PPRSTATUS " + path + " -> " + hex(*byte));
        return 0;
    case PPRDATA:
        *byte = 0;
        note("PPRDATA " + path + " -> 00");
        return 0;
    default:
        return fail(EINVAL);
    }
}

int fake_stat(const char* path, struct stat* st) {
    fake_device* d = device_of(path);
    if (!d)
        return fail(ENOENT);
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_gid = d->gid;
    unsigned number = 0;
    sscanf(d->path.c_str(), "/dev/parport%u", &number);
    st->st_rdev = makedev(PP_MAJOR, number);
    return 0;
}

int fake_group_name(unsigned gid, char* name, size_t size) {
    if (!fake.groups.count(gid))
        return 0;
    snprintf(name, size, "%s", fake.groups[gid].c_str());
    return 1;
}

int fake_ioperm(unsigned long from, unsigned long count, int on) {
    note("ioperm " + hex(static_cast<unsigned>(from), 3) + " " + std::to_string(count) + " " +
         std::to_string(on));
    if (fake.refused.count(static_cast<uint16_t>(from)) || fake.euid != 0)
        return fail(fake.ioperm_errno);
    fake.granted.insert(static_cast<uint16_t>(from));
    return 0;
}

bool granted(uint16_t port) {
    for (uint16_t base : fake.granted)
        if (port >= base && port - base < 3)
            return true;
    return false;
}

uint8_t fake_inb(uint16_t port) {
    fake.clock_ns += fake.ns_per_read;
    uint8_t v = 0xFF;
    if (!granted(port))
        v = 0xEE; // a real process would have been killed here
    else if (fake.direct_cable && port == fake.direct_cable + 2)
        v = fake.direct_control;
    else if (fake.direct_cable && port == fake.direct_cable + 1)
        v = cable_status(true, fake.direct_control);
    note("inb " + hex(port, 3) + " -> " + hex(v));
    return v;
}

void fake_outb(uint8_t value, uint16_t port) {
    note("outb " + hex(port, 3) + " " + hex(value) + (granted(port) ? "" : " without permission"));
    if (fake.direct_cable && port == fake.direct_cable + 2)
        fake.direct_control = value;
}

int fake_getresuid(unsigned* r, unsigned* e, unsigned* s) {
    *r = fake.ruid, *e = fake.euid, *s = fake.suid;
    return 0;
}

int fake_getresgid(unsigned* r, unsigned* e, unsigned* s) {
    *r = fake.rgid, *e = fake.egid, *s = fake.sgid;
    return 0;
}

std::string id_text(unsigned id) { return id == ~0u ? "-1" : std::to_string(id); }

// Without root's privilege an id may only be set to one of the three held.
bool may_take(unsigned id, unsigned r, unsigned e, unsigned s) {
    return id == ~0u || fake.euid == 0 || id == r || id == e || id == s;
}

int fake_setresuid(unsigned r, unsigned e, unsigned s) {
    note("setresuid " + id_text(r) + " " + id_text(e) + " " + id_text(s));
    for (unsigned id : {r, e, s})
        if (!may_take(id, fake.ruid, fake.euid, fake.suid))
            return fail(EPERM);
    bool had_root = fake.ruid == 0 || fake.euid == 0 || fake.suid == 0;
    if (r != ~0u)
        fake.ruid = r;
    if (e != ~0u)
        fake.euid = e;
    if (s != ~0u && !fake.saved_uid_sticks)
        fake.suid = s;
    if (had_root && fake.ruid != 0 && fake.euid != 0 && fake.suid != 0)
        fake.caps = 0; // leaving root drops every capability
    return 0;
}

int fake_setresgid(unsigned r, unsigned e, unsigned s) {
    note("setresgid " + id_text(r) + " " + id_text(e) + " " + id_text(s));
    for (unsigned id : {r, e, s})
        if (!may_take(id, fake.rgid, fake.egid, fake.sgid))
            return fail(EPERM);
    if (r != ~0u)
        fake.rgid = r;
    if (e != ~0u)
        fake.egid = e;
    if (s != ~0u)
        fake.sgid = s;
    return 0;
}

int fake_setgroups(size_t count, const unsigned*) {
    note("setgroups " + std::to_string(count));
    if (fake.euid != 0 || fake.setgroups_fails)
        return fail(EPERM);
    fake.supplementary = static_cast<int>(count);
    return 0;
}

int fake_getgroups(int, unsigned*) { return fake.supplementary; }

uint64_t fake_capabilities() { return fake.caps; }

int fake_clear_capabilities() {
    note("capset 0");
    fake.caps = 0;
    return 0;
}

int fake_clock_gettime(int, timespec* now) {
    now->tv_sec = fake.clock_ns / 1000000000;
    now->tv_nsec = fake.clock_ns % 1000000000;
    return 0;
}

int fake_nanosleep(const timespec* span, timespec*) {
    int64_t ns = span->tv_sec * 1000000000LL + span->tv_nsec;
    note("nanosleep " + std::to_string(ns));
    if (fake.short_sleeps > 0) {
        fake.short_sleeps--;
        ns /= 2;
    }
    fake.clock_ns += ns;
    return 0;
}

} // namespace

const os_calls fake_os = {
    .open = fake_open,
    .close = fake_close,
    .read = fake_read,
    .ioctl = fake_ioctl,
    .stat = fake_stat,
    .group_name = fake_group_name,
    .ioperm = fake_ioperm,
    .inb = fake_inb,
    .outb = fake_outb,
    .getresuid = fake_getresuid,
    .getresgid = fake_getresgid,
    .setresuid = fake_setresuid,
    .setresgid = fake_setresgid,
    .setgroups = fake_setgroups,
    .getgroups = fake_getgroups,
    .capabilities = fake_capabilities,
    .clear_capabilities = fake_clear_capabilities,
    .clock_gettime = fake_clock_gettime,
    .nanosleep = fake_nanosleep,
};

void fake_reset() {
    fake = fake_kernel();
    open_files.clear();
    read_pos.clear();
    claimed.clear();
}

fake_device& fake_port(int number, uint16_t base) {
    std::string dir = "/proc/sys/dev/parport/parport" + std::to_string(number);
    fake.files[dir + "/base-addr"] = std::to_string(base) + "\t0\n";
    fake_device d;
    d.path = "/dev/parport" + std::to_string(number);
    fake.devices.push_back(d);
    return fake.devices.back();
}

std::vector<std::string> fake_calls(const std::set<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& line : fake.log)
        if (words.count(line.substr(0, line.find(' '))))
            out.push_back(line);
    return out;
}
