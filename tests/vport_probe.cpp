// SPDX-License-Identifier: GPL-3.0-or-later
// A client of the virtual port for the tests: it drives /dev/parport0 with
// raw ppdev calls, reads the kernel's base-addr files, sleeps and reads the
// clocks, one step per argument, and prints a line per step: "STEP -> WHAT".
// Failures show the errno's name ("claim -> EINVAL").
//
//   open[:PATH]  dup  use:N (the N-th file opened, from 1)  close  excl  claim  release  yield
//   wdata:HH  wcontrol:HH  fcontrol:MASK:VAL  datadir:N  rdata  rstatus  rcontrol
//   setmode:N  getmode  negot:N  getmodes  ioctl:HEX (any request, no argument)
//   base-addr[:N]  fopen-base-addr  (parportN's base-addr file, open/read or fopen)
//   wiring:parisp|dapa  pins:RESET:SCK:MOSI:MISO[:ENABLE...]  reset  spi:B1:B2:B3:B4
//   idle:HH (the data register's value before the cable drives its pins)
//   (a cable by its name or its DB-25 pins, and an instruction over it)
//   usleep:US  nanosleep:NS  clock_nanosleep:NS  clock_nanosleep_abs:US  select:US
//   pselect:US  poll:MS  ppoll:US  sleep:S  monotonic  realtime  gettimeofday  time
//   select-device:US  poll-device:MS  (waits on the device's descriptor alone)
//   select-beside:US  poll-beside:MS  (on it and a pipe with a byte to read)
//   clock:CLOCK  (what it shows, in microseconds)
//   wait-clock:CLOCK:US  (reads CLOCK in a loop until US microseconds have passed by it)
//   reads:CLOCK:N  (N reads in a row; shows the last read's step in microseconds)
//   where CLOCK is realtime, realtime-coarse, realtime-alarm, tai, monotonic,
//   monotonic-raw, monotonic-coarse, boottime, boottime-alarm, process-cputime,
//   thread-cputime, own-process-clock, own-thread-clock (their ids as
//   clock_getcpuclockid and pthread_getcpuclockid give them), gettimeofday,
//   time (whole seconds), clock or timespec_get
//   exit:N  _exit:N  fork-exit  (a child that exits at once)
//   fork-claim  (a child that opens and claims the port, then exits)
//   as:NAME (prefix the lines)  touch:PATH  wait-file:PATH  grep:PATH:TEXT
//   wait-text:PATH:TEXT (until the file holds the text)
//   own-board:PATH (a board of the probe's own, opened, clocked 3 times, closed)
//
// The probe is built with a board of its own linked in, as parisp is, so
// that it shows the library's board is a different one.
#include "sim_board.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/ppdev.h>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> files;
int current = -1;
std::string prefix;

std::string failed() { return strerrorname_np(errno); }

std::string ok_or_errno(int result) { return result == 0 ? "ok" : failed(); }

std::string hex(unsigned value) {
    char text[16];
    snprintf(text, sizeof text, "%02x", value);
    return text;
}

unsigned number(const std::string& text, int base = 0) {
    return static_cast<unsigned>(strtoul(text.c_str(), nullptr, base));
}

std::string byte_ioctl(unsigned long request) {
    unsigned char value = 0;
    return ioctl(current, request, &value) == 0 ? hex(value) : failed();
}

std::string write_ioctl(unsigned long request, unsigned value) {
    unsigned char byte = static_cast<unsigned char>(value);
    return ok_or_errno(ioctl(current, request, &byte));
}

void must(int result, const char* what) {
    if (result != 0) {
        printf("%s failed: %s\n", what, failed().c_str());
        exit(3);
    }
}

void data(unsigned value) {
    unsigned char byte = static_cast<unsigned char>(value);
    must(ioctl(current, PPWDATA, &byte), "PPWDATA");
}

void control(unsigned value) {
    unsigned char byte = static_cast<unsigned char>(value);
    must(ioctl(current, PPWCONTROL, &byte), "PPWCONTROL");
}

unsigned status() {
    unsigned char byte = 0;
    must(ioctl(current, PPRSTATUS, &byte), "PPRSTATUS");
    return byte;
}

// A pin of the DB-25 connector as the port's registers show it: data pins
// 2 to 9 are D0 to D7; STROBE (1), AUTO FEED (14), INIT (16) and SELECT IN
// (17) control bits 0 to 3, the port inverting all but INIT; ERROR (15),
// SELECT (13), PAPER END (12), ACK (10) and BUSY (11) status bits 3 to 7,
// the port inverting BUSY.
struct pin {
    char reg; // 'D' data, 'C' control, 'S' status
    unsigned bit;
    bool inverted;
};

pin pin_of(unsigned number) {
    if (number >= 2 && number <= 9)
        return {'D', 1u << (number - 2), false};
    switch (number) {
    case 1:
        return {'C', 0x01, true};
    case 14:
        return {'C', 0x02, true};
    case 16:
        return {'C', 0x04, false};
    case 17:
        return {'C', 0x08, true};
    case 15:
        return {'S', 0x08, false};
    case 13:
        return {'S', 0x10, false};
    case 12:
        return {'S', 0x20, false};
    case 10:
        return {'S', 0x40, false};
    case 11:
        return {'S', 0x80, true};
    }
    printf("no such pin %u\n", number);
    exit(3);
}

// The cable: RESET (low holds the chip in reset), SCK, MOSI, MISO, and
// buffer enables driven low while programming. parisp's own by default.
struct cable_pins {
    pin reset, sck, mosi, miso;
    std::vector<pin> enables;
};
cable_pins cable = {pin_of(2), pin_of(3), pin_of(4), pin_of(13), {}};
unsigned data_value = 0x00, control_value = 0x0C; // as the port is claimed

// Sets the pin's line high or low and writes its register.
void drive(const pin& p, bool high) {
    unsigned& value = p.reg == 'D' ? data_value : control_value;
    value = (high != p.inverted) ? (value | p.bit) : (value & ~p.bit);
    if (p.reg == 'D')
        data(value);
    else
        control(value);
}

bool level(const pin& p) { return ((status() & p.bit) != 0) != p.inverted; }

// One byte out and one in, most significant bit first: MOSI set up, SCK
// high, MISO read, SCK low.
unsigned exchange(unsigned out) {
    unsigned in = 0;
    for (int bit = 7; bit >= 0; --bit) {
        drive(cable.mosi, (out >> bit) & 1);
        drive(cable.sck, true);
        in = (in << 1) | (level(cable.miso) ? 1 : 0);
        drive(cable.sck, false);
    }
    return in;
}

// RESET held low with SCK low (buffers enabled first), and the time the
// chip needs to listen.
std::string reset() {
    for (const pin& e : cable.enables)
        drive(e, false);
    drive(cable.sck, false);
    drive(cable.reset, true);
    drive(cable.reset, false);
    usleep(20000);
    return "ok";
}

std::string use_pins(const std::vector<std::string>& a) {
    if (a.size() < 4)
        return "pins: RESET:SCK:MOSI:MISO[:ENABLE...]";
    cable = {
        pin_of(number(a[0])), pin_of(number(a[1])), pin_of(number(a[2])), pin_of(number(a[3])), {}};
    for (size_t i = 4; i < a.size(); ++i)
        cable.enables.push_back(pin_of(number(a[i])));
    return "ok";
}

std::string read_base_addr(const std::string& path, bool stream) {
    char text[64] = "";
    size_t length = 0;
    if (stream) {
        FILE* f = fopen(path.c_str(), "r");
        if (!f)
            return failed();
        length = fread(text, 1, sizeof text - 1, f);
        fclose(f);
    } else {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return failed();
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        length = n > 0 ? static_cast<size_t>(n) : 0;
    }
    std::string shown;
    for (size_t i = 0; i < length; ++i)
        shown += text[i] == '\t'   ? std::string("\\t")
                 : text[i] == '\n' ? "\\n"
                                   : std::string(1, text[i]);
    return shown;
}

// The time CLOCK shows, in microseconds; false for an unknown name.
bool read_clock(const std::string& clock, long long* us) {
    static const std::pair<const char*, clockid_t> ids[] = {
        {"realtime", CLOCK_REALTIME},
        {"realtime-coarse", CLOCK_REALTIME_COARSE},
        {"realtime-alarm", CLOCK_REALTIME_ALARM},
        {"tai", CLOCK_TAI},
        {"monotonic", CLOCK_MONOTONIC},
        {"monotonic-raw", CLOCK_MONOTONIC_RAW},
        {"monotonic-coarse", CLOCK_MONOTONIC_COARSE},
        {"boottime", CLOCK_BOOTTIME},
        {"boottime-alarm", CLOCK_BOOTTIME_ALARM},
        {"process-cputime", CLOCK_PROCESS_CPUTIME_ID},
        {"thread-cputime", CLOCK_THREAD_CPUTIME_ID}};
    clockid_t id = -1;
    for (const auto& [name, clock_id] : ids)
        if (clock == name)
            id = clock_id;
    if (clock == "own-process-clock" && clock_getcpuclockid(0, &id) != 0)
        return false;
    if (clock == "own-thread-clock" && pthread_getcpuclockid(pthread_self(), &id) != 0)
        return false;
    timespec t{};
    if (id != -1) {
        if (clock_gettime(id, &t) != 0)
            return false;
    } else if (clock == "timespec_get") {
        if (timespec_get(&t, TIME_UTC) != TIME_UTC)
            return false;
    } else if (clock == "gettimeofday") {
        timeval tv;
        gettimeofday(&tv, nullptr);
        t = {tv.tv_sec, tv.tv_usec * 1000};
    } else if (clock == "time") {
        t.tv_sec = time(nullptr);
    } else if (clock == "clock") {
        *us = static_cast<long long>(::clock()) * (1000000 / CLOCKS_PER_SEC);
        return true;
    } else {
        return false;
    }
    *us = static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    return true;
}

// A wait as a program makes it that has nothing but the clock: reading it
// until the time has passed. A clock that does not move would keep it for
// ever: it gives up after ten million reads.
std::string wait_by_reading(const std::string& clock, long long us) {
    long long start = 0, now = 0;
    if (!read_clock(clock, &start))
        return "unknown clock";
    for (long reads = 0; now - start < us; ++reads) {
        if (reads == 10000000)
            return "the clock stands still";
        read_clock(clock, &now);
    }
    return "ok";
}

std::string last_step(const std::string& clock, unsigned reads) {
    long long before = 0, now = 0;
    for (unsigned i = 0; i < reads; ++i) {
        before = now;
        if (!read_clock(clock, &now))
            return "unknown clock";
    }
    return "step " + std::to_string(now - before);
}

// A pipe with a byte to read, beside the device.
int readable_pipe() {
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], "x", 1) != 1)
        return -1;
    return ends[0];
}

// select on the device's descriptor (and another), in all three sets; what
// it says is ready.
std::string select_on_device(unsigned us, int other) {
    fd_set sets[3];
    for (fd_set& set : sets) {
        FD_ZERO(&set);
        FD_SET(current, &set);
    }
    if (other >= 0)
        FD_SET(other, &sets[0]);
    timeval t{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    int n = select(std::max(current, other) + 1, &sets[0], &sets[1], &sets[2], &t);
    if (n < 0)
        return failed();
    std::string ready = std::to_string(n);
    for (int i = 0; i < 3; ++i) {
        if (FD_ISSET(current, &sets[i]))
            ready += std::string(" device ") + "rwe"[i];
        if (other >= 0 && FD_ISSET(other, &sets[i]))
            ready += std::string(" pipe ") + "rwe"[i];
    }
    return ready;
}

std::string poll_on_device(int ms, int other) {
    pollfd fds[2] = {{current, POLLIN | POLLOUT | POLLPRI, 0}, {other, POLLIN, 0}};
    int n = poll(fds, other >= 0 ? 2 : 1, ms);
    if (n < 0)
        return failed();
    std::string ready = std::to_string(n);
    if (fds[0].fd != current)
        return "the device's entry was changed";
    if (fds[0].revents)
        ready += " device " + hex(static_cast<unsigned>(fds[0].revents));
    if (other >= 0 && fds[1].revents)
        ready += " pipe " + hex(static_cast<unsigned>(fds[1].revents));
    return ready;
}

std::string microseconds(const timespec& t) {
    return std::to_string(static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000);
}

timespec from_nanoseconds(unsigned long long ns) {
    timespec t;
    t.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

// A real wait of up to 20 seconds: the library makes the C library's sleeps
// return at once.
template <typename F> bool wait_until(F done) {
    timespec pause = from_nanoseconds(1000000);
    for (int i = 0; i < 20000 && !done(); ++i)
        syscall(SYS_nanosleep, &pause, nullptr);
    return done();
}

// Whether the file a[0] holds the text of the other parts (colons between).
bool holds(const std::vector<std::string>& a) {
    std::string text = a.at(1);
    for (size_t i = 2; i < a.size(); ++i)
        text += ":" + a[i];
    std::stringstream content;
    content << std::ifstream(a.at(0)).rdbuf();
    return content.str().find(text) != std::string::npos;
}

std::string step(const std::string& name, const std::vector<std::string>& a) {
    if (name == "open") {
        int fd = open(a.empty() ? "/dev/parport0" : a[0].c_str(), O_RDWR);
        if (fd < 0)
            return failed();
        files.push_back(fd);
        current = fd;
        return "ok";
    }
    if (name == "dup") {
        int fd = dup(current);
        if (fd < 0)
            return failed();
        files.push_back(fd);
        return "ok";
    }
    if (name == "use") {
        current = files.at(number(a.at(0)) - 1);
        return "ok";
    }
    if (name == "close")
        return ok_or_errno(close(current));
    if (name == "excl")
        return ok_or_errno(ioctl(current, PPEXCL));
    if (name == "claim")
        return ok_or_errno(ioctl(current, PPCLAIM));
    if (name == "release")
        return ok_or_errno(ioctl(current, PPRELEASE));
    if (name == "yield")
        return ok_or_errno(ioctl(current, PPYIELD));
    if (name == "wdata")
        return write_ioctl(PPWDATA, number(a.at(0), 16));
    if (name == "wcontrol")
        return write_ioctl(PPWCONTROL, number(a.at(0), 16));
    if (name == "fcontrol") {
        ppdev_frob_struct frob{static_cast<unsigned char>(number(a.at(0), 16)),
                               static_cast<unsigned char>(number(a.at(1), 16))};
        return ok_or_errno(ioctl(current, PPFCONTROL, &frob));
    }
    if (name == "datadir") {
        int direction = static_cast<int>(number(a.at(0)));
        return ok_or_errno(ioctl(current, PPDATADIR, &direction));
    }
    if (name == "rdata")
        return byte_ioctl(PPRDATA);
    if (name == "rstatus")
        return byte_ioctl(PPRSTATUS);
    if (name == "rcontrol")
        return byte_ioctl(PPRCONTROL);
    if (name == "setmode" || name == "negot") {
        int mode = static_cast<int>(number(a.at(0)));
        return ok_or_errno(ioctl(current, name == "setmode" ? PPSETMODE : PPNEGOT, &mode));
    }
    if (name == "getmode" || name == "getmodes") {
        int mode = 0;
        if (ioctl(current, name == "getmode" ? PPGETMODE : PPGETMODES, &mode) != 0)
            return failed();
        return std::to_string(mode);
    }
    if (name == "ioctl")
        return ok_or_errno(ioctl(current, number(a.at(0), 16)));
    if (name == "base-addr")
        return read_base_addr(
            "/proc/sys/dev/parport/parport" + (a.empty() ? "0" : a[0]) + "/base-addr", false);
    if (name == "fopen-base-addr")
        return read_base_addr("/proc/sys/dev/parport/parport0/base-addr", true);
    if (name == "wiring")
        return use_pins(a.at(0) == "dapa" ? std::vector<std::string>{"16", "1", "2", "11"}
                                          : std::vector<std::string>{"2", "3", "4", "13"});
    if (name == "pins")
        return use_pins(a);
    if (name == "idle") {
        data_value = number(a.at(0), 16);
        data(data_value);
        return "ok";
    }
    if (name == "reset")
        return reset();
    if (name == "spi") {
        std::string replies;
        for (const std::string& b : a)
            replies += (replies.empty() ? "" : " ") + hex(exchange(number(b, 16)));
        return replies;
    }
    if (name == "usleep")
        return ok_or_errno(usleep(number(a.at(0))));
    if (name == "sleep")
        return std::to_string(sleep(number(a.at(0))));
    if (name == "nanosleep") {
        timespec t = from_nanoseconds(strtoull(a.at(0).c_str(), nullptr, 0));
        return ok_or_errno(nanosleep(&t, nullptr));
    }
    if (name == "clock_nanosleep") {
        timespec t = from_nanoseconds(strtoull(a.at(0).c_str(), nullptr, 0));
        return std::to_string(clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr));
    }
    if (name == "clock_nanosleep_abs") {
        timespec t = from_nanoseconds(strtoull(a.at(0).c_str(), nullptr, 0) * 1000);
        return std::to_string(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr));
    }
    if (name == "select") {
        unsigned us = number(a.at(0));
        timeval t{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
        int n = select(0, nullptr, nullptr, nullptr, &t);
        return n < 0 ? failed() : std::to_string(n) + " left " + std::to_string(t.tv_usec);
    }
    if (name == "pselect") {
        timespec t = from_nanoseconds(strtoull(a.at(0).c_str(), nullptr, 0) * 1000);
        int n = pselect(0, nullptr, nullptr, nullptr, &t, nullptr);
        return n < 0 ? failed() : std::to_string(n);
    }
    if (name == "poll") {
        int n = poll(nullptr, 0, static_cast<int>(number(a.at(0))));
        return n < 0 ? failed() : std::to_string(n);
    }
    if (name == "ppoll") {
        timespec t = from_nanoseconds(strtoull(a.at(0).c_str(), nullptr, 0) * 1000);
        int n = ppoll(nullptr, 0, &t, nullptr);
        return n < 0 ? failed() : std::to_string(n);
    }
    if (name == "select-device" || name == "select-beside")
        return select_on_device(number(a.at(0)), name == "select-beside" ? readable_pipe() : -1);
    if (name == "poll-device" || name == "poll-beside")
        return poll_on_device(static_cast<int>(number(a.at(0))),
                              name == "poll-beside" ? readable_pipe() : -1);
    if (name == "clock") {
        long long us = 0;
        return read_clock(a.at(0), &us) ? std::to_string(us) : "unknown clock";
    }
    if (name == "wait-clock")
        return wait_by_reading(a.at(0), std::stoll(a.at(1)));
    if (name == "reads")
        return last_step(a.at(0), number(a.at(1)));
    if (name == "monotonic" || name == "realtime") {
        timespec t;
        clock_gettime(name == "monotonic" ? CLOCK_MONOTONIC : CLOCK_REALTIME, &t);
        return microseconds(t);
    }
    if (name == "gettimeofday") {
        timeval t;
        gettimeofday(&t, nullptr);
        return std::to_string(static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec);
    }
    if (name == "time")
        return std::to_string(static_cast<long long>(time(nullptr)));
    if (name == "exit" || name == "_exit") {
        printf("%s%s:%s -> bye\n", prefix.c_str(), name.c_str(), a.at(0).c_str());
        fflush(stdout);
        if (name == "exit")
            exit(static_cast<int>(number(a.at(0))));
        _exit(static_cast<int>(number(a.at(0))));
    }
    if (name == "as") {
        prefix = a.at(0) + " ";
        return "ok";
    }
    if (name == "touch") {
        std::ofstream(a.at(0)).put('\n');
        return "ok";
    }
    if (name == "wait-file")
        return wait_until([&] { return access(a.at(0).c_str(), F_OK) == 0; }) ? "ok" : "timed out";
    if (name == "grep")
        return holds(a) ? "found" : "missing";
    if (name == "wait-text")
        return wait_until([&] { return holds(a); }) ? "ok" : "timed out";
    if (name == "own-board") {
        std::string error;
        sim_board_ptr own = sim_board_open(a.at(0).c_str(), nullptr, &error);
        if (own == nullptr)
            return error;
        port_handle port = sim_board_port(*own);
        for (int i = 0; i < 3; ++i)
            port.out(0x378, 0);
        uint64_t clock = sim_board_clock(*own);
        if (!port_close(port, &error))
            return error;
        return "clock " + std::to_string(clock);
    }
    if (name == "fork-claim") {
        fflush(stdout);
        int report[2];
        if (pipe(report) != 0)
            return failed();
        pid_t child = fork();
        if (child == 0) {
            int fd = open("/dev/parport0", O_RDWR);
            std::string answer = fd >= 0 && ioctl(fd, PPCLAIM) == 0 ? "ok" : failed();
            ssize_t n = write(report[1], answer.data(), answer.size());
            exit(n < 0 ? 1 : 0);
        }
        close(report[1]);
        char answer[32] = "";
        ssize_t n = read(report[0], answer, sizeof answer - 1);
        close(report[0]);
        waitpid(child, nullptr, 0);
        return "child " + std::string(answer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (name == "fork-exit") {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0)
            exit(0);
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        return "child " + std::to_string(WEXITSTATUS(wstatus));
    }
    return "unknown step";
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0); // lines of processes that run alongside stay whole
    for (int i = 1; i < argc; ++i) {
        std::string text = argv[i];
        std::vector<std::string> parts;
        for (size_t start = 0;;) {
            size_t colon = text.find(':', start);
            parts.push_back(text.substr(start, colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
        std::string name = parts[0];
        parts.erase(parts.begin());
        std::string result = step(name, parts);
        printf("%s%s -> %s\n", prefix.c_str(), text.c_str(), result.c_str());
    }
    return 0;
}
