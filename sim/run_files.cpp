// SPDX-License-Identifier: GPL-3.0-or-later
// The files of a chip run: its waveform (rewritten by every run), the bytes
// it sends on UART0 (appended) and the bytes its UART0 receives. They are
// opened with the board, like its trace, so that a name that cannot be
// opened stops the run before any port access; the input is read as the
// chip's receiver takes it, so that a file of any size costs a buffer.
#include "chip_run.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

constexpr size_t BUFFER_SIZE = 1 << 12;

// One open file: its descriptor, its path, the first failure on it.
struct run_file {
    int fd = -1;
    std::string path;
    int failure = 0; // errno of the first failed read or write
};

static struct {
    run_file vcd, uart, uart_in;
    uint8_t out[BUFFER_SIZE]; // bytes sent on UART0, not yet written
    size_t out_used = 0;
    uint8_t in[BUFFER_SIZE]; // uart-in, read ahead
    size_t in_pos = 0, in_len = 0;
    bool in_ended = false;
} files;

static int open_one(run_file* file, const char* board_path, const beside_file& named,
                    const char* kind, int flags, char* error, size_t error_size) {
    if (named.name.empty())
        return 1;
    file->fd = beside_open(board_path, named, kind, flags, error, error_size);
    file->path = beside_path(board_path, named.name);
    file->failure = 0;
    return file->fd >= 0;
}

static void close_one(run_file* file) {
    if (file->fd >= 0)
        close(file->fd);
    file->fd = -1;
}

void run_files_discard() {
    close_one(&files.vcd);
    close_one(&files.uart);
    close_one(&files.uart_in);
    files.out_used = 0;
    files.in_pos = files.in_len = 0;
    files.in_ended = false;
}

int run_files_open(const char* board_path, char* error, size_t error_size) {
    run_files_discard();
    if (board.run_ms == 0)
        return 1;
    // The waveform is not truncated here: a run that does not release RESET
    // leaves the last run's waveform as it was.
    if (open_one(&files.vcd, board_path, board.vcd, "vcd", O_WRONLY | O_CREAT, error, error_size) &&
        open_one(&files.uart, board_path, board.uart, "uart", O_WRONLY | O_CREAT | O_APPEND, error,
                 error_size) &&
        // Kept non-blocking: a FIFO gives what it holds, and the run never waits for more.
        open_one(&files.uart_in, board_path, board.uart_in, "uart-in", O_RDONLY | O_NONBLOCK, error,
                 error_size))
        return 1;
    run_files_discard();
    return 0;
}

int run_files_vcd(std::string* path) {
    if (files.vcd.fd < 0)
        return -1;
    // A FIFO or a device cannot be emptied, and needs not be.
    if (ftruncate(files.vcd.fd, 0) == 0)
        lseek(files.vcd.fd, 0, SEEK_SET);
    *path = files.vcd.path;
    return files.vcd.fd;
}

int run_files_uart_in() {
    if (files.in_pos == files.in_len) {
        if (files.uart_in.fd < 0 || files.in_ended)
            return -1;
        ssize_t n;
        do
            n = read(files.uart_in.fd, files.in, sizeof files.in);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // The end, or a FIFO with nothing more in it now.
            if (n < 0 && errno != EAGAIN)
                files.uart_in.failure = errno;
            files.in_ended = true;
            return -1;
        }
        files.in_pos = 0;
        files.in_len = static_cast<size_t>(n);
    }
    return files.in[files.in_pos++];
}

static void write_out() {
    size_t done = 0;
    while (files.uart.failure == 0 && done < files.out_used) {
        ssize_t n = write(files.uart.fd, files.out + done, files.out_used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            files.uart.failure = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    files.out_used = 0;
}

void run_files_uart_out(uint8_t byte) {
    if (files.uart.fd < 0)
        return;
    if (files.out_used == sizeof files.out)
        write_out();
    files.out[files.out_used++] = byte;
}

int run_files_close(char* error, size_t error_size) {
    if (files.uart.fd >= 0)
        write_out();
    const struct {
        run_file* file;
        const char* what;
    } checks[] = {
        {&files.vcd, "cannot write vcd "},
        {&files.uart, "cannot write uart "},
        {&files.uart_in, "cannot read uart-in "},
    };
    int ok = 1;
    for (const auto& c : checks) {
        if (c.file->fd >= 0 && close(c.file->fd) != 0 && c.file->failure == 0 &&
            c.file != &files.uart_in)
            c.file->failure = errno;
        c.file->fd = -1;
        if (ok && c.file->failure != 0) {
            path_message(error, error_size, c.what, c.file->path,
                         std::string(": ") + strerror(c.file->failure));
            ok = 0;
        }
    }
    run_files_discard();
    return ok;
}
