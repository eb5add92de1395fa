#include "run_parisp.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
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

int temp_fd(const char* stem) {
    std::string name = std::string("/tmp/") + stem + "XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(name.c_str());
    return fd;
}

// What the child does between fork and exec, besides the standard streams.
struct child_identity {
    bool change = false;
    unsigned uid = 0, gid = 0;
};

run_result run_child(const std::string& exe, const std::string& argv0,
                     const std::vector<std::string>& args, const std::string& input,
                     const std::string& cwd, child_identity who) {
    int in_fd = temp_fd("parisp-in-");
    if (write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot write input");
    lseek(in_fd, 0, SEEK_SET);
    int out_fd = temp_fd("parisp-out-");
    int err_fd = temp_fd("parisp-err-");

    std::vector<std::string> all = {argv0};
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
        if (chdir(cwd.c_str()) != 0)
            _exit(125);
        alarm(60); // a run that hangs is killed (status 142) instead of stalling the suite
        shed_port_permission();
        if (who.change) {
            // exec keeps the effective id 0 and makes it the saved one too
            gid_t groups[] = {who.gid};
            if (setgroups(1, groups) != 0 || setresgid(who.gid, who.gid, who.gid) != 0 ||
                setresuid(who.uid, 0, 0) != 0)
                _exit(123);
        }
        execv(exe.c_str(), argv.data());
        _exit(126);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result r;
    r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    close(in_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

} // namespace

run_result run_parisp(const std::vector<std::string>& args, const std::string& input,
                      const std::string& cwd) {
    return run_parisp_as("parisp", args, input, cwd);
}

run_result run_parisp_as(const std::string& argv0, const std::vector<std::string>& args,
                         const std::string& input, const std::string& cwd) {
    return run_child(PARISP_EXE, argv0, args, input, cwd, {});
}

run_result run_program(const std::string& exe, const std::string& argv0,
                       const std::vector<std::string>& args, const std::string& input,
                       const std::string& cwd) {
    return run_child(exe, argv0, args, input, cwd, {});
}

run_result run_parisp_setuid_root(unsigned uid, unsigned gid, const std::vector<std::string>& args,
                                  const std::string& cwd) {
    return run_child(PARISP_EXE, "parisp", args, "", cwd, {true, uid, gid});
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

int count_lines(const std::string& text, const std::string& line) {
    int count = 0;
    std::istringstream s(text);
    std::string l;
    while (std::getline(s, l))
        if (l == line)
            count++;
    return count;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> sent_instructions(const std::string& trace) {
    std::vector<std::string> sent;
    unsigned data = 0, bits = 0, count = 0;
    for (const std::string& line : lines_of(trace)) {
        char dir = 0;
        unsigned address = 0, value = 0;
        if (sscanf(line.c_str(), "%c %x %x", &dir, &address, &value) != 3 || dir != 'W' ||
            address != 0x378)
            continue;
        if (!(data & 0x02) && (value & 0x02)) {
            bits = (bits << 1) | ((value >> 2) & 1);
            if (++count == 32) {
                char text[16];
                snprintf(text, sizeof text, "%02x %02x %02x %02x", bits >> 24, (bits >> 16) & 0xFF,
                         (bits >> 8) & 0xFF, bits & 0xFF);
                sent.push_back(text);
                count = 0;
            }
        }
        data = value;
    }
    return sent;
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
