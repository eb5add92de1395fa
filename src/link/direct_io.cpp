// SPDX-License-Identifier: GPL-3.0-or-later
// Direct I/O: the port registers reached with the processor's in and out
// instructions, without a kernel driver. Only x86 has them, and only a
// process with root's CAP_SYS_RAWIO may use them: the permission is taken
// for each base at start-up, before the privileges are given up.
#include "ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int BASES_MAX = 16;
uint16_t permitted[BASES_MAX];
int permitted_count = 0;
int refused_errno = 0; // why the first base was refused, 0 when none was

} // namespace

void direct_io_acquire(const uint16_t* bases, int count) {
#if defined(__i386__) || defined(__x86_64__)
    for (int i = 0; i < count && permitted_count < BASES_MAX; i++) {
        if (direct_io_permitted(bases[i]))
            continue;
        if (os->ioperm(bases[i], 3, 1) == 0)
            permitted[permitted_count++] = bases[i];
        else if (refused_errno == 0)
            refused_errno = errno;
    }
#else
    (void)bases;
    (void)count;
#endif
}

int direct_io_permitted(uint16_t base) {
    for (int i = 0; i < permitted_count; i++)
        if (permitted[i] == base)
            return 1;
    return 0;
}

const char* direct_io_refusal() {
#if defined(__i386__) || defined(__x86_64__)
    static char text[128];
    if (refused_errno == 0 || refused_errno == EPERM)
        return "direct I/O needs root (or CAP_SYS_RAWIO)";
    snprintf(text, sizeof text, "direct I/O is not possible here (ioperm: %s)",
             strerror(refused_errno));
    return text;
#else
    return "direct I/O is not available on this architecture";
#endif
}

void direct_io_forget() {
    permitted_count = 0;
    refused_errno = 0;
}
