// SPDX-License-Identifier: GPL-3.0-or-later
// The shared test helpers: the real programs run in child processes,
// temporary folders, and readers of what a board's trace and file show.
#include "run_parisp.h"

#include "cable.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string slurp_fd(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// Tests never run real port instructions: the program is started without
// CAP_SYS_RAWIO, so direct I/O is refused to it even when the tests run as
// root. A child that cannot shed it does not run the program at all.
void shed_port_permission() {
    prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
    if (geteuid() == 0 && prctl(PR_CAPBSET_READ, CAP_SYS_RAWIO, 0, 0, 0) != 0)
        _exit(124);
}

// A pseudo-terminal's controlling side, and the name of the side a run opens.
int open_terminal(std::string* name) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || !ptsname(fd))
        throw std::runtime_error("no pseudo-terminal");
    *name = ptsname(fd);
    return fd;
}

// In the child: the terminal becomes its controlling terminal and its
// standard output and error, which write their line ends as they are.
void use_terminal(const std::string& name) {
    int fd = -1;
    termios settings;
    if (setsid() < 0 || (fd = open(name.c_str(), O_RDWR)) < 0 || tcgetattr(fd, &settings) != 0)
        _exit(125);
    settings.c_oflag &= ~OPOST;
    if (tcsetattr(fd, TCSANOW, &settings) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
        _exit(125);
    close(fd);
}

// All a terminal shows until the last process that has it open closes it,
// within a deadline.
std::string terminal_text(int fd) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break; // EIO: no process has it open any more
    }
    return text;
}

int temp_fd(const char* stem) {
    std::string name = std::string("/tmp/") + stem + "XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(name.c_str());
    return fd;
}

} // namespace

run_result run_parisp(const std::vector<std::string>& args, const std::string& input,
                      const std::string& cwd) {
    return run_parisp_with(args, {.input = input, .cwd = cwd});
}

run_result run_parisp_as(const std::string& argv0, const std::vector<std::string>& args,
                         const std::string& input, const std::string& cwd) {
    return run_parisp_with(args, {.input = input, .cwd = cwd, .argv0 = argv0});
}

run_result run_parisp_setuid_root(unsigned uid, unsigned gid, const std::vector<std::string>& args,
                                  const std::string& cwd) {
    return run_parisp_with(args, {.cwd = cwd, .setuid_root = true, .uid = uid, .gid = gid});
}

bool terminals_available() {
    try {
        std::string name;
        int fd = open_terminal(&name);
        int other = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        close(fd);
        if (other < 0)
            return false;
        close(other);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

run_result run_parisp_with(const std::vector<std::string>& args, const run_options& options) {
    int in_fd = temp_fd("parisp-in-");
    const std::string& input = options.input;
    if (write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot write input");
    lseek(in_fd, 0, SEEK_SET);
    int out_fd = -1;
    if (options.stdout_broken) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        close(fds[0]); // the reader is gone before the run starts
        out_fd = fds[1];
    } else if (!options.stdout_path.empty()) {
        out_fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out_fd < 0)
            throw std::runtime_error("cannot open " + options.stdout_path);
    } else {
        out_fd = temp_fd("parisp-out-");
    }
    int err_fd = temp_fd("parisp-err-");
    std::string terminal_name;
    int terminal = options.terminal ? open_terminal(&terminal_name) : -1;

    std::vector<std::string> all = {options.argv0};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (options.terminal)
            use_terminal(terminal_name);
        if (chdir(options.cwd.c_str()) != 0)
            _exit(125);
        if (options.file_size_limit >= 0) {
            // A write past the limit then fails with EFBIG instead of
            // killing the run (the ignored signal survives the exec).
            rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                            static_cast<rlim_t>(options.file_size_limit)};
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(125);
        }
#ifndef __SANITIZE_ADDRESS__
        if (options.address_space_limit >= 0) {
            rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                            static_cast<rlim_t>(options.address_space_limit)};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(125);
        }
#endif
        if (options.cpu_seconds >= 0) {
            rlimit limit = {static_cast<rlim_t>(options.cpu_seconds),
                            static_cast<rlim_t>(options.cpu_seconds)};
            if (setrlimit(RLIMIT_CPU, &limit) != 0)
                _exit(125);
        }
        for (int fd = 0; fd <= 2; fd++)
            if (options.closed_streams & (1 << fd))
                close(fd);
        if (options.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        alarm(60); // a run that hangs is killed (status 142) instead of stalling the suite
        shed_port_permission();
        if (options.setuid_root) {
            // exec keeps the effective id 0 and makes it the saved one too
            gid_t groups[] = {options.gid};
            if (setgroups(1, groups) != 0 ||
                setresgid(options.gid, options.gid, options.gid) != 0 ||
                setresuid(options.uid, 0, 0) != 0)
                _exit(123);
        }
        execv(options.program.empty() ? PARISP_EXE : options.program.c_str(), argv.data());
        _exit(126);
    }
    run_result r;
    if (options.terminal) {
        r.out = terminal_text(terminal);
        close(terminal);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (options.stdout_path.empty() && !options.stdout_broken && !options.terminal)
        r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    close(in_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

temp_folder::temp_folder() {
    char name[] = "/tmp/parisp-test-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    dir = name;
}

temp_folder::~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

int count_lines(const std::string& text, const std::string& line) {
    int count = 0;
    std::istringstream s(text);
    std::string l;
    while (std::getline(s, l))
        if (l == line)
            count++;
    return count;
}

background_run::background_run(const std::vector<std::string>& args, const std::string& cwd,
                               bool input_closed) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> all = {"parisp"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        if (input_closed)
            close(0);
        else
            dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(125);
        alarm(60); // a run left behind by a test that was killed ends by itself
        shed_port_permission();
        execv(PARISP_EXE, argv.data());
        _exit(126);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

background_run::~background_run() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(input_);
    close(output_);
}

bool background_run::wait_for_output(const std::string& text, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!shows(text)) {
        if (std::chrono::steady_clock::now() > deadline || read_some(100) < 0)
            return shows(text);
    }
    return true;
}

void background_run::type(const std::string& text) {
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write input");
}

void background_run::send(int sig) { kill(pid_, sig); }

int background_run::wait_for_exit(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int wstatus = 0;
    for (;;) {
        read_some(50);
        pid_t done = waitpid(pid_, &wstatus, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            ended_ = true;
            return -1;
        }
    }
    ended_ = true;
    while (read_some(0) > 0) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool background_run::shows(const std::string& text) const {
    return text_.find(text) != std::string::npos;
}

int background_run::read_some(int ms) {
    pollfd fd = {output_, POLLIN, 0};
    int ready = poll(&fd, 1, ms);
    if (ready <= 0)
        return ready == 0 || errno == EINTR ? 0 : -1;
    char buf[65536];
    ssize_t n = read(output_, buf, sizeof buf);
    if (n <= 0)
        return -1;
    text_.append(buf, static_cast<size_t>(n));
    return 1;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

std::string last_line(const std::string& text) {
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    size_t start = text.rfind('\n', end);
    size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, end + 1 - from);
}

std::string full_program_rom(unsigned word) {
    std::string text;
    char record[16];
    for (int a = 0; a < 4096; a++) {
        snprintf(record, sizeof record, "%6.6x:%4.4x\n", a, word & 0xFFFF);
        text += record;
    }
    return text;
}

namespace {

// One access of a board's trace: "W 378 04" or "R 37a 0c x8000".
struct trace_access {
    char dir;
    unsigned address, value, count;
};

bool parse_access(const std::string& line, trace_access* a) {
    a->dir = 0;
    a->address = a->value = 0;
    a->count = 1;
    int fields = sscanf(line.c_str(), "%c %x %x x%u", &a->dir, &a->address, &a->value, &a->count);
    if (fields < 4)
        a->count = 1;
    return fields >= 3;
}

// The cable's port as the writes of a trace leave it: the data register
// and the control register (0x0C at the board's power-up).
struct cable_port {
    const cable_desc& cable;
    uint16_t base;
    uint8_t data = 0, control = 0x0C;

    // Takes a write; false when it is not to one of the port's two registers.
    bool take(const trace_access& a) {
        if (a.dir != 'W' || (a.address != base && a.address != base + 2u))
            return false;
        (a.address == base ? data : control) = static_cast<uint8_t>(a.value);
        return true;
    }
    uint8_t reg(const cable_line& line) const { return line.reg == REG_DATA ? data : control; }
    bool active(const cable_line& line) const { return line_active(reg(line), line); }
    bool carries_a_line(unsigned address) const {
        cable_register r = address == base ? REG_DATA : REG_CONTROL;
        for (const cable_line* l :
             {&cable.reset, &cable.sck, &cable.mosi, &cable.enable[0], &cable.enable[1]})
            if (l->bit != 0 && l->reg == r)
                return true;
        return false;
    }
};

} // namespace

std::vector<timed_instruction> timed_instructions(const std::string& trace, const cable_desc& cable,
                                                  uint16_t base) {
    std::vector<timed_instruction> sent;
    uint64_t tick = 0;
    unsigned bits = 0, count = 0;
    cable_port port{cable, base};
    bool sck = false;
    for (const std::string& line : lines_of(trace)) {
        trace_access a;
        if (!parse_access(line, &a))
            continue;
        tick += a.count;
        if (!port.take(a))
            continue;
        bool rising = !sck && port.active(cable.sck);
        sck = port.active(cable.sck);
        if (rising) {
            bits = (bits << 1) | (port.active(cable.mosi) ? 1 : 0);
            if (++count == 32) {
                char text[16];
                snprintf(text, sizeof text, "%02x %02x %02x %02x", bits >> 24, (bits >> 16) & 0xFF,
                         (bits >> 8) & 0xFF, bits & 0xFF);
                sent.push_back({text, tick});
                count = 0;
            }
        }
    }
    return sent;
}

std::vector<std::string> sent_instructions(const std::string& trace, const cable_desc& cable,
                                           uint16_t base) {
    std::vector<std::string> sent;
    for (const timed_instruction& t : timed_instructions(trace, cable, base))
        sent.push_back(t.text);
    return sent;
}

std::vector<std::string> line_story(const std::string& trace, const cable_desc& cable,
                                    uint16_t base) {
    std::vector<std::pair<std::string, unsigned>> events;
    cable_port port{cable, base};
    auto add = [&](const std::string& what, unsigned count) {
        if (!events.empty() && events.back().first == what)
            events.back().second += count;
        else
            events.push_back({what, count});
    };
    for (const std::string& line : lines_of(trace)) {
        trace_access a;
        if (!parse_access(line, &a))
            continue;
        if (a.dir == 'R' && a.address == base + 2u) {
            add("delay", a.count);
            continue;
        }
        if (!port.take(a) || !port.carries_a_line(a.address))
            continue;
        bool off = (cable.enable[0].bit != 0 && !port.active(cable.enable[0])) ||
                   (cable.enable[1].bit != 0 && !port.active(cable.enable[1]));
        std::string state = off ? "off " : "";
        state += port.active(cable.reset) ? "reset" : "run";
        state += port.active(cable.sck) ? " sck=1" : " sck=0";
        state += port.active(cable.mosi) ? " mosi=1" : " mosi=0";
        add(state, a.count);
    }
    std::vector<std::string> story;
    for (const auto& [what, count] : events)
        story.push_back(count > 1 ? what + " x" + std::to_string(count) : what);
    return story;
}

std::vector<std::string> writes_of(const std::vector<std::string>& sent) {
    std::vector<std::string> writes;
    for (const std::string& s : sent)
        if (s.rfind("20 ", 0) != 0 && s.rfind("28 ", 0) != 0 && s.rfind("a0 ", 0) != 0)
            writes.push_back(s);
    return writes;
}

std::vector<std::string> records_of(const std::string& board) {
    std::vector<std::string> records;
    for (const std::string& line : lines_of(board))
        if (line.rfind("flash ", 0) == 0 || line.rfind("eeprom ", 0) == 0)
            records.push_back(line);
    return records;
}

void board_test::board(const std::string& settings) {
    write_file(path("b.sim"), "trace t.txt\n" + settings);
    std::filesystem::remove(path("t.txt")); // the board appends to its trace
}

void board_test::start(const std::string& settings, const named_files& texts) {
    fresh();
    board(settings);
    for (const auto& [name, text] : texts)
        file(name, text);
}

run_result board_test::run(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), {"-sim", "b.sim"});
    return run_parisp(args, input, folder->dir);
}
