// SPDX-License-Identifier: GPL-3.0-or-later
// The session folder of a run: where the command's processes find the
// launcher (a socket), the board's clock (a page every process maps), the
// text the kernel shows in base-addr for the board's port and the link to the
// device node's file. It lives in the temporary folder, readable by the user
// alone, and goes with the run.
#include "launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

static std::string folder;
static int listener = -1;
static vport_clock* clock_page;

static std::string in_folder(const char* name) { return folder + "/" + name; }

static int fail(char* error, size_t error_size, const char* what) {
    snprintf(error, error_size, "%s %s: %s", what, folder.c_str(), strerror(errno));
    session_remove();
    return 0;
}

static int write_base_addr(uint16_t base) {
    // As the kernel's parport_pc shows an ISA port: the base, a tab, the ECP
    // registers' base 0x400 above it.
    char text[32];
    int length = snprintf(text, sizeof text, "%u\t%u\n", base, base + 0x400u);
    int fd = open(in_folder(VPORT_BASE_ADDR_NAME).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  0444);
    if (fd < 0)
        return 0;
    bool written = write(fd, text, static_cast<size_t>(length)) == length;
    return close(fd) == 0 && written;
}

static int map_clock(uint64_t ticks) {
    int fd = open(in_folder(VPORT_CLOCK_NAME).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    void* page = MAP_FAILED;
    if (ftruncate(fd, sizeof(vport_clock)) == 0)
        page = mmap(nullptr, sizeof(vport_clock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED)
        return 0;
    clock_page = new (page) vport_clock();
    clock_page->ticks.store(ticks);
    clock_page->ticks_at_start = ticks;
    timeval now;
    gettimeofday(&now, nullptr);
    clock_page->real_us_at_start = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
    return 1;
}

static int listen_on_socket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = in_folder(VPORT_SOCKET_NAME);
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return 0;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return listener >= 0 &&
           bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           listen(listener, 16) == 0;
}

int session_create(uint16_t base, uint64_t ticks, const char* device_node, char* error,
                   size_t error_size) {
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/parisp-vport-XXXXXX";
    // The socket's path must fit a socket address.
    if (name.size() + 1 + strlen(VPORT_SOCKET_NAME) >= sizeof(sockaddr_un::sun_path))
        name = "/tmp/parisp-vport-XXXXXX";
    if (!mkdtemp(name.data())) {
        snprintf(error, error_size, "cannot make a session folder %s: %s", name.c_str(),
                 strerror(errno));
        return 0;
    }
    folder = name;
    if (!write_base_addr(base))
        return fail(error, error_size, "cannot write base-addr in");
    if (!map_clock(ticks))
        return fail(error, error_size, "cannot set up the clock in");
    if (!listen_on_socket())
        return fail(error, error_size, "cannot listen in");
    if (device_node && symlink(device_node, in_folder(VPORT_DEVICE_NODE_NAME).c_str()) != 0)
        return fail(error, error_size, "cannot link the device node in");
    return 1;
}

const char* session_folder() { return folder.c_str(); }
int session_listener() { return listener; }
vport_clock* session_clock() { return clock_page; }

void session_remove() {
    if (listener >= 0)
        close(listener);
    listener = -1;
    if (clock_page)
        munmap(clock_page, sizeof(vport_clock));
    clock_page = nullptr;
    if (folder.empty())
        return;
    for (const char* name :
         {VPORT_SOCKET_NAME, VPORT_CLOCK_NAME, VPORT_BASE_ADDR_NAME, VPORT_DEVICE_NODE_NAME})
        unlink(in_folder(name).c_str());
    rmdir(folder.c_str());
    folder.clear();
}
