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

static bool open_one(const sim_board& board, run_file* file, const beside_file& named,
                     const char* kind, int flags, std::string* err) {
    if (named.name.empty())
        return true;
    file->fd = beside_open(board, named, kind, flags, err);
    file->path = beside_path(board.path, named.name);
    file->failure = 0;
    return file->fd >= 0;
}

static void close_one(run_file* file) {
    if (file->fd >= 0)
        close(file->fd);
    file->fd = -1;
}

void run_files_discard(run_file_set& files) {
    close_one(&files.vcd);
    close_one(&files.uart);
    close_one(&files.uart_in);
    files.out_used = 0;
    files.in_pos = files.in_len = 0;
    files.in_ended = false;
}

bool run_files_open(sim_board& board, std::string* err) {
    run_file_set& files = board.run_files;
    run_files_discard(files);
    if (board.run_ms == 0)
        return true;
    // The waveform is not truncated here: a run that does not release RESET
    // leaves the last run's waveform as it was.
    if (open_one(board, &files.vcd, board.vcd, "vcd", O_WRONLY | O_CREAT, err) &&
        open_one(board, &files.uart, board.uart, "uart", O_WRONLY | O_CREAT | O_APPEND, err) &&
        // Kept non-blocking: a FIFO gives what it holds, and the run never waits for more.
        open_one(board, &files.uart_in, board.uart_in, "uart-in", O_RDONLY | O_NONBLOCK, err))
        return true;
    run_files_discard(files);
    return false;
}

int run_files_vcd(run_file_set& files, std::string* path) {
    if (files.vcd.fd < 0)
        return -1;
    // A FIFO or a device cannot be emptied, and needs not be.
    if (ftruncate(files.vcd.fd, 0) == 0)
        lseek(files.vcd.fd, 0, SEEK_SET);
    *path = files.vcd.path;
    return files.vcd.fd;
}

int run_files_uart_in(run_file_set& files) {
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

static void write_out(run_file_set& files) {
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

void run_files_uart_out(run_file_set& files, uint8_t byte) {
    if (files.uart.fd < 0)
        return;
    if (files.out_used == sizeof files.out)
        write_out(files);
    files.out[files.out_used++] = byte;
}

bool run_files_close(run_file_set& files, std::string* err) {
    if (files.uart.fd >= 0)
        write_out(files);
    const struct {
        run_file* file;
        const char* what;
    } checks[] = {
        {&files.vcd, "cannot write vcd "},
        {&files.uart, "cannot write uart "},
        {&files.uart_in, "cannot read uart-in "},
    };
    bool ok = true;
    for (const auto& c : checks) {
        if (c.file->fd >= 0 && close(c.file->fd) != 0 && c.file->failure == 0 &&
            c.file != &files.uart_in)
            c.file->failure = errno;
        c.file->fd = -1;
        if (ok && c.file->failure != 0) {
            *err = path_message(c.what, c.file->path, std::string(": ") + strerror(c.file->failure),
                                SIM_END_MESSAGE_SIZE);
            ok = false;
        }
    }
    run_files_discard(files);
    return ok;
}
