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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr size_t LONGEST_LINE = 4096;
constexpr int MAX_TOKENS = 6; // the longest setting has 4; the rest only shows the excess
constexpr int LOCK_ATTEMPTS = 100;

static int lock_fd = -1;
static std::string board_path;
static bool made_by_open; // the file did not exist before this run opened it
// Where load reports its error.
static char* error_text;
static size_t error_room;

void path_message(char* out, size_t size, const std::string& head, const std::string& path,
                  const std::string& tail) {
    std::string shown_path = path;
    size_t room = size > head.size() + tail.size() + 1 ? size - head.size() - tail.size() - 1 : 0;
    if (path.size() > room) {
        // The middle of the path goes: the reason after it stays whole.
        size_t keep = room > 3 ? room - 3 : 0;
        shown_path = path.substr(0, keep - keep / 2) + "..." + path.substr(path.size() - keep / 2);
    }
    snprintf(out, size, "%s%s%s", head.c_str(), shown_path.c_str(), tail.c_str());
}

int board_fault(uint64_t line, const char* format, ...) {
    char what[256];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    char where[32] = "";
    if (line != 0)
        snprintf(where, sizeof where, " line %" PRIu64, line);
    path_message(error_text, error_room, "", board_path, std::string(where) + ": " + what);
    return 0;
}

int board_fault_no_core(uint64_t line, const char* part_name) {
    path_message(error_text, error_room, "", board_path,
                 ": line " + std::to_string(line) + ": the chip " + part_name +
                     " cannot run here (no simulator core)");
    return 0;
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

static int parse_line(const char* text, size_t length, uint64_t line) {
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
    return n == 0 ? 1 : settings_apply(line, t, n);
}

// Lines are gathered across chunks of any size and applied as they end.
static char line_text[LONGEST_LINE];
static size_t line_length;
static uint64_t line_number;

static void lines_begin() {
    line_length = 0;
    line_number = 1;
}

static int lines_feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            if (!parse_line(line_text, line_length, line_number))
                return 0;
            line_length = 0;
            ++line_number;
        } else if (line_length == LONGEST_LINE) {
            return board_fault(line_number, "line too long");
        } else {
            line_text[line_length++] = data[i];
        }
    }
    return 1;
}

static int lines_end(const sim_part* fresh_part) {
    if (line_length != 0 && !parse_line(line_text, line_length, line_number))
        return 0;
    return settings_end(fresh_part);
}

static int parse_file(int fd, const sim_part* fresh_part) {
    static char chunk[1 << 16];
    lines_begin();
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return board_fault(0, "cannot read: %s", strerror(errno));
        if (got == 0)
            break;
        if (!lines_feed(chunk, static_cast<size_t>(got)))
            return 0;
    }
    return lines_end(fresh_part);
}

static int in_use(const char* path) {
    path_message(error_text, error_room, "board ", path, " is in use by another run");
    return 0;
}

// Opens path and locks it; the lock fd stays open until the run ends.
static int take_lock(const char* path) {
    struct stat before;
    made_by_open = lstat(path, &before) != 0 && errno == ENOENT;
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        // O_NONBLOCK: a FIFO put in the board's place must not stall the open.
        int fd = open_trusted(AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0)
            return board_fault(0, "cannot open it for reading and writing: %s",
                               file_error_text(errno));
        struct stat held;
        if (fstat(fd, &held) != 0) {
            int e = errno;
            close(fd);
            return board_fault(0, "cannot look at it: %s", strerror(e));
        }
        if (!S_ISREG(held.st_mode)) {
            close(fd);
            return board_fault(0, "not a regular file");
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(fd);
            if (e == EINTR)
                continue;
            if (e != EWOULDBLOCK)
                return board_fault(0, "cannot lock it: %s", strerror(e));
            return in_use(path);
        }
        // A finishing run may have renamed its save over the path between our
        // open and our lock; then the lock is on a file nobody will read again.
        struct stat named;
        if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            lock_fd = fd;
            return 1;
        }
        close(fd);
    }
    return in_use(path);
}

// A board that cannot be saved at the end (a read-only folder) must stop the
// run before anything is sent to a port, not after a whole burn: the
// temporary file of the save is created now, and removed again so that a
// killed run leaves nothing behind.
static int check_savable() {
    file_save save;
    if (!save_begin(&save, board_path.c_str()))
        return board_fault(0, "cannot create the temporary file for its save: %s",
                           file_error_text(errno));
    save_end(&save, 0);
    return 1;
}

int board_file_load(const char* path, char* error, size_t error_size, const sim_part* fresh_part) {
    board_file_release();
    settings_begin();
    board_path = path;
    error_text = error;
    error_room = error_size;
    if (!take_lock(path))
        return 0;
    if (!parse_file(lock_fd, fresh_part) || !check_savable()) {
        board_file_release();
        return 0;
    }
    // Saves of this board killed before their rename left their temporary
    // files; holding the board, this run is the one to clear them.
    remove_stale_saves(path);
    return 1;
}

int board_text_load(const char* path, const char* text, size_t size, char* error,
                    size_t error_size) {
    settings_begin();
    board_path = path;
    error_text = error;
    error_room = error_size;
    lines_begin();
    return lines_feed(text, size) && lines_end(nullptr);
}

int board_file_is(const char* path) {
    struct stat named, held;
    return lock_fd >= 0 && stat(path, &named) == 0 && fstat(lock_fd, &held) == 0 &&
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

// Set when the save found, just before its rename, that the board's path no
// longer names the file the run locked and read.
static bool board_replaced;

// A board file removed during the run is simply written anew: nothing else
// took its name.
static bool names_nothing(const char* path) {
    struct stat st;
    return lstat(path, &st) != 0 && errno == ENOENT;
}

static int still_the_board(const file_save* save) {
    struct stat held, in_folder;
    int found =
        fstatat(save->dir_fd, name_in_folder(save->target), &in_folder, AT_SYMLINK_NOFOLLOW);
    if (found != 0 && errno == ENOENT && names_nothing(board_path.c_str()))
        return 1;
    if (found == 0 && board_file_is(board_path.c_str()) && fstat(lock_fd, &held) == 0 &&
        in_folder.st_dev == held.st_dev && in_folder.st_ino == held.st_ino)
        return 1;
    board_replaced = true;
    errno = ESTALE;
    return 0;
}

// The path now names another file (or a link the rule does not follow), put
// there by someone else during the run: it is left alone, and the board's
// state goes to a new file beside it instead.
static int save_aside(const std::string& text, char* error, size_t error_size) {
    struct stat held;
    const struct stat* like = fstat(lock_fd, &held) == 0 ? &held : nullptr;
    char name[SAVE_PATH_SIZE];
    if (!save_beside(board_path.c_str(), like, text.data(), text.size(), name, sizeof name)) {
        path_message(error, error_size, "board ", board_path,
                     std::string(" no longer names the file this run read, and its state "
                                 "cannot be saved beside it: ") +
                         file_error_text(errno));
        return 0;
    }
    path_message(error, error_size, "board ", board_path,
                 std::string(" no longer names the file this run read; its state is saved in ") +
                     name);
    return 0;
}

int board_file_save(char* error, size_t error_size) {
    std::string text = board_file_text();
    if (lock_fd >= 0 && !board_file_is(board_path.c_str()) && !names_nothing(board_path.c_str()))
        return save_aside(text, error, error_size);
    file_save save;
    save.may_replace = still_the_board;
    board_replaced = false;
    int relocked = -1;
    int saved = save_begin(&save, board_path.c_str()) &&
                save_end(&save, save_write(&save, text.data(), text.size()) &&
                                    lock_before_rename(&save, &relocked));
    if (saved && relocked >= 0) {
        board_file_release();
        lock_fd = relocked;
    } else if (relocked >= 0) {
        int e = errno;
        close(relocked);
        errno = e;
    }
    if (saved)
        return 1;
    if (lock_fd >= 0 && (board_replaced || errno == LINK_REFUSED))
        return save_aside(text, error, error_size);
    path_message(error, error_size, "cannot save board ", board_path,
                 std::string(": ") + file_error_text(errno));
    return 0;
}

int board_file_made_by_open() { return made_by_open; }

// Removed while still locked, so that no other run takes it meanwhile; a
// file that has become another one by now is left alone.
void board_file_remove() {
    if (lock_fd >= 0 && made_by_open && board_file_is(board_path.c_str()))
        unlink(board_path.c_str());
    board_file_release();
}

void board_file_release() {
    if (lock_fd >= 0)
        close(lock_fd);
    lock_fd = -1;
}
