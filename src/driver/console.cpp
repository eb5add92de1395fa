// Line input from standard input, and the signals that end the process.
// An interrupt must end the run through the exit hook like every other end,
// so the handler only records the signal; the program notices it between
// instructions and while it waits for input, and exits from there.
#include "parisp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

volatile std::sig_atomic_t pending_signal = 0;

namespace {

int wake_pipe[2] = {-1, -1}; // written by the handler, so a wait for input wakes

void on_signal(int sig) {
    int saved = errno;
    pending_signal = sig;
    if (wake_pipe[1] >= 0) {
        char byte = 0;
        ssize_t ignored = write(wake_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

char input[4096];
size_t input_pos = 0;
size_t input_len = 0;
bool input_ended = false;

// Refills the input buffer; false at end of input (or a broken input).
bool fill_input() {
    while (!input_ended) {
        check_signals();
        pollfd fds[2] = {{0, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int ready = poll(fds, wake_pipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            input_ended = true;
            break;
        }
        if (fds[1].revents != 0)
            continue; // a signal came: check_signals ends the run
        if (fds[0].revents == 0)
            continue;
        ssize_t n = read(0, input, sizeof input);
        if (n > 0) {
            input_pos = 0;
            input_len = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        input_ended = true;
    }
    return false;
}

int next_char() {
    if (input_pos == input_len && !fill_input())
        return EOF;
    return static_cast<unsigned char>(input[input_pos++]);
}

} // namespace

void end_on_signal() {
    int sig = pending_signal;
    pending_signal = 0;
    exit(128 + sig);
}

void install_signal_handlers() {
    // A closed standard stream would be taken over by the next file opened
    // (the wake pipe, the board), so that its prompts and commands went to
    // and came from that file: give it /dev/null instead, which reads as
    // end of input.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            break;
    if (pipe(wake_pipe) == 0) {
        for (int fd : wake_pipe) {
            fcntl(fd, F_SETFL, O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

namespace {

// fgets on standard input: returns the number of characters stored.
int read_into(char* buf, int size) {
    fflush(stderr);
    fflush(stdout); // prompts must be on the screen before we wait
    int n = 0;
    while (n < size - 1) {
        int c = next_char();
        if (c == EOF)
            break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (size > 0)
        buf[n] = '\0';
    return n;
}

} // namespace

void reset_console_input() {
    input_pos = input_len = 0;
    input_ended = false;
}

int read_line(char* buf, int size) { return read_into(buf, size) > 0; }

int read_whole_line(char* buf, int size, int* cut) {
    *cut = 0;
    int n = read_into(buf, size);
    if (n == 0)
        return 0;
    if (n == size - 1 && buf[n - 1] != '\n') {
        int c;
        while ((c = next_char()) != EOF && c != '\n')
            *cut = 1;
    }
    return 1;
}
