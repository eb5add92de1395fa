// SPDX-License-Identifier: GPL-3.0-or-later
// Direct I/O: the port registers reached with the processor's in and out
// instructions, without a kernel driver. Only x86 has them, and only a
// process with root's CAP_SYS_RAWIO may use them: the permission is taken
// for each base at start-up, before the privileges are given up.
#include "host_ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void direct_io_acquire(host_port_set& h, const uint16_t* bases, int count) {
#if defined(__i386__) || defined(__x86_64__)
    direct_io_grant& d = h.direct;
    for (int i = 0; i < count && d.count < DIRECT_IO_BASES_MAX; i++) {
        if (direct_io_permitted(h, bases[i]))
            continue;
        if (h.os->ioperm(bases[i], 3, 1) == 0)
            d.permitted[d.count++] = bases[i];
        else if (d.refused_errno == 0)
            d.refused_errno = errno;
    }
#else
    (void)h;
    (void)bases;
    (void)count;
#endif
}

bool direct_io_permitted(const host_port_set& h, uint16_t base) {
    for (int i = 0; i < h.direct.count; i++)
        if (h.direct.permitted[i] == base)
            return true;
    return false;
}

std::string direct_io_refusal(const host_port_set& h) {
#if defined(__i386__) || defined(__x86_64__)
    int refused = h.direct.refused_errno;
    if (refused == 0 || refused == EPERM)
        return "direct I/O needs root (or CAP_SYS_RAWIO)";
    return std::string("direct I/O is not possible here (ioperm: ") + strerror(refused) + ")";
#else
    (void)h;
    return "direct I/O is not available on this architecture";
#endif
}

void direct_io_forget(host_port_set& h) { h.direct = direct_io_grant{}; }
