// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a file whole: a regular file (or a new one) is written to a
// temporary file in the folder of the file it stands for and renamed over
// it, so that a full disk or an end half-way leaves the old file as it was.
// The program's image files and the simulated board are saved this way. As
// root, the links on the way are followed only under the link rule. The
// temporary file is named after its target and locked until its rename, so
// that one a killed save left behind can be told (stale_saves.cpp).
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies text into a buffer of SAVE_PATH_SIZE; false when it does not fit.
bool copy_path(char* to, const char* text) {
    size_t length = strlen(text);
    if (length >= SAVE_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(to, text, length + 1);
    return true;
}

// The temporary file's name: a hidden one in the target's folder that
// names the target, ".NAME.parisp-XXXXXX", so that one a killed save left
// behind is known as the target's (remove_stale_saves); ".parisp-XXXXXX"
// where the target's name leaves no room for that in a name.
bool temp_name(char* temp, const char* target) {
    const char* name = name_in_folder(target);
    size_t folder = static_cast<size_t>(name - target);
    size_t length = strlen(name);
    if (1 + length + strlen(SAVE_TEMP_TAIL) > NAME_MAX)
        length = 0;
    size_t size = length == 0 ? sizeof SAVE_TEMP_TAIL : 1 + length + sizeof SAVE_TEMP_TAIL;
    if (folder + size > SAVE_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    snprintf(temp, SAVE_PATH_SIZE, "%.*s%s%.*s%s", static_cast<int>(folder), target,
             length == 0 ? "" : ".", static_cast<int>(length), name, SAVE_TEMP_TAIL);
    return true;
}

bool is_link(const char* path) {
    struct stat link;
    return lstat(path, &link) == 0;
}

// Only a regular file with a name of its own can be replaced by a rename.
// /dev/stdout and the like lead through the process's own descriptors to
// whatever it writes to (a pipe, a terminal, a file the shell opened), so
// they are written in place even when that is a file.
bool renamable(const char* path, const struct stat* st) {
    for (const char* descriptors : {"/dev/std", "/dev/fd/", "/proc/"})
        if (strncmp(path, descriptors, strlen(descriptors)) == 0)
            return false;
    return S_ISREG(st->st_mode) && st->st_nlink > 0;
}

// Whether to give up a wait: asked before each one too, since a signal can
// also cut a write short without an error (some bytes written).
bool giving_up(const file_save* s) {
    if (!s->stop || *s->stop == 0)
        return false;
    errno = EINTR;
    return true;
}

// A device, a FIFO, a descriptor's link or a link to nothing: written in
// place, as it always was.
int begin_in_place(file_save* s, const char* path) {
    s->temp[0] = '\0';
    if (!copy_path(s->target, path))
        return 0;
    while (!giving_up(s)) {
        s->fd = open_trusted(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (s->fd >= 0)
            return 1;
        if (errno != EINTR)
            return 0;
    }
    return 0;
}

// The folder of a path by its text ("." for a bare name), opened under the
// link rule.
int open_folder_of(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash)
        return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string folder(path, static_cast<size_t>(slash - path));
    return open_trusted(AT_FDCWD, folder.empty() ? "/" : folder.c_str(),
                        O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

// A new file in the folder: name ends in XXXXXX, which becomes six random
// letters and digits. O_EXCL: never an existing file, never through a link.
int create_unique(int dir_fd, char* name, int flags) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    char* x = name + strlen(name) - 6;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        for (int i = 0; i < 6; i++)
            x[i] = letters[random[i] % (sizeof letters - 1)];
        int fd = openat(dir_fd, name_in_folder(name), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary file, new in the folder and locked until its rename, so
// that a run that clears the target's stale temporary files
// (remove_stale_saves) leaves it alone. One such run may have taken a file
// between its creation and the lock: it is made again under another name.
int create_locked_temp(int dir_fd, char* temp) {
    for (int attempt = 0; attempt < 100; attempt++) {
        int fd = create_unique(dir_fd, temp, O_RDWR);
        if (fd < 0)
            return -1;
        // Where the file system has no such locks, no run can take the file either.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            close(fd);
            continue;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 &&
            fstatat(dir_fd, name_in_folder(temp), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(held, named))
            return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

// The path still names the file the save replaces, and that file is the one
// in the folder the save opened: a link changed between the look at the
// path and the open of the folder would otherwise move the save.
bool still_names_target(const file_save* s, const char* path) {
    struct stat named, in_folder;
    if (!links_trusted(AT_FDCWD, path))
        return false;
    if (stat(path, &named) != 0 ||
        fstatat(s->dir_fd, name_in_folder(s->target), &in_folder, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(named, in_folder)) {
        errno = ESTALE;
        return false;
    }
    return true;
}

// The old file's owner (where the process may set it) and mode; a new file
// gets the mode a plain create would give it.
void take_over(int fd, const struct stat* old) {
    if (old) {
        if (fchown(fd, old->st_uid, old->st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
            // Another user's file: it becomes ours, as any file we write does.
        }
        if (fchmod(fd, old->st_mode & 07777) != 0) {
            // A file system without modes keeps its own.
        }
        return;
    }
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        // As above.
    }
}

int real_fsync(int fd) { return fsync(fd); }
int real_renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return renameat(from_dir, from, to_dir, to);
}

} // namespace

const save_calls real_save_calls = {.fsync = real_fsync, .renameat = real_renameat};
const save_calls* save_os = &real_save_calls;

const char* name_in_folder(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int save_begin(file_save* s, const char* path) {
    s->fd = -1;
    s->dir_fd = -1;
    s->temp[0] = '\0';
    if (!links_trusted(AT_FDCWD, path))
        return 0;
    struct stat old;
    bool exists = stat(path, &old) == 0;
    if (!exists && errno != ENOENT)
        return 0;
    if (exists ? !renamable(path, &old) : is_link(path))
        return begin_in_place(s, path);
    if (exists) {
        // A file the user may not write stays as it is, as an open for
        // writing would leave it: a rename in a writable folder would pass
        // over its mode.
        if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
            return 0;
        // Through any links to the file itself, so that a link stays a link.
        char resolved[PATH_MAX];
        if (!realpath(path, resolved) || !copy_path(s->target, resolved))
            return 0;
    } else if (!copy_path(s->target, path)) {
        return 0;
    }
    if (!temp_name(s->temp, s->target))
        return 0;
    s->dir_fd = open_folder_of(s->target);
    if (s->dir_fd < 0 || (exists && !still_names_target(s, path)) ||
        (s->fd = create_locked_temp(s->dir_fd, s->temp)) < 0) {
        int err = errno;
        if (s->dir_fd >= 0)
            close(s->dir_fd);
        s->dir_fd = -1;
        s->temp[0] = '\0';
        errno = err;
        return 0;
    }
    take_over(s->fd, exists ? &old : nullptr);
    return 1;
}

int save_write(file_save* s, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (giving_up(s))
            return 0;
        ssize_t n = write(s->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0;
        if (n == 0) {
            errno = EIO;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    return 1;
}

int save_end(file_save* s, int keep) {
    int before = errno; // the failure that made the caller give the save up
    int err = 0;
    if (s->temp[0] != '\0' && keep && save_os->fsync(s->fd) != 0)
        err = errno;
    // A copy of the descriptor keeps the temporary file's lock past the close
    // (which reports the last write errors), up to its rename.
    int lock = s->temp[0] != '\0' && s->fd >= 0 ? fcntl(s->fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (s->fd >= 0 && close(s->fd) != 0 && err == 0)
        err = errno;
    s->fd = -1;
    if (s->temp[0] != '\0') {
        const char* temp = name_in_folder(s->temp);
        if (keep && err == 0 && s->may_replace && !s->may_replace(s))
            err = errno;
        if (keep && err == 0 &&
            save_os->renameat(s->dir_fd, temp, s->dir_fd, name_in_folder(s->target)) != 0)
            err = errno;
        if (!keep || err != 0)
            unlinkat(s->dir_fd, temp, 0);
        s->temp[0] = '\0';
    }
    if (lock >= 0)
        close(lock);
    if (s->dir_fd >= 0)
        close(s->dir_fd);
    s->dir_fd = -1;
    errno = keep ? err : before;
    return keep && err == 0;
}

int save_beside(const char* path, const struct stat* like, const char* data, size_t size,
                char* name, size_t name_size) {
    const char suffix[] = ".saved-XXXXXX";
    if (strlen(path) + sizeof suffix > name_size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    snprintf(name, name_size, "%s%s", path, suffix);
    file_save s;
    s.dir_fd = open_folder_of(name);
    if (s.dir_fd < 0)
        return 0;
    s.fd = create_unique(s.dir_fd, name, O_WRONLY);
    if (s.fd < 0) {
        int err = errno;
        close(s.dir_fd);
        errno = err;
        return 0;
    }
    take_over(s.fd, like);
    s.temp[0] = '\0';
    int ok = save_write(&s, data, size) && fsync(s.fd) == 0;
    int err = errno;
    if (close(s.fd) != 0 && ok) {
        ok = 0;
        err = errno;
    }
    if (!ok)
        unlinkat(s.dir_fd, name_in_folder(name), 0);
    close(s.dir_fd);
    errno = err;
    return ok;
}
