// SPDX-License-Identifier: GPL-3.0-or-later
// Which real port the run uses: the host's parallel ports, -port naming one
// of them. Also the start-up step that takes the direct-I/O permission the run may need and
// then gives up set-user-ID privileges, before any file a user names is
// opened; only the cable search is left for later.
#include "session.h"

#include <cstdio>
#include <cstring>

namespace {

// "0x" and one to four hex digits, a base whose three registers fit below
// 0x10000; 0 is no base (it means "no port selected").
bool parse_base(const char* text, uint16_t* base) {
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    unsigned long value = 0;
    int digits = 0;
    for (const char* p = text + 2; *p; p++, digits++) {
        int d = (*p >= '0' && *p <= '9')   ? *p - '0'
                : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
                : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                                           : -1;
        if (d < 0 || digits == 4)
            return false;
        value = value * 16 + static_cast<unsigned long>(d);
    }
    if (digits == 0 || value == 0 || value > 0xFFFD)
        return false;
    *base = static_cast<uint16_t>(value);
    return true;
}

bool is_base(const char* text) { return text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

int fail(const isp_session& s, const char* message) {
    say_err(s, "%s: %s\n", s.program, message);
    return 0;
}

} // namespace

// The bases the run may reach: the LPT table and every base -port names.
bool port_link_start(host_port_set& host, int argc, char** argv, std::string* err) {
    uint16_t bases[LPT_COUNT + 8];
    int count = 0;
    for (uint16_t base : port_table)
        bases[count++] = base;
    for (int i = 1; i + 1 < argc && count < LPT_COUNT + 8; i++) {
        uint16_t base;
        if (strcmp(argv[i], "-port") == 0 && parse_base(argv[i + 1], &base))
            bases[count++] = base;
    }
    direct_io_acquire(host, bases, count);
    return drop_privileges(*host.os, err);
}

uint16_t find_cable_on_port(isp_session& s, host_port_set& host, const char* port) {
    if (s.board_in_use)
        return fail(s, "-port cannot follow -sim: a run uses either a real port or the simulated "
                       "board");
    s.real_port_named = true;
    uint16_t base = 0;
    if (is_base(port)) {
        if (!parse_base(port, &base)) {
            say_err(s, "%s: no such I/O base (%s)!  Use 0x1 to 0xfffd.\n", s.program, port);
            return 0;
        }
    } else {
        std::string error;
        if (!ppdev_name_device(host, port, &base, &error)) {
            say_err(s, "Can't find the AVR program cable on %s!\n", port);
            return fail(s, error.c_str());
        }
    }
    host.named_base = base;
    return find_cable_on(s, port, base);
}
