// SPDX-License-Identifier: GPL-3.0-or-later
// The parallel ports: the register layout of a port, the LPT bases, the port
// access table through which every register access goes (the host's real
// ports, the simulated board, or ports that are all absent), and the
// operating system calls behind the real ports.
#pragma once

#include <cstddef>
#include <cstdint>

struct stat;
struct timespec;

constexpr int LPT_COUNT = 3;
extern const uint16_t port_table[LPT_COUNT]; // LPT0, LPT1, LPT2 bases
constexpr uint16_t DATA_REG = 0;             // offset of the data register
extern const uint16_t status_offset;         // 1
extern const uint16_t control_offset;        // 2

// The register of the port at base that address reaches (DATA_REG,
// status_offset or control_offset), or -1 when it lies outside that port.
// Every kind of port decodes addresses with this one mapping.
inline int port_register(uint16_t address, uint16_t base) {
    unsigned offset = static_cast<uint16_t>(address - base);
    return offset <= 2 ? static_cast<int>(offset) : -1;
}

// What a claim found: no port to use, a port the kernel knows (it is there),
// or one taken on trust (direct I/O, the board), which a cable without a
// sense loop checks for itself.
enum port_claim_result { PORT_NONE = 0, PORT_KNOWN = 1, PORT_UNCHECKED = 2 };

// Port access table. One kind serves the whole run (the host's real ports,
// the simulated board, or ports that are all absent); nothing above it knows
// which. The optional members may be NULL: call them through the port_
// functions below.
struct port_ops {
    // Optional. Makes the port at base ready for the cable search: a
    // port_claim_result, PORT_NONE with why it cannot be used in error (""
    // where simply no port is). An address of a port that is not claimed
    // reads 0xFF and takes no write, as an absent port does.
    int (*claim)(uint16_t base, char* error, size_t error_size);
    // Optional. Gives up the port at base at once.
    void (*release)(uint16_t base);
    void (*out)(uint16_t address, uint8_t value);
    uint8_t (*in)(uint16_t address);
    // Reads the register count times and drops the values (the delay loop).
    // On real ports it also lasts at least count microseconds.
    void (*in_repeat)(uint16_t address, int32_t count);
    // Optional. Ends the port session at process end, every port released:
    // 1, or 0 with the first error of the session in error.
    int (*close)(char* error, size_t error_size);
    // 1 when path names a file the port session keeps and writes back at its
    // end (the simulated board), which no save may overwrite.
    int (*holds_file)(const char* path) = nullptr;
    // Optional. The name of the cable that the ports have wired to them (the
    // simulated board's), nullptr where any cable may be plugged in.
    const char* (*wiring)() = nullptr;
    // Optional. Told before close() that the run ended on an error: a board
    // file the run made and never used is then removed, not kept.
    void (*failed)() = nullptr;
};
extern const port_ops absent_ports; // every port absent: reads 0xFF
extern const port_ops host_ports;   // the real ports: kernel devices or direct I/O

// A kind without claim has its ports always there, unchecked (the board's).
int port_claim(const port_ops* io, uint16_t base, char* error, size_t error_size);
void port_release(const port_ops* io, uint16_t base);
int port_close(const port_ops* io, char* error, size_t error_size);
void port_run_failed(const port_ops* io);

// ------------------------------------------------- inside the real ports
// The kernel's parallel-port devices (ppdev).
enum ppdev_failure { PPDEV_UNUSABLE, PPDEV_NO_PERMISSION, PPDEV_MISSING, PPDEV_BUSY };
int ppdev_known_ports();            // how many ports the kernel lists
int ppdev_number_of(uint16_t base); // the kernel's number of the port at base, or -1
const char* ppdev_device(int number);
// The port behind a device path: 1 with its base, or 0 with why not.
int ppdev_name_device(const char* path, uint16_t* base, char* error, size_t error_size);
// The port's device opened and claimed exclusively: its descriptor, or -1
// with why and the kind of failure.
int ppdev_open(int number, ppdev_failure* failure, char* error, size_t error_size);
// Released and closed: 1, or 0 with why.
int ppdev_close(int number, int fd, char* error, size_t error_size);
void ppdev_no_port_reason(char* error,
                          size_t error_size); // "no parallel port known to the kernel..."
void ppdev_forget();

// Direct I/O: in and out instructions, on x86 and where the process may.
void direct_io_acquire(const uint16_t* bases, int count);
int direct_io_permitted(uint16_t base);
const char* direct_io_refusal(); // why direct I/O is not there, as a clause
void direct_io_forget();

// A base the user named with -port: direct I/O may serve it even where the
// kernel lists other ports than this one.
void host_ports_named(uint16_t base);

// Gives up set-user-ID, set-group-ID and file-capability privileges for
// good: 1, or 0 with why.
int drop_privileges(char* error, size_t error_size);

// The operating system calls of the real ports, the privilege drop and the
// clock. Tests put a fake kernel in place of real_os and so never run a port
// instruction.
struct os_calls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    long (*read)(int fd, void* buf, size_t size);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*stat)(const char* path, struct stat* st);
    int (*group_name)(unsigned gid, char* name, size_t size); // 1 when the group is known
    int (*ioperm)(unsigned long from, unsigned long count, int on);
    uint8_t (*inb)(uint16_t port);
    void (*outb)(uint8_t value, uint16_t port);
    int (*getresuid)(unsigned* real, unsigned* effective, unsigned* saved);
    int (*getresgid)(unsigned* real, unsigned* effective, unsigned* saved);
    int (*setresuid)(unsigned real, unsigned effective, unsigned saved);
    int (*setresgid)(unsigned real, unsigned effective, unsigned saved);
    int (*setgroups)(size_t count, const unsigned* groups);
    int (*getgroups)(int size, unsigned* groups);
    uint64_t (*capabilities)(); // the permitted set; all ones when it cannot be read
    int (*clear_capabilities)();
    int (*clock_gettime)(int clock, struct timespec* now);
    int (*nanosleep)(const struct timespec* span, struct timespec* left);
};
extern const os_calls real_os;
extern const os_calls* os; // real_os unless a test replaced it
