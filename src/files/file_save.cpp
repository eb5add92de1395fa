// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a file whole: a regular file (or a new one) is written to a
// temporary file in the folder of the file it stands for and renamed over
// it, so that a full disk or an end half-way leaves the old file as it was.
// The program's image files and the simulated board are saved this way.
#include "parisp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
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

// The temporary file's name: a hidden one in the target's folder, short
// enough for any folder whose target name fits.
bool temp_name(char* temp, const char* target) {
    const char* slash = strrchr(target, '/');
    size_t folder = slash ? static_cast<size_t>(slash - target + 1) : 0;
    const char stem[] = ".parisp-XXXXXX";
    if (folder + sizeof stem > SAVE_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(temp, target, folder);
    memcpy(temp + folder, stem, sizeof stem);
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
    if (!s->give_up || !s->give_up())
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
        s->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (s->fd >= 0)
            return 1;
        if (errno != EINTR)
            return 0;
    }
    return 0;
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

} // namespace

int save_begin(file_save* s, const char* path) {
    s->fd = -1;
    s->temp[0] = '\0';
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
    s->fd = mkostemp(s->temp, O_CLOEXEC);
    if (s->fd < 0) {
        s->temp[0] = '\0';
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
    if (s->temp[0] != '\0' && keep && fsync(s->fd) != 0)
        err = errno;
    if (s->fd >= 0 && close(s->fd) != 0 && err == 0)
        err = errno;
    s->fd = -1;
    if (s->temp[0] != '\0') {
        if (keep && err == 0 && rename(s->temp, s->target) != 0)
            err = errno;
        if (!keep || err != 0)
            unlink(s->temp);
        s->temp[0] = '\0';
    }
    errno = keep ? err : before;
    return keep && err == 0;
}
