// SPDX-License-Identifier: GPL-3.0-or-later
// The board file: read under an exclusive lock that is held for the whole run,
// and written back whole (a temporary file beside it, renamed over it,
// keeping its owner and mode where the process may; through a link, the file
// the link points to), the lock moving on to the new file. It is written back
// only while its path still names the file that was locked and read;
// otherwise the board goes to a new file beside it. The text is read
// through fixed buffers, so any content costs bounded memory; every fault in
// it is reported with its line. The same text can also come from memory, for
// a process that drives a board another one keeps.
#include "board.h"
#include "files.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

constexpr int MAX_TOKENS = 6; // the longest setting has 4; the rest only shows the excess
constexpr int LOCK_ATTEMPTS = 100;
constexpr size_t CHUNK_SIZE = 1 << 16;

std::string path_message(const std::string& head, const std::string& path, const std::string& tail,
                         size_t size) {
    std::string shown_path = path;
    size_t room = size > head.size() + tail.size() + 1 ? size - head.size() - tail.size() - 1 : 0;
    if (path.size() > room) {
        // The middle of the path goes: the reason after it stays whole.
        size_t keep = room > 3 ? room - 3 : 0;
        shown_path = path.substr(0, keep - keep / 2) + "..." + path.substr(path.size() - keep / 2);
    }
    std::string message = head + shown_path + tail;
    if (message.size() >= size)
        message.resize(size > 0 ? size - 1 : 0);
    return message;
}

bool board_fault(board_load& load, uint64_t line, const char* format, ...) {
    char what[256];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    char where[32] = "";
    if (line != 0)
        snprintf(where, sizeof where, " line %" PRIu64, line);
    *load.err = path_message("", load.path, std::string(where) + ": " + what);
    return false;
}

bool board_fault_no_core(board_load& load, uint64_t line, const char* part_name) {
    *load.err = path_message("", load.path,
                             ": line " + std::to_string(line) + ": the chip " + part_name +
                                 " cannot run here (no simulator core)");
    return false;
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

static bool parse_line(board_load& load, const char* text, size_t length, uint64_t line) {
    const char* comment = static_cast<const char*>(memchr(text, '#', length));
    if (comment)
        length = static_cast<size_t>(comment - text);
    board_token t[MAX_TOKENS];
    int n = 0;
    size_t i = 0;
    while (n < MAX_TOKENS) {
        while (i < length && is_space(text[i]))
            ++i;
        if (i == length)
            break;
        size_t start = i;
        while (i < length && !is_space(text[i]))
            ++i;
        t[n++] = {text + start, i - start};
    }
    return n == 0 || settings_apply(load, line, t, n);
}

// Lines are gathered across chunks of any size and applied as they end.
static bool lines_feed(board_load& load, const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            if (!parse_line(load, load.line_text, load.line_length, load.line_number))
                return false;
            load.line_length = 0;
            ++load.line_number;
        } else if (load.line_length == SIM_LONGEST_LINE) {
            return board_fault(load, load.line_number, "line too long");
        } else {
            load.line_text[load.line_length++] = data[i];
        }
    }
    return true;
}

static bool lines_end(board_load& load, const sim_part* fresh_part) {
    if (load.line_length != 0 &&
        !parse_line(load, load.line_text, load.line_length, load.line_number))
        return false;
    return settings_end(load, fresh_part);
}

static bool parse_file(board_load& load, int fd, const sim_part* fresh_part) {
    std::vector<char> chunk(CHUNK_SIZE);
    for (;;) {
        ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return board_fault(load, 0, "cannot read: %s", strerror(errno));
        if (got == 0)
            break;
        if (!lines_feed(load, chunk.data(), static_cast<size_t>(got)))
            return false;
    }
    return lines_end(load, fresh_part);
}

static bool in_use(const char* path, std::string* err) {
    *err = path_message("board ", path, " is in use by another run");
    return false;
}

// Opens path and locks it; the lock fd stays open until the run ends.
static bool take_lock(sim_board& board, board_load& load, const char* path) {
    struct stat before;
    board.file.made_by_open = lstat(path, &before) != 0 && errno == ENOENT;
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        // O_NONBLOCK: a FIFO put in the board's place must not stall the open.
        int fd = open_trusted(AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0)
            return board_fault(load, 0, "cannot open it for reading and writing: %s",
                               file_error_text(errno));
        struct stat held;
        if (fstat(fd, &held) != 0) {
            int e = errno;
            close(fd);
            return board_fault(load, 0, "cannot look at it: %s", strerror(e));
        }
        if (!S_ISREG(held.st_mode)) {
            close(fd);
            return board_fault(load, 0, "not a regular file");
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(fd);
            if (e == EINTR)
                continue;
            if (e != EWOULDBLOCK)
                return board_fault(load, 0, "cannot lock it: %s", strerror(e));
            return in_use(path, load.err);
        }
        // A finishing run may have renamed its save over the path between our
        // open and our lock; then the lock is on a file nobody will read again.
        struct stat named;
        if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            board.file.fd = fd;
            return true;
        }
        close(fd);
    }
    return in_use(path, load.err);
}

// A board that cannot be saved at the end (a read-only folder) must stop the
// run before anything is sent to a port, not after a whole burn: the
// temporary file of the save is created now, and removed again so that a
// killed run leaves nothing behind.
static bool check_savable(board_load& load) {
    file_save save;
    if (!save_begin(&save, load.path.c_str()))
        return board_fault(load, 0, "cannot create the temporary file for its save: %s",
                           file_error_text(errno));
    save_end(&save, 0);
    return true;
}

bool board_file_load(sim_board& board, const char* path, const sim_part* fresh_part,
                     std::string* err) {
    board_file_release(board);
    board.path = path;
    auto load = std::make_unique<board_load>(board, board.path, err);
    settings_begin(*load);
    if (!take_lock(board, *load, path))
        return false;
    if (!parse_file(*load, board.file.fd, fresh_part) || !check_savable(*load)) {
        board_file_release(board);
        return false;
    }
    // Saves of this board killed before their rename left their temporary
    // files; holding the board, this run is the one to clear them.
    remove_stale_saves(path);
    return true;
}

bool board_text_load(sim_board_state& board, const std::string& path, const char* text, size_t size,
                     std::string* err) {
    auto load = std::make_unique<board_load>(board, path, err);
    settings_begin(*load);
    return lines_feed(*load, text, size) && lines_end(*load, nullptr);
}

bool board_file_is(const sim_board& board, const char* path) {
    struct stat named, held;
    return board.file.fd >= 0 && stat(path, &named) == 0 && fstat(board.file.fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The saved file is locked before it takes the board's name, so that a
// keeper that saves while it goes on holding the board lets no other run in
// between. The save holds a lock on its temporary file from the start; a
// copy of its descriptor keeps that lock once the save has closed its own.
static int lock_before_rename(const file_save* save, int* fd) {
    if (save->temp[0] == '\0')
        return 1; // written in place: the file already locked
    *fd = fcntl(save->fd, F_DUPFD_CLOEXEC, 0);
    return *fd >= 0;
}

// A board file removed during the run is simply written anew: nothing else
// took its name.
static bool names_nothing(const char* path) {
    struct stat st;
    return lstat(path, &st) != 0 && errno == ENOENT;
}

// A save of a board: the save's check before its rename is given the save
// alone, and finds its board beside it.
struct board_save {
    file_save save;
    sim_board* board;
};
static_assert(std::is_standard_layout_v<board_save>, "a board_save starts with its file_save");

// The save's check, just before its rename, that the board's path still
// names the file the run locked and read.
static int still_the_board(const file_save* save) {
    sim_board& board = *reinterpret_cast<const board_save*>(save)->board;
    struct stat held, in_folder;
    int found =
        fstatat(save->dir_fd, name_in_folder(save->target), &in_folder, AT_SYMLINK_NOFOLLOW);
    if (found != 0 && errno == ENOENT && names_nothing(board.path.c_str()))
        return 1;
    if (found == 0 && board_file_is(board, board.path.c_str()) &&
        fstat(board.file.fd, &held) == 0 && in_folder.st_dev == held.st_dev &&
        in_folder.st_ino == held.st_ino)
        return 1;
    board.file.replaced = true;
    errno = ESTALE;
    return 0;
}

// The path now names another file (or a link the rule does not follow), put
// there by someone else during the run: it is left alone, and the board's
// state goes to a new file beside it instead.
static bool save_aside(const sim_board& board, const std::string& text, std::string* err) {
    struct stat held;
    const struct stat* like = fstat(board.file.fd, &held) == 0 ? &held : nullptr;
    char name[SAVE_PATH_SIZE];
    if (!save_beside(board.path.c_str(), like, text.data(), text.size(), name, sizeof name)) {
        *err = path_message("board ", board.path,
                            std::string(" no longer names the file this run read, and its state "
                                        "cannot be saved beside it: ") +
                                file_error_text(errno));
        return false;
    }
    *err = path_message("board ", board.path,
                        std::string(" no longer names the file this run read; its state is "
                                    "saved in ") +
                            name);
    return false;
}

bool board_file_save(sim_board& board, std::string* err) {
    std::string text = board_file_text(board);
    const char* path = board.path.c_str();
    if (board.file.fd >= 0 && !board_file_is(board, path) && !names_nothing(path))
        return save_aside(board, text, err);
    board_save held;
    file_save& save = held.save;
    held.board = &board;
    save.may_replace = still_the_board;
    board.file.replaced = false;
    int relocked = -1;
    int saved =
        save_begin(&save, path) && save_end(&save, save_write(&save, text.data(), text.size()) &&
                                                       lock_before_rename(&save, &relocked));
    if (saved && relocked >= 0) {
        board_file_release(board);
        board.file.fd = relocked;
    } else if (relocked >= 0) {
        int e = errno;
        close(relocked);
        errno = e;
    }
    if (saved)
        return true;
    if (board.file.fd >= 0 && (board.file.replaced || errno == LINK_REFUSED))
        return save_aside(board, text, err);
    *err =
        path_message("cannot save board ", board.path, std::string(": ") + file_error_text(errno));
    return false;
}

bool board_file_made_by_open(const sim_board& board) { return board.file.made_by_open; }

// Removed while still locked, so that no other run takes it meanwhile; a
// file that has become another one by now is left alone.
void board_file_remove(sim_board& board) {
    if (board.file.fd >= 0 && board.file.made_by_open && board_file_is(board, board.path.c_str()))
        unlink(board.path.c_str());
    board_file_release(board);
}

void board_file_release(sim_board& board) {
    if (board.file.fd >= 0)
        close(board.file.fd);
    board.file.fd = -1;
}
