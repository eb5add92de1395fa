// SPDX-License-Identifier: GPL-3.0-or-later
// The host's real parallel ports as one port access table. A port the cable
// search reaches is served by the kernel's device for it (ppdev) or, where
// none can serve it and the process may, by direct I/O. Every other address
// reads as an absent port. Only the selected port and the candidate under
// test are held; the session's first error is kept for close().
#include "ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

namespace {

enum port_kind { PORT_PPDEV, PORT_DIRECT };

struct held_port {
    uint16_t base;
    port_kind kind;
    int number; // the kernel's port number (ppdev)
    int fd;     // its device (ppdev)
};

constexpr int HELD_MAX = 4;
held_port held[HELD_MAX];
int held_count = 0;
uint16_t named_base = 0;
char first_error[512] = "";

// The kernel keeps only control bits 0 to 3 (STROBE, AUTO FEED, INIT,
// SELECT IN) and answers a control read from its own copy of them; bit 5
// written would turn the data lines around. The cable search reads the
// control register and writes it back with the loop bit changed, so it sees
// the same bits it wrote.
constexpr uint8_t KERNEL_CONTROL_BITS = 0x0F;

held_port* held_at(uint16_t address, int* reg) {
    for (int i = 0; i < held_count; i++) {
        int r = port_register(address, held[i].base);
        if (r >= 0) {
            *reg = r;
            return &held[i];
        }
    }
    return nullptr;
}

void note_error(const held_port& p, const char* step) {
    if (first_error[0] == '\0')
        snprintf(first_error, sizeof first_error, "%s: %s: %s", ppdev_device(p.number), step,
                 strerror(errno));
}

void ppdev_out(held_port& p, int reg, uint8_t value) {
    if (reg == DATA_REG) {
        if (os->ioctl(p.fd, PPWDATA, &value) != 0)
            note_error(p, "PPWDATA");
    } else if (reg == control_offset) {
        uint8_t bits = value & KERNEL_CONTROL_BITS;
        if (os->ioctl(p.fd, PPWCONTROL, &bits) != 0)
            note_error(p, "PPWCONTROL");
    }
}

uint8_t ppdev_in(held_port& p, int reg) {
    struct request {
        unsigned long code;
        const char* name;
    };
    static const request reads[] = {
        {PPRDATA, "PPRDATA"}, {PPRSTATUS, "PPRSTATUS"}, {PPRCONTROL, "PPRCONTROL"}};
    uint8_t value = 0xFF;
    if (os->ioctl(p.fd, reads[reg].code, &value) != 0) {
        note_error(p, reads[reg].name);
        return 0xFF;
    }
    return value;
}

void host_out(uint16_t address, uint8_t value) {
    int reg;
    held_port* p = held_at(address, &reg);
    if (p == nullptr)
        return;
    if (p->kind == PORT_DIRECT)
        os->outb(value, address);
    else
        ppdev_out(*p, reg, value);
}

uint8_t host_in(uint16_t address) {
    int reg;
    held_port* p = held_at(address, &reg);
    if (p == nullptr)
        return 0xFF;
    return p->kind == PORT_DIRECT ? os->inb(address) : ppdev_in(*p, reg);
}

int64_t monotonic_ns() {
    timespec now = {};
    os->clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Through ppdev a control read is answered from the kernel's memory, and a
// port on a PCIe card answers far faster than an ISA port: a delay counted in
// reads alone would end before the chip is done. So it also lasts at least a
// microsecond per read by the monotonic clock.
void host_in_repeat(uint16_t address, int32_t count) {
    if (count <= 0)
        return;
    int64_t deadline = monotonic_ns() + static_cast<int64_t>(count) * 1000;
    int reg;
    held_port* p = held_at(address, &reg);
    if (p != nullptr) {
        for (int32_t i = 0; i < count; i++)
            p->kind == PORT_DIRECT ? os->inb(address) : ppdev_in(*p, reg);
    }
    for (int64_t left = deadline - monotonic_ns(); left > 0; left = deadline - monotonic_ns()) {
        timespec span = {static_cast<time_t>(left / 1000000000),
                         static_cast<long>(left % 1000000000)};
        os->nanosleep(&span, nullptr);
    }
}

// A port the kernel serves is known to be there; one taken for direct I/O
// is taken on trust.
int claim_result(port_kind kind) { return kind == PORT_PPDEV ? PORT_KNOWN : PORT_UNCHECKED; }

int hold(uint16_t base, port_kind kind, int number, int fd) {
    held[held_count++] = {base, kind, number, fd};
    return claim_result(kind);
}

// The kernel's device first. Direct I/O takes a port only where no device
// can serve it: none is listed for it (or it is missing, or this user may not
// open it) and the process has the permission. Where the kernel lists ports
// but none at a base of the LPT table, the kernel has looked there and found
// nothing: that base is absent, as it is with no port at all.
int host_claim(uint16_t base, char* error, size_t size) {
    error[0] = '\0';
    for (int i = 0; i < held_count; i++)
        if (held[i].base == base)
            return claim_result(held[i].kind);
    if (held_count == HELD_MAX) {
        snprintf(error, size, "too many ports held at once");
        return PORT_NONE;
    }
    int number = ppdev_number_of(base);
    if (number >= 0) {
        ppdev_failure failure;
        int fd = ppdev_open(number, &failure, error, size);
        if (fd >= 0)
            return hold(base, PORT_PPDEV, number, fd);
        if (failure == PPDEV_BUSY || failure == PPDEV_UNUSABLE || !direct_io_permitted(base))
            return PORT_NONE;
        error[0] = '\0';
        return hold(base, PORT_DIRECT, -1, -1);
    }
    bool kernel_has_ports = ppdev_known_ports() > 0;
    if (kernel_has_ports && base != named_base)
        return PORT_NONE;
    if (direct_io_permitted(base))
        return hold(base, PORT_DIRECT, -1, -1);
    if (kernel_has_ports)
        snprintf(error, size, "the kernel knows no parallel port at 0x%x; %s", base,
                 direct_io_refusal());
    else
        ppdev_no_port_reason(error, size);
    return PORT_NONE;
}

// Lets the port go at once (a printer on it must not stay blocked); keeps
// the first error it meets for close().
void host_release(uint16_t base) {
    for (int i = 0; i < held_count; i++) {
        if (held[i].base != base)
            continue;
        char error[512];
        if (held[i].kind == PORT_PPDEV &&
            !ppdev_close(held[i].number, held[i].fd, error, sizeof error) && first_error[0] == '\0')
            snprintf(first_error, sizeof first_error, "%s", error);
        held[i] = held[--held_count];
        return;
    }
}

int host_close(char* error, size_t size) {
    while (held_count > 0)
        host_release(held[0].base);
    int ok = first_error[0] == '\0';
    if (!ok)
        snprintf(error, size, "%s", first_error);
    first_error[0] = '\0';
    named_base = 0;
    ppdev_forget();
    direct_io_forget();
    return ok;
}

} // namespace

void host_ports_named(uint16_t base) { named_base = base; }

const port_ops host_ports = {
    .claim = host_claim,
    .release = host_release,
    .out = host_out,
    .in = host_in,
    .in_repeat = host_in_repeat,
    .close = host_close,
};
