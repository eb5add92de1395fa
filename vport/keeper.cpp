// SPDX-License-Identifier: GPL-3.0-or-later
// The board kept while the command runs. One process of the command at a time
// holds it: from its first claim of the port to its last close of the device.
// Another process that claims meanwhile is refused, with the answers the
// kernel gives when a port is taken (ENXIO where one side wants it alone,
// EBUSY where the kernel would make it wait). What the holder gives back is
// saved at once.
#include "board_keeper.h"
#include "launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct client {
    int fd;
    pid_t pid;
};

// The keeper's side of the run: the board, the command's processes
// connected, and which of them holds the board.
struct keeper {
    keeper(sim_board& kept, const char* path) : board(kept), board_path(path) {}
    sim_board& board;
    std::string board_path; // absolute: the processes may work in other folders
    std::vector<client> clients;
    int holder = -1; // the holder's connection; -1: the board is here
    bool holder_exclusive = false;
    bool failed = false; // a save failed
};

static void answer(int fd, uint32_t kind, uint32_t value, const std::string& text = "") {
    vport_message m;
    m.kind = kind;
    m.value = value;
    m.text = text;
    vport_send(fd, m); // a process that went away meanwhile is noticed at its end of stream
}

static void take(keeper& k, const client& c, const vport_message& request) {
    if (k.holder >= 0 && k.holder != c.fd) {
        answer(c.fd, VPORT_REFUSED, (request.value || k.holder_exclusive) ? ENXIO : EBUSY);
        return;
    }
    k.holder = c.fd;
    k.holder_exclusive = request.value != 0;
    sim_board_set_clock(k.board, session_clock()->ticks.load());
    std::string text = sim_board_text(k.board);
    answer(c.fd, VPORT_GIVEN, 0, k.board_path + '\0' + text);
}

static void give_back(keeper& k, const client& c, const vport_message& request) {
    if (k.holder != c.fd) {
        answer(c.fd, VPORT_FAILED, 0, "the board was not taken");
        return;
    }
    k.holder = -1;
    std::string error;
    bool saved = sim_board_take_text(k.board, request.text, &error);
    if (saved) {
        sim_board_set_clock(k.board, session_clock()->ticks.load());
        saved = sim_board_save(k.board, &error);
    }
    if (saved) {
        answer(c.fd, VPORT_SAVED, 0);
        return;
    }
    fprintf(stderr, "%s: %s\n", launcher_name, error.c_str());
    k.failed = true;
    answer(c.fd, VPORT_FAILED, 0, error);
}

static void drop(keeper& k, size_t i) {
    std::vector<client>& clients = k.clients;
    if (clients[i].fd == k.holder) {
        fprintf(stderr,
                "%s: process %d ended holding the port; what it did on the board since it "
                "claimed the port is lost\n",
                launcher_name, static_cast<int>(clients[i].pid));
        k.holder = -1;
    }
    close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<long>(i));
}

static void serve(keeper& k, size_t i) {
    vport_message request;
    if (!vport_receive(k.clients[i].fd, &request)) {
        drop(k, i);
        return;
    }
    if (request.kind == VPORT_TAKE)
        take(k, k.clients[i], request);
    else if (request.kind == VPORT_RETURN)
        give_back(k, k.clients[i], request);
    else
        drop(k, i);
}

static void accept_client(keeper& k) {
    int fd = accept4(session_listener(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ucred peer{};
    socklen_t size = sizeof peer;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
    k.clients.push_back({fd, peer.pid});
}

int keeper_serve(pid_t child, int signals, const char* board_path, sim_board& board, bool* failed) {
    keeper k(board, board_path);
    for (;;) {
        std::vector<pollfd> fds = {{signals, POLLIN, 0}, {session_listener(), POLLIN, 0}};
        for (const client& c : k.clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "%s: %s\n", launcher_name, strerror(errno));
            *failed = true;
            kill(child, SIGTERM);
            int status = 0;
            waitpid(child, &status, 0);
            return status;
        }
        // Requests first: what a process said before it ended counts.
        for (size_t i = fds.size() - 2; i-- > 0;)
            if (fds[i + 2].revents)
                serve(k, i);
        if (fds[1].revents & POLLIN)
            accept_client(k);
        if (!(fds[0].revents & POLLIN))
            continue;
        signalfd_siginfo info;
        if (read(signals, &info, sizeof info) != sizeof info)
            continue;
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGHUP)
            kill(child, static_cast<int>(info.ssi_signo));
        int status = 0;
        if (info.ssi_signo == SIGCHLD && waitpid(child, &status, WNOHANG) == child) {
            *failed = k.failed;
            return status;
        }
    }
}
