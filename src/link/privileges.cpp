// SPDX-License-Identifier: GPL-3.0-or-later
// Giving up extra privileges for good. Installed set-user-ID root (or with
// CAP_SYS_RAWIO) the program may reach the port registers; once it holds that
// permission it becomes the user who ran it, so that it never reads or writes
// a file (a board, an image, a trace) that the user could not.
#include "host_ports.h"

#include <cerrno>
#include <cstring>

namespace {

// A call that failed.
bool fail(const char* call, std::string* err) {
    *err =
        std::string("cannot give up the set-user-ID privileges: ") + call + ": " + strerror(errno);
    return false;
}

// A check after the drop that did not hold.
bool left(const char* what, std::string* err) {
    *err = std::string("cannot give up the set-user-ID privileges: ") + what;
    return false;
}

} // namespace

bool drop_privileges(const os_calls& os, std::string* err) {
    unsigned ruid, euid, suid, rgid, egid, sgid;
    if (os.getresuid(&ruid, &euid, &suid) != 0)
        return fail("getresuid", err);
    if (os.getresgid(&rgid, &egid, &sgid) != 0)
        return fail("getresgid", err);
    if (ruid == 0)
        return true; // root ran it: nothing is extra
    bool extra_ids = euid != ruid || suid != ruid || egid != rgid || sgid != rgid;
    if (!extra_ids && os.capabilities() == 0)
        return true;

    // Groups first, while the process may still change them; the user id
    // last, as it takes that right away.
    if (euid == 0 && os.setgroups(0, nullptr) != 0)
        return fail("setgroups", err);
    if (os.setresgid(rgid, rgid, rgid) != 0)
        return fail("setresgid", err);
    if (os.setresuid(ruid, ruid, ruid) != 0)
        return fail("setresuid", err);
    if (os.capabilities() != 0 && os.clear_capabilities() != 0)
        return fail("capset", err);

    // Checked, not assumed: every id is the user's, no group or capability is
    // left, and the old ids cannot be taken back.
    unsigned r, e, s;
    if (os.getresuid(&r, &e, &s) != 0 || r != ruid || e != ruid || s != ruid)
        return left("a user id is still another", err);
    if (os.getresgid(&r, &e, &s) != 0 || r != rgid || e != rgid || s != rgid)
        return left("a group id is still another", err);
    if (euid == 0 && os.getgroups(0, nullptr) != 0)
        return left("supplementary groups are left", err);
    if (os.capabilities() != 0)
        return left("capabilities are left", err);
    if (euid != ruid && os.setresuid(~0u, euid, ~0u) == 0)
        return left("the user id could be taken back", err);
    if (egid != rgid && os.setresgid(~0u, egid, ~0u) == 0)
        return left("the group id could be taken back", err);
    return true;
}
