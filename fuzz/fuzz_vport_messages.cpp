// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual port's messages on any byte stream: the launcher reads the
// requests of the command's processes with vport_receive, takes a board back
// from a RETURN request, and a process opens the board a GIVEN answer hands
// it ("PATH\0TEXT"). A message read is sent again as the same bytes, and a
// board text the keeper refuses leaves its board as it was.
#include "fuzz_session.h"

#include "board.h"
#include "board_keeper.h"
#include "vport.h"

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The launcher keeps a board from its start: a fresh one here, made once.
sim_board& kept() {
    static sim_board& board = []() -> sim_board& {
        sim_board& fresh = *new sim_board();
        fresh.path = "fuzz.sim";
        std::string error;
        if (!board_text_load(fresh, fresh.path, "", 0, &error))
            fuzz_fail(error.c_str());
        return fresh;
    }();
    return board;
}

void act_on(const vport_message& m) {
    std::string error;
    if (m.kind == VPORT_RETURN) {
        std::string before = sim_board_text(kept());
        if (!sim_board_take_text(kept(), m.text, &error) && sim_board_text(kept()) != before)
            fuzz_fail("a refused board text changed the kept board");
    } else if (m.kind == VPORT_GIVEN) {
        size_t nul = m.text.find('\0');
        if (nul != std::string::npos)
            sim_board_open_text(m.text.substr(0, nul).c_str(), m.text.substr(nul + 1), &error);
    }
}

void check_resend(const vport_message& m) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fuzz_fail("no socket pair");
    int buffer = 1 << 18;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    vport_message back;
    if (!vport_send(pair[0], m) || !vport_receive(pair[1], &back) || back.kind != m.kind ||
        back.value != m.value || back.text != m.text)
        fuzz_fail("a message sent again does not arrive as it was");
    close(pair[0]);
    close(pair[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kept();
    if (size > 65536)
        return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fuzz_fail("no socket pair");
    int buffer = 1 << 18;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (write(pair[0], data, size) != static_cast<ssize_t>(size))
        fuzz_fail("the stream does not take the whole input");
    shutdown(pair[0], SHUT_WR);
    fuzz_run([&] {
        vport_message m;
        while (vport_receive(pair[1], &m)) {
            if (m.text.size() <= 65536)
                check_resend(m);
            act_on(m);
        }
    });
    close(pair[0]);
    close(pair[1]);
    return 0;
}
