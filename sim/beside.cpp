// SPDX-License-Identifier: GPL-3.0-or-later
// The files a board file names (its trace, the chip's waveform and serial
// lines): each one lies in the board file's folder and is opened the same
// way, so that one rule decides what a board may write to or read from.
#include "board.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

// A board file may come from anyone: what it names is written to, so it must
// not reach out of the board's folder (another board, any file the user may
// write): a path relative to the folder, without "..".
bool beside_name_ok(const std::string& file) {
    if (file.empty() || file[0] == '/')
        return false;
    size_t start = 0;
    while (start <= file.size()) {
        size_t end = file.find('/', start);
        if (end == std::string::npos)
            end = file.size();
        if (file.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

std::string beside_path(const char* board_path, const std::string& file) {
    const char* slash = strrchr(board_path, '/');
    if (slash == nullptr)
        return file;
    return std::string(board_path, static_cast<size_t>(slash - board_path + 1)) + file;
}

int beside_open(const char* board_path, const beside_file& file, const char* kind, int flags,
                char* error, size_t error_size) {
    std::string path = beside_path(board_path, file.name);
    std::string name = file.name.size() > 200 ? file.name.substr(0, 200) + "..." : file.name;
    std::string what;
    int fd = -1;
    if (board_file_is(path.c_str())) {
        what = std::string(kind) + " '" + name + "' is the board file itself";
    } else {
        // O_NONBLOCK: a FIFO without a reader (or writer) must not stall the
        // open; a writer then waits as usual, a reader takes what is there.
        fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0)
            what = std::string("cannot open ") + kind + " " + name + ": " + strerror(errno);
        else if (!(flags & O_NONBLOCK))
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0)
        path_message(error, error_size, "", board_path,
                     " line " + std::to_string(file.line) + ": " + what);
    return fd;
}
