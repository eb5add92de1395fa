// SPDX-License-Identifier: GPL-3.0-or-later
// /dev/parport0 as the kernel's ppdev driver answers it, on the board's port.
// Each open is a file of its own (mode, exclusivity, claim), as in the
// driver: the first claim registers it, EXCL only before that, and every
// register access needs the claim. The port's control register is kept as
// the kernel keeps it (parport_pc): writes reach only bits 0 to 3 (bit 5, the
// data direction, through PPDATADIR or a write that sets it), reads answer
// from that copy. The board comes into this process with its first
// registration and goes back with the close of the last registered file.
#include "preload.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sys/ioctl.h>

constexpr uint16_t DATA = 0, STATUS = 1, CONTROL = 2;
constexpr uint8_t CONTROL_LINES = 0x0F; // STROBE, AUTOFD, INIT, SELECT
constexpr uint8_t CONTROL_REVERSE = 0x20;
constexpr uint8_t CONTROL_AT_CLAIM = 0x0C; // parport_pc's state of a new device, no interrupt
constexpr unsigned PORT_MODES = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_SAFEININT;
constexpr int MAX_DESCRIPTORS = 64;
// The kernel's IEEE 1284 phases that PPGETPHASE shows (not in its user headers).
constexpr int PHASE_FORWARD_IDLE = 1, PHASE_REVERSE_IDLE = 5;

// One open of the device (shared by the descriptors dup makes of it).
struct pp_file {
    int descriptors;
    bool exclusive, registered, claimed;
    int mode, phase, flags;
    uint8_t saved_control; // the port's control register while another file had it
    uint8_t irq_control;
    int64_t timeout_s, timeout_us;
};

static pthread_mutex_t lock;
static int descriptor_count; // read without the lock to let other descriptors pass fast
static int descriptor_fd[MAX_DESCRIPTORS];
static pp_file* descriptor_file[MAX_DESCRIPTORS];
// The port as this process sees it.
static int registered_count;
static bool exclusive_registered;
static pp_file* claimer;
static uint8_t port_control;

static void init_lock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The board's own calls (its trace file) pass through the intercepted close.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock, &attr);
    pthread_mutexattr_destroy(&attr);
}

// A child made by fork starts without the device: its copies of the
// descriptors are plain ones, the board stays with the parent.
static void forget_in_child() {
    init_lock();
    for (int i = 0; i < descriptor_count; ++i)
        if (--descriptor_file[i]->descriptors == 0)
            delete descriptor_file[i];
    __atomic_store_n(&descriptor_count, 0, __ATOMIC_RELEASE);
    registered_count = 0;
    exclusive_registered = false;
    claimer = nullptr;
    session_forget_board();
}

__attribute__((constructor)) static void start_device() {
    init_lock();
    pthread_atfork([] { pthread_mutex_lock(&lock); }, [] { pthread_mutex_unlock(&lock); },
                   forget_in_child);
}

struct held_lock {
    held_lock() { pthread_mutex_lock(&lock); }
    ~held_lock() { pthread_mutex_unlock(&lock); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
};

static int slot_of(int fd) {
    for (int i = 0; i < descriptor_count; ++i)
        if (descriptor_fd[i] == fd)
            return i;
    return -1;
}

static pp_file* file_of(int fd) {
    int slot = slot_of(fd);
    return slot < 0 ? nullptr : descriptor_file[slot];
}

static int add_descriptor(int fd, pp_file* f) {
    if (descriptor_count == MAX_DESCRIPTORS)
        return 0;
    descriptor_fd[descriptor_count] = fd;
    descriptor_file[descriptor_count] = f;
    f->descriptors++;
    __atomic_store_n(&descriptor_count, descriptor_count + 1, __ATOMIC_RELEASE);
    return 1;
}

static int init_phase(int mode) {
    int base_mode = mode & ~(IEEE1284_DEVICEID | IEEE1284_ADDR);
    return base_mode == IEEE1284_MODE_NIBBLE || base_mode == IEEE1284_MODE_BYTE
               ? PHASE_REVERSE_IDLE
               : PHASE_FORWARD_IDLE;
}

int device_open(int flags) {
    int fd = real_open("/dev/null", flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK | O_NOCTTY), 0);
    if (fd < 0)
        return -1;
    pp_file* f = new pp_file{};
    f->mode = IEEE1284_MODE_COMPAT;
    f->phase = init_phase(f->mode);
    f->timeout_s = 5; // parport's default for a device
    held_lock held;
    if (!add_descriptor(fd, f)) {
        delete f;
        real_close(fd);
        errno = EMFILE;
        return -1;
    }
    return fd;
}

static int failure(int* result, int e) {
    errno = e;
    *result = -1;
    return 1;
}

static int done(int* result) {
    *result = 0;
    return 1;
}

static void write_control(uint8_t value) {
    port_control = value;
    board_out(CONTROL, value);
}

static void set_direction(bool reverse) {
    write_control(
        static_cast<uint8_t>((port_control & ~CONTROL_REVERSE) | (reverse ? CONTROL_REVERSE : 0)));
}

static int claim(pp_file* f) {
    if (f->claimed)
        return EINVAL;
    if (!f->registered) {
        if (exclusive_registered || (f->exclusive && registered_count > 0))
            return ENXIO;
        if (registered_count == 0) {
            int e = board_take(f->exclusive);
            if (e != 0)
                return e;
            port_control = CONTROL_AT_CLAIM; // as the board powers up
        }
        f->registered = true;
        f->saved_control = CONTROL_AT_CLAIM;
        registered_count++;
        exclusive_registered = exclusive_registered || f->exclusive;
    }
    if (claimer != nullptr)
        return EBUSY; // the kernel would wait for the other file's release
    claimer = f;
    f->claimed = true;
    // Claiming restores the file's state of the port; the board already has
    // it unless another file of this process changed it meanwhile.
    if (f->saved_control != port_control)
        write_control(f->saved_control);
    return 0;
}

static void release(pp_file* f) {
    f->saved_control = port_control;
    f->claimed = false;
    claimer = nullptr;
}

// The argument a request reads or fills, as the kernel copies it: EFAULT
// when there is none.
static bool copy_in(void* to, const void* arg, size_t size) {
    if (arg != nullptr)
        memcpy(to, arg, size);
    return arg != nullptr;
}

static bool copy_out(void* arg, const void* from, size_t size) {
    if (arg != nullptr)
        memcpy(arg, from, size);
    return arg != nullptr;
}

static int answer(int* result, bool copied) {
    return copied ? done(result) : failure(result, EFAULT);
}

// Needs no claim (the first group of the driver's ioctls); -1 if request is another.
static int unclaimed_request(pp_file* f, unsigned long request, void* arg, int* result) {
    int value = 0;
    switch (request) {
    case PPCLAIM: {
        int e = claim(f);
        return e ? failure(result, e) : done(result);
    }
    case PPEXCL:
        if (f->registered)
            return f->exclusive ? done(result) : failure(result, EINVAL);
        f->exclusive = true;
        return done(result);
    case PPSETMODE:
        if (!copy_in(&value, arg, sizeof value))
            return failure(result, EFAULT);
        f->mode = value;
        f->phase = init_phase(value);
        return done(result);
    case PPGETMODE:
        return answer(result, copy_out(arg, &f->mode, sizeof f->mode));
    case PPSETPHASE:
        return answer(result, copy_in(&f->phase, arg, sizeof f->phase));
    case PPGETPHASE:
        return answer(result, copy_out(arg, &f->phase, sizeof f->phase));
    case PPGETMODES:
        return answer(result, copy_out(arg, &PORT_MODES, sizeof PORT_MODES));
    case PPSETFLAGS:
        if (!copy_in(&value, arg, sizeof value))
            return failure(result, EFAULT);
        f->flags = value & PP_FLAGMASK;
        return done(result);
    case PPGETFLAGS:
        return answer(result, copy_out(arg, &f->flags, sizeof f->flags));
    default:
        return -1;
    }
}

// The register accesses and the rest, which need the claim.
static int claimed_request(pp_file* f, unsigned long request, void* arg, int* result) {
    uint8_t reg = 0;
    int value = 0;
    switch (request) {
    case PPRSTATUS:
        reg = board_in(STATUS);
        return answer(result, copy_out(arg, &reg, 1));
    case PPRDATA:
        reg = board_in(DATA);
        return answer(result, copy_out(arg, &reg, 1));
    case PPRCONTROL:
        // The kernel answers from its copy; the board still counts the read,
        // so that a delay loop of control reads takes its time there as on a port.
        board_in(CONTROL);
        reg = port_control & CONTROL_LINES;
        return answer(result, copy_out(arg, &reg, 1));
    case PPWDATA:
        if (!copy_in(&reg, arg, 1))
            return failure(result, EFAULT);
        board_out(DATA, reg);
        return done(result);
    case PPWCONTROL:
        if (!copy_in(&reg, arg, 1))
            return failure(result, EFAULT);
        if (reg & CONTROL_REVERSE)
            set_direction(true);
        write_control(
            static_cast<uint8_t>((port_control & ~CONTROL_LINES) | (reg & CONTROL_LINES)));
        return done(result);
    case PPFCONTROL: {
        ppdev_frob_struct frob;
        if (!copy_in(&frob, arg, sizeof frob))
            return failure(result, EFAULT);
        if (frob.mask & CONTROL_REVERSE)
            set_direction(frob.val & CONTROL_REVERSE);
        uint8_t mask = frob.mask & CONTROL_LINES;
        write_control(static_cast<uint8_t>((port_control & ~mask) ^ (frob.val & CONTROL_LINES)));
        return done(result);
    }
    case PPDATADIR:
        if (!copy_in(&value, arg, sizeof value))
            return failure(result, EFAULT);
        set_direction(value != 0);
        return done(result);
    case PPRELEASE:
        release(f);
        return done(result);
    case PPYIELD: // nobody else waits for the port in this process
        return done(result);
    case PPNEGOT:
        if (!copy_in(&value, arg, sizeof value))
            return failure(result, EFAULT);
        if (value != IEEE1284_MODE_COMPAT)
            return failure(result, EIO); // the cable's far end is no IEEE 1284 peripheral
        f->mode = IEEE1284_MODE_COMPAT;
        f->phase = init_phase(f->mode);
        return done(result);
    case PPWCTLONIRQ:
        return answer(result, copy_in(&f->irq_control, arg, 1));
    case PPCLRIRQ:
        return answer(result, copy_out(arg, &value, sizeof value)); // the port has no interrupt
    case PPSETTIME: {
        int64_t t[2];
        if (!copy_in(t, arg, sizeof t))
            return failure(result, EFAULT);
        if (t[0] < 0 || t[1] < 0 || (t[0] == 0 && t[1] == 0))
            return failure(result, EINVAL);
        f->timeout_s = t[0];
        f->timeout_us = t[1];
        return done(result);
    }
    case PPGETTIME: {
        int64_t t[2] = {f->timeout_s, f->timeout_us};
        return answer(result, copy_out(arg, t, sizeof t));
    }
    default:
        return failure(result, EINVAL);
    }
}

int device_ioctl(int fd, unsigned long request, void* arg, int* result) {
    if (__atomic_load_n(&descriptor_count, __ATOMIC_ACQUIRE) == 0)
        return 0;
    held_lock held;
    pp_file* f = file_of(fd);
    if (f == nullptr)
        return 0;
    // What the file system answers for any descriptor goes to the real one.
    if (request == FIONBIO || request == FIOASYNC || request == FIOCLEX || request == FIONCLEX)
        return 0;
    if (unclaimed_request(f, request, arg, result) >= 0)
        return 1;
    if (!f->claimed)
        return failure(result, EINVAL);
    return claimed_request(f, request, arg, result);
}

// The last descriptor of f is gone: as the driver's release, then the board
// goes back once no file of this process is registered.
static int file_closed(pp_file* f) {
    if (f->claimed)
        release(f);
    if (f->registered) {
        registered_count--;
        if (f->exclusive)
            exclusive_registered = false;
    }
    delete f;
    if (registered_count == 0 && board_held())
        return board_give_back();
    return 0;
}

static int forget_descriptor(int fd) {
    int slot = slot_of(fd);
    if (slot < 0)
        return 0;
    pp_file* f = descriptor_file[slot];
    descriptor_fd[slot] = descriptor_fd[descriptor_count - 1];
    descriptor_file[slot] = descriptor_file[descriptor_count - 1];
    __atomic_store_n(&descriptor_count, descriptor_count - 1, __ATOMIC_RELEASE);
    return --f->descriptors == 0 ? file_closed(f) : 0;
}

int device_has(int fd) {
    if (__atomic_load_n(&descriptor_count, __ATOMIC_ACQUIRE) == 0)
        return 0;
    held_lock held;
    return slot_of(fd) >= 0;
}

int device_close(int fd, int* result) {
    if (__atomic_load_n(&descriptor_count, __ATOMIC_ACQUIRE) == 0)
        return 0;
    held_lock held;
    if (slot_of(fd) < 0)
        return 0;
    int e = forget_descriptor(fd);
    *result = real_close(fd);
    if (*result == 0 && e != 0) {
        errno = e;
        *result = -1;
    }
    return 1;
}

void device_copied(int oldfd, int newfd) {
    if (newfd < 0 || __atomic_load_n(&descriptor_count, __ATOMIC_ACQUIRE) == 0)
        return;
    held_lock held;
    pp_file* f = file_of(oldfd);
    if (f != nullptr && newfd != oldfd)
        add_descriptor(newfd, f);
}

void device_replaced(int fd) {
    if (__atomic_load_n(&descriptor_count, __ATOMIC_ACQUIRE) == 0)
        return;
    held_lock held;
    forget_descriptor(fd);
}

// At exit the device closes as if the process had closed it, so that what it
// did on the board is saved.
__attribute__((destructor)) static void close_at_exit() {
    held_lock held;
    while (descriptor_count > 0) {
        int fd = descriptor_fd[descriptor_count - 1];
        forget_descriptor(fd);
        real_close(fd);
    }
}
