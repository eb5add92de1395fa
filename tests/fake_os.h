// SPDX-License-Identifier: GPL-3.0-or-later
// A fake kernel behind an os_calls table, for the unit tests of the real
// ports: /proc files, ppdev devices with a cable model, direct I/O
// permission and ports, user and group ids that follow the kernel's rules,
// and a clock that moves only with the port reads and sleeps. Every call is
// written to a log, so a test reads the order of calls.
#pragma once

#include "parisp.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

struct fake_device {
    std::string path;       // "/dev/parport0"
    int open_errno = 0;     // open fails with it
    int claim_errno = 0;    // PPCLAIM fails with it
    int write_errno = 0;    // PPWDATA fails with it
    unsigned gid = 7;       // the group owning the device
    bool cable = false;     // the sense line follows the loop line
    uint8_t control = 0x0C; // the kernel's copy of control bits 0 to 3
    int status = -1;        // what the status register reads; -1: as the cable leaves it
};

struct fake_kernel {
    std::map<std::string, std::string> files; // readable files and their text
    std::deque<fake_device> devices;
    std::map<unsigned, std::string> groups = {{7, "lp"}};
    std::vector<std::string> log;

    // Direct I/O: bases ioperm refuses (with ioperm_errno), the bases it
    // granted, and where a cable is plugged (0: nowhere).
    std::set<uint16_t> refused;
    int ioperm_errno = EPERM;
    std::set<uint16_t> granted;
    uint16_t direct_cable = 0;
    uint8_t direct_control = 0x0C;

    unsigned ruid = 1000, euid = 1000, suid = 1000;
    unsigned rgid = 100, egid = 100, sgid = 100;
    int supplementary = 2;
    uint64_t caps = 0;
    bool setgroups_fails = false;
    bool saved_uid_sticks = false; // setresuid leaves the saved user id as it was

    int64_t clock_ns = 1000000000;
    int64_t ns_per_read = 0; // what one port read takes
    int short_sleeps = 0;    // so many sleeps end half way (a signal came)
};
extern fake_kernel fake;

// The calls of the fake kernel, for a host port set to reach it through.
extern const os_calls fake_os;
// A fresh kernel.
void fake_reset();
// A port the kernel lists as parportN with the base and a device for it.
fake_device& fake_port(int number, uint16_t base);
// The log lines that start with one of the words.
std::vector<std::string> fake_calls(const std::set<std::string>& words);
