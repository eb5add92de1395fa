// SPDX-License-Identifier: GPL-3.0-or-later
// Line input from standard input (on a terminal through the line editor),
// the end of standard output, the console that the routines below the
// driver say their messages through, and the signals that end the run. An
// interrupt, or a reader of our output that went away (SIGPIPE), must end
// the run through its end (RESET left as it should be) like every other
// end, so the handler only records the signal; the program notices it
// between instructions, records and options and while it waits, and ends
// the run from there.
#include "parisp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <unistd.h>

volatile std::sig_atomic_t pending_signal = 0;
int output_line_open = 0;
static int ending_signal = 0; // the signal the run is ending on, once end_on_signal ran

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
std::string edited;             // the last line typed on the terminal, with its line feed
const char* input_data = input; // input, or edited's text
size_t input_pos = 0;
size_t input_len = 0;
bool input_ended = false;
const char* waiting_prompt = ""; // what the line editor shows before the next line

// A line typed on the terminal, with editing and history. The wait is the
// same as for any other input, so that a signal ends the run the same way;
// the terminal is given back before it does.
bool fill_edited() {
    if (input_ended)
        return false;
    editor_prompt(waiting_prompt);
    waiting_prompt = "";
    for (;;) {
        if (pending_signal != 0) {
            editor_stop();
            check_signals();
        }
        pollfd fds[2] = {{0, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int ready = poll(fds, wake_pipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0 || fds[0].revents == 0)
            continue;
        if (fds[0].revents & POLLNVAL)
            break;
        int got = editor_keys(&edited);
        if (got > 0) {
            input_data = edited.data();
            input_pos = 0;
            input_len = edited.size();
            return true;
        }
        if (got < 0)
            break;
    }
    editor_stop();
    input_ended = true;
    return false;
}

// Refills the input buffer; false at end of input (or a broken input).
bool fill_input() {
    if (line_editing())
        return fill_edited();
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
            input_data = input;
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
    return static_cast<unsigned char>(input_data[input_pos++]);
}

struct signal_row {
    int sig;
    const char* name;
};
const signal_row handled_signals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}};

const char* signal_name(int sig) {
    for (const signal_row& row : handled_signals)
        if (row.sig == sig)
            return row.name;
    return "signal";
}

} // namespace

// A run ended by the user says so: a burn may have stopped half-way. A
// reader of our output that went away (SIGPIPE, as in "| head") is no news
// to the user, so that end is quiet, as with other tools.
void end_on_signal() {
    int sig = pending_signal;
    pending_signal = 0;
    ending_signal = sig;
    if (sig != SIGPIPE) {
        if (output_line_open)
            fputs("\n", stdout);
        fflush(stdout);
        fprintf(stderr, "%s: interrupted (%s); the chip may be partly programmed\n", prog_name,
                signal_name(sig));
    }
    end_run(128 + sig);
}

int output_end_status() {
    int err = fflush(stdout) != 0 ? errno : 0;
    if (err == 0 && !ferror(stdout))
        return 0;
    if (ending_signal != 0)
        return 128 + ending_signal; // the status the run is already ending with
    if (pending_signal == SIGPIPE || err == EPIPE)
        return 128 + SIGPIPE;
    if (err != 0)
        fprintf(stderr, "%s: cannot write standard output: %s\n", prog_name, strerror(err));
    else
        fprintf(stderr, "%s: cannot write standard output\n", prog_name);
    return 1;
}

void install_signal_handlers() {
    // A closed standard stream would be taken over by the next file opened
    // (the wake pipe, the board), so that its prompts and commands went to
    // and came from that file: give it /dev/null instead, opened so that
    // it reads as end of input and a write to it fails as on the closed
    // stream (output that went nowhere must not pass for a run that worked).
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != fd)
            break;
    // One pipe for the process, however often a run starts in it.
    if (wake_pipe[0] < 0 && pipe(wake_pipe) == 0) {
        for (int fd : wake_pipe) {
            fcntl(fd, F_SETFL, O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking open or read of a FIFO returns EINTR, so
    // that the signal is noticed there too.
    for (const signal_row& row : handled_signals)
        sigaction(row.sig, &action, nullptr);
}

namespace {

// The prompt, then fgets on standard input: returns the number of
// characters stored. On a terminal the line editor shows the prompt when a
// new line is to be typed; the rest of a line already typed is read after
// the prompt printed as it is everywhere else.
int read_into(const char* prompt, char* buf, int size) {
    check_signals(); // a broken output pipe, say, while the input is read ahead
    fflush(stderr);
    if (line_editing() && input_pos == input_len && !input_ended)
        waiting_prompt = prompt;
    else
        fputs(prompt, stdout);
    fflush(stdout); // prompts must be on the screen before we wait
    output_line_open = 1;
    int n = 0;
    while (n < size - 1) {
        int c = next_char();
        if (c == EOF)
            break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    output_line_open = 0; // the typed line end (or the end of input) closed it
    if (size > 0)
        buf[n] = '\0';
    return n;
}

} // namespace

void reset_console_input() {
    input_data = input;
    waiting_prompt = "";
    input_pos = input_len = 0;
    input_ended = false;
    output_line_open = 0;
    pending_signal = 0;
    ending_signal = 0;
}

int read_line(const char* prompt, char* buf, int size) { return read_into(prompt, buf, size) > 0; }

int read_whole_line(const char* prompt, char* buf, int size, int* cut) {
    *cut = 0;
    int n = read_into(prompt, buf, size);
    if (n == 0)
        return 0;
    if (n == size - 1 && buf[n - 1] != '\n') {
        int c;
        while ((c = next_char()) != EOF && c != '\n')
            *cut = 1;
    }
    return 1;
}

// The routines below the driver say what they have to say through this.
// The console is the process's standard streams: it needs no object.
const message_channel console_channel = {
    .target = nullptr,
    .write =
        [](void*, message_stream stream, const char* text, size_t size) {
            fwrite(text, 1, size, stream == message_stream::err ? stderr : stdout);
            // Both streams share the screen: a line they end is closed.
            if (size > 0)
                output_line_open = text[size - 1] != '\n';
        },
    .flush = [](void*,
                message_stream stream) { fflush(stream == message_stream::err ? stderr : stdout); },
};

// Bytes outside printable ASCII would reach the terminal raw (escape
// sequences that move the cursor or retitle the window): they show as \xNN.
void print_visible(const char* text) {
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F)
            putchar(c);
        else
            printf("\\x%02x", c);
    }
}
