// SPDX-License-Identifier: GPL-3.0-or-later
// Giving up extra privileges for good. Installed set-user-ID root (or with
// CAP_SYS_RAWIO) the program may reach the port registers; once it holds that
// permission it becomes the user who ran it, so that it never reads or writes
// a file (a board, an image, a trace) that the user could not.
#include "ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A call that failed.
int fail(const char* call, char* error, size_t size) {
    snprintf(error, size, "cannot give up the set-user-ID privileges: %s: %s", call,
             strerror(errno));
    return 0;
}

// A check after the drop that did not hold.
int left(const char* what, char* error, size_t size) {
    snprintf(error, size, "cannot give up the set-user-ID privileges: %s", what);
    return 0;
}

} // namespace

int drop_privileges(char* error, size_t size) {
    unsigned ruid, euid, suid, rgid, egid, sgid;
    if (os->getresuid(&ruid, &euid, &suid) != 0)
        return fail("getresuid", error, size);
    if (os->getresgid(&rgid, &egid, &sgid) != 0)
        return fail("getresgid", error, size);
    if (ruid == 0)
        return 1; // root ran it: nothing is extra
    bool extra_ids = euid != ruid || suid != ruid || egid != rgid || sgid != rgid;
    if (!extra_ids && os->capabilities() == 0)
        return 1;

    // Groups first, while the process may still change them; the user id
    // last, as it takes that right away.
    if (euid == 0 && os->setgroups(0, nullptr) != 0)
        return fail("setgroups", error, size);
    if (os->setresgid(rgid, rgid, rgid) != 0)
        return fail("setresgid", error, size);
    if (os->setresuid(ruid, ruid, ruid) != 0)
        return fail("setresuid", error, size);
    if (os->capabilities() != 0 && os->clear_capabilities() != 0)
        return fail("capset", error, size);

    // Checked, not assumed: every id is the user's, no group or capability is
    // left, and the old ids cannot be taken back.
    unsigned r, e, s;
    if (os->getresuid(&r, &e, &s) != 0 || r != ruid || e != ruid || s != ruid)
        return left("a user id is still another", error, size);
    if (os->getresgid(&r, &e, &s) != 0 || r != rgid || e != rgid || s != rgid)
        return left("a group id is still another", error, size);
    if (euid == 0 && os->getgroups(0, nullptr) != 0)
        return left("supplementary groups are left", error, size);
    if (os->capabilities() != 0)
        return left("capabilities are left", error, size);
    if (euid != ruid && os->setresuid(~0u, euid, ~0u) == 0)
        return left("the user id could be taken back", error, size);
    if (egid != rgid && os->setresgid(~0u, egid, ~0u) == 0)
        return left("the group id could be taken back", error, size);
    return 1;
}
