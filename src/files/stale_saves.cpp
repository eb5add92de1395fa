// SPDX-License-Identifier: GPL-3.0-or-later
// The temporary files of saves that were killed before their rename: a save
// names its temporary file after the file it stands for and holds a lock on
// it, which the kernel drops with the process, so such a file is one named
// as the target's that nobody holds. A board file opened again clears them,
// rather than gather one beside it for every run killed while it saved.
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// name is ".TARGET" and SAVE_TEMP_TAIL, its X's letters or digits: what
// temp_name gives for target, and for no other name.
bool temp_of(const char* name, const char* target) {
    size_t length = strlen(target);
    size_t tail = strlen(SAVE_TEMP_TAIL);
    size_t fixed = strcspn(SAVE_TEMP_TAIL, "X"); // ".parisp-"
    if (strlen(name) != 1 + length + tail || name[0] != '.' ||
        strncmp(name + 1, target, length) != 0 ||
        strncmp(name + 1 + length, SAVE_TEMP_TAIL, fixed) != 0)
        return false;
    for (const char* c = name + 1 + length + fixed; *c; c++)
        if (!letter_or_digit(*c))
            return false;
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the file for its lock alone: reading, or writing (without
// truncating) where its mode allows only that.
int open_for_lock(int dir_fd, const char* name) {
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = openat(dir_fd, name, O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = openat(dir_fd, name, O_WRONLY | flags);
    return fd;
}

// Removes name, a regular file of owner or of this process's user, when no
// save holds it. The lock is held while it goes, and the name is looked at
// again under it, so that the file removed is the one found unheld.
bool remove_if_stale(int dir_fd, const char* name, uid_t owner) {
    struct stat found;
    if (fstatat(dir_fd, name, &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode) ||
        (found.st_uid != owner && found.st_uid != geteuid()))
        return false;
    int fd = open_for_lock(dir_fd, name);
    if (fd < 0)
        return false;
    struct stat held, named;
    bool removed = fstat(fd, &held) == 0 && same_file(held, found) &&
                   flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                   fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                   same_file(named, held) && unlinkat(dir_fd, name, 0) == 0;
    close(fd);
    return removed;
}

} // namespace

int remove_stale_saves(const char* path) {
    char resolved[PATH_MAX];
    struct stat target;
    if (!links_trusted(AT_FDCWD, path) || !realpath(path, resolved) || stat(resolved, &target) != 0)
        return 0;
    const char* name = name_in_folder(resolved);
    std::string folder(resolved, static_cast<size_t>(name - resolved));
    int dir_fd = open_trusted(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd < 0)
        return 0;
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
        close(dir_fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(dir))
        if (temp_of(entry->d_name, name) &&
            remove_if_stale(dirfd(dir), entry->d_name, target.st_uid))
            removed++;
    closedir(dir);
    return removed;
}
