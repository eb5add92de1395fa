// SPDX-License-Identifier: GPL-3.0-or-later
// The preload library that parisp-vport puts into the processes of the
// command it runs: what its parts offer each other. Nothing here is seen
// outside the library; only the C library entry points it stands in front
// of are (exports.map).
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <sys/types.h>

// The definition of name that comes after this library (the C library's).
template <typename F> F next_definition(F* slot, const char* name) {
    F f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

// ---- preload_files.cpp: the C library's own open and close, and which of
// the port's files a path names
int real_open(const char* path, int flags, mode_t mode);
int real_close(int fd);
enum port_route { ROUTE_ON, ROUTE_DEVICE, ROUTE_BASE_ADDR, ROUTE_ABSENT };
port_route route_of(const char* path); // ROUTE_ON: none, or not part of a run

// ---- preload_node.cpp: the device node of /dev/parport0
// 0 when this process may open the device with flags, else the errno the
// kernel gives (EACCES, ENOENT when there is no node).
int device_node_refusal(int flags);

// ---- preload_session.cpp: the run this process is part of
// 1 when the process runs under parisp-vport (and the session is reachable).
int session_active();
std::string session_path(const char* name); // a file in the session folder
// The file whose owner, group and mode the device node takes (a link in the
// session folder), or nullptr when the run was given none.
const char* session_device_node();
// The board's clock, one for the whole run: a tick is a port access, a
// microsecond slept or a clock read's step.
uint64_t clock_ticks();
void clock_sleep(uint64_t microseconds);
// A read of the clock by the program takes time, as on a real machine: it
// moves the board's clock on by a step, at least a tick (more in a long run
// of reads with no port access or sleep between them), which counts as
// processor time of this process and thread.
struct clock_reading {
    uint64_t ticks;        // the board's clock after the step
    uint64_t process_busy; // the ticks this process spent working, this read's included
    uint64_t thread_busy;  // the same for this thread
};
clock_reading clock_read();
int64_t clock_wall_microseconds(uint64_t ticks); // the wall-clock time at that tick
// The board, taken from the launcher for this process: 0, or the errno of
// the refusal (ENXIO: someone has the port alone or the launcher is gone;
// EBUSY: another process has it).
int board_take(bool exclusive);
int board_give_back(); // 0, or EIO when it could not be saved
int board_held();
// One access to a register of the board's port (offset 0 data, 1 status, 2
// control); each is a tick of the clock.
void board_out(uint16_t offset, uint8_t value);
uint8_t board_in(uint16_t offset);
// In a child made by fork: the board, if held, stays with the parent.
void session_forget_board();

// ---- preload_device.cpp: /dev/parport0 as the kernel's ppdev answers it
// A descriptor for the device, opened with flags; -1 with errno set.
int device_open(int flags);
// 1 when fd is the device's (the call is then answered in *result, errno set
// on -1); 0 when it is not and the C library must answer.
int device_ioctl(int fd, unsigned long request, void* arg, int* result);
int device_close(int fd, int* result);
int device_has(int fd); // 1 when fd is one of the device's descriptors
// newfd, just made a copy of oldfd by the C library: the device's too if oldfd is.
void device_copied(int oldfd, int newfd);
// fd is about to be closed by the C library making a copy over it.
void device_replaced(int fd);
