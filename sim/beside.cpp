// SPDX-License-Identifier: GPL-3.0-or-later
// The files a board file names (its trace, the chip's waveform and serial
// lines): each one lies in the board file's folder and is opened the same
// way, so that one rule decides what a board may write to or read from.
#include "board.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

std::string beside_path(const std::string& board_path, const std::string& file) {
    size_t slash = board_path.rfind('/');
    if (slash == std::string::npos)
        return file;
    return board_path.substr(0, slash + 1) + file;
}

static std::string board_folder(const std::string& board_path) {
    size_t slash = board_path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : board_path.substr(0, slash);
}

// Opened from the folder itself, so that the name is looked up where the
// board is, whatever a link on the way to the folder does meanwhile; the
// links on the way to both are followed as the link rule allows.
// O_NONBLOCK: a FIFO without a reader (or writer) must not stall the open; a
// writer then waits as usual, a reader takes what is there.
static int open_in_folder(const std::string& board_path, const std::string& name, int flags) {
    int dir_fd = open_trusted(AT_FDCWD, board_folder(board_path).c_str(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd < 0)
        return -1;
    int fd = open_trusted(dir_fd, name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    int err = errno;
    close(dir_fd);
    if (fd >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    errno = err;
    return fd;
}

int beside_open(const sim_board& board, const beside_file& file, const char* kind, int flags,
                std::string* err) {
    const std::string& board_path = board.path;
    std::string path = beside_path(board_path, file.name);
    std::string name = file.name.size() > 200 ? file.name.substr(0, 200) + "..." : file.name;
    std::string what;
    int fd = -1;
    if (board_file_is(board, path.c_str())) {
        what = std::string(kind) + " '" + name + "' is the board file itself";
    } else {
        fd = open_in_folder(board_path, file.name, flags);
        if (fd < 0)
            what = std::string("cannot open ") + kind + " " + name + ": " + file_error_text(errno);
    }
    if (fd < 0)
        *err = path_message("", board_path, " line " + std::to_string(file.line) + ": " + what);
    return fd;
}
