// SPDX-License-Identifier: GPL-3.0-or-later
// The host's real parallel ports as one port access table over a run's
// host_port_set. A port the cable search reaches is served by the kernel's
// device for it (ppdev) or, where none can serve it and the process may, by
// direct I/O. Every other address reads as an absent port. Only the selected
// port and the candidate under test are held; the session's first error is
// kept for close().
#include "host_ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

namespace {

// The kernel keeps only control bits 0 to 3 (STROBE, AUTO FEED, INIT,
// SELECT IN) and answers a control read from its own copy of them; bit 5
// written would turn the data lines around. The cable search reads the
// control register and writes it back with the loop bit changed, so it sees
// the same bits it wrote.
constexpr uint8_t KERNEL_CONTROL_BITS = 0x0F;

host_port_set& set_of(void* port) { return *static_cast<host_port_set*>(port); }

held_port* held_at(host_port_set& h, uint16_t address, int* reg) {
    for (int i = 0; i < h.held_count; i++) {
        int r = port_register(address, h.held[i].base);
        if (r >= 0) {
            *reg = r;
            return &h.held[i];
        }
    }
    return nullptr;
}

void note_error(host_port_set& h, const held_port& p, const char* step) {
    if (h.first_error.empty())
        h.first_error =
            std::string(ppdev_device(h, p.number)) + ": " + step + ": " + strerror(errno);
}

void ppdev_out(host_port_set& h, held_port& p, int reg, uint8_t value) {
    if (reg == DATA_REG) {
        if (h.os->ioctl(p.fd, PPWDATA, &value) != 0)
            note_error(h, p, "PPWDATA");
    } else if (reg == control_offset) {
        uint8_t bits = value & KERNEL_CONTROL_BITS;
        if (h.os->ioctl(p.fd, PPWCONTROL, &bits) != 0)
            note_error(h, p, "PPWCONTROL");
    }
}

uint8_t ppdev_in(host_port_set& h, held_port& p, int reg) {
    struct request {
        unsigned long code;
        const char* name;
    };
    static const request reads[] = {
        {PPRDATA, "PPRDATA"}, {PPRSTATUS, "PPRSTATUS"}, {PPRCONTROL, "PPRCONTROL"}};
    uint8_t value = 0xFF;
    if (h.os->ioctl(p.fd, reads[reg].code, &value) != 0) {
        note_error(h, p, reads[reg].name);
        return 0xFF;
    }
    return value;
}

void host_out(void* port, uint16_t address, uint8_t value) {
    host_port_set& h = set_of(port);
    int reg;
    held_port* p = held_at(h, address, &reg);
    if (p == nullptr)
        return;
    if (p->kind == PORT_DIRECT)
        h.os->outb(value, address);
    else
        ppdev_out(h, *p, reg, value);
}

uint8_t host_in(void* port, uint16_t address) {
    host_port_set& h = set_of(port);
    int reg;
    held_port* p = held_at(h, address, &reg);
    if (p == nullptr)
        return 0xFF;
    return p->kind == PORT_DIRECT ? h.os->inb(address) : ppdev_in(h, *p, reg);
}

int64_t monotonic_ns(const host_port_set& h) {
    timespec now = {};
    h.os->clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Through ppdev a control read is answered from the kernel's memory, and a
// port on a PCIe card answers far faster than an ISA port: a delay counted in
// reads alone would end before the chip is done. So it also lasts at least a
// microsecond per read by the monotonic clock.
void host_in_repeat(void* port, uint16_t address, int32_t count) {
    if (count <= 0)
        return;
    host_port_set& h = set_of(port);
    int64_t deadline = monotonic_ns(h) + static_cast<int64_t>(count) * 1000;
    int reg;
    held_port* p = held_at(h, address, &reg);
    if (p != nullptr) {
        for (int32_t i = 0; i < count; i++)
            p->kind == PORT_DIRECT ? h.os->inb(address) : ppdev_in(h, *p, reg);
    }
    for (int64_t left = deadline - monotonic_ns(h); left > 0; left = deadline - monotonic_ns(h)) {
        timespec span = {static_cast<time_t>(left / 1000000000),
                         static_cast<long>(left % 1000000000)};
        h.os->nanosleep(&span, nullptr);
    }
}

// A port the kernel serves is known to be there; one taken for direct I/O
// is taken on trust.
int claim_result(host_port_kind kind) { return kind == PORT_PPDEV ? PORT_KNOWN : PORT_UNCHECKED; }

int hold(host_port_set& h, uint16_t base, host_port_kind kind, int number, int fd) {
    h.held[h.held_count++] = {base, kind, number, fd};
    return claim_result(kind);
}

// The kernel's device first. Direct I/O takes a port only where no device
// can serve it: none is listed for it (or it is missing, or this user may not
// open it) and the process has the permission. Where the kernel lists ports
// but none at a base of the LPT table, the kernel has looked there and found
// nothing: that base is absent, as it is with no port at all.
int host_claim(void* port, uint16_t base, std::string* why) {
    host_port_set& h = set_of(port);
    why->clear();
    for (int i = 0; i < h.held_count; i++)
        if (h.held[i].base == base)
            return claim_result(h.held[i].kind);
    if (h.held_count == HELD_PORTS_MAX) {
        *why = "too many ports held at once";
        return PORT_NONE;
    }
    int number = ppdev_number_of(h, base);
    if (number >= 0) {
        ppdev_failure failure;
        int fd = ppdev_open(h, number, &failure, why);
        if (fd >= 0)
            return hold(h, base, PORT_PPDEV, number, fd);
        if (failure == PPDEV_BUSY || failure == PPDEV_UNUSABLE || !direct_io_permitted(h, base))
            return PORT_NONE;
        why->clear();
        return hold(h, base, PORT_DIRECT, -1, -1);
    }
    bool kernel_has_ports = ppdev_known_ports(h) > 0;
    if (kernel_has_ports && base != h.named_base)
        return PORT_NONE;
    if (direct_io_permitted(h, base))
        return hold(h, base, PORT_DIRECT, -1, -1);
    if (kernel_has_ports) {
        char text[512];
        snprintf(text, sizeof text, "the kernel knows no parallel port at 0x%x; %s", base,
                 direct_io_refusal(h).c_str());
        *why = text;
    } else {
        *why = ppdev_no_port_reason(h);
    }
    return PORT_NONE;
}

// Lets the port go at once (a printer on it must not stay blocked); keeps
// the first error it meets for close().
void host_release(void* port, uint16_t base) {
    host_port_set& h = set_of(port);
    for (int i = 0; i < h.held_count; i++) {
        if (h.held[i].base != base)
            continue;
        std::string error;
        if (h.held[i].kind == PORT_PPDEV &&
            !ppdev_close(h, h.held[i].number, h.held[i].fd, &error) && h.first_error.empty())
            h.first_error = error;
        h.held[i] = h.held[--h.held_count];
        return;
    }
}

// Every port let go; the set is then as a new one, the base -port named,
// the kernel's list and the direct-I/O permission forgotten.
bool host_close(void* port, std::string* err) {
    host_port_set& h = set_of(port);
    while (h.held_count > 0)
        host_release(port, h.held[0].base);
    bool ok = h.first_error.empty();
    if (!ok)
        *err = h.first_error;
    h.first_error.clear();
    h.named_base = 0;
    ppdev_forget(h);
    direct_io_forget(h);
    return ok;
}

const port_ops host_ports = {
    .claim = host_claim,
    .release = host_release,
    .out = host_out,
    .in = host_in,
    .in_repeat = host_in_repeat,
    .close = host_close,
};

} // namespace

port_handle host_port_set::port() { return {&host_ports, this}; }

// A set dropped without its close (a test, a run cut short) still lets its
// ports go.
host_port_set::~host_port_set() {
    while (held_count > 0)
        host_release(this, held[0].base);
}
