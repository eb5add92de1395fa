// SPDX-License-Identifier: GPL-3.0-or-later
// Which symbolic links a run as root follows. A user who can write a folder
// that a privileged run reads or writes files in could otherwise put a link
// there, to a file of root's, and have the run read it as a board or write a
// board, a trace or an image over it. So, as root, a link is followed only
// when root owns it or its owner also owns what it leads to: the rule the
// kernel applies in shared folders such as /tmp, here in every folder. A run
// of an ordinary user follows links as it always has.
#include "files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MOST_LINKS = 40; // as the kernel's limit on a path's links

bool privileged() { return geteuid() == 0; }

// The folder above a path free of links, by its text.
std::string parent_of(const std::string& done) {
    if (done.empty() || done == ".." || done.ends_with("/.."))
        return done.empty() ? ".." : done + "/..";
    size_t slash = done.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : done.substr(0, slash);
}

std::string joined(const std::string& done, const std::string& name) {
    if (done.empty())
        return name;
    return done.back() == '/' ? done + name : done + "/" + name;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// Walks the path as the kernel would, one name at a time, and looks at each
// link on the way: its owner against the owner of the file or folder the
// whole rest of its chain leads to. A name that is not there ends the walk:
// the open that follows says so itself.
int links_trusted(int dir_fd, const char* path) {
    if (!privileged())
        return 1;
    std::string done;        // walked so far, without links: "" is dir_fd itself
    std::string rest = path; // still to walk
    if (rest.starts_with('/'))
        done.assign(1, '/');
    int links = 0;
    while (!rest.empty()) {
        size_t end = rest.find('/');
        std::string name = rest.substr(0, end);
        rest.erase(0, end == std::string::npos ? rest.size() : end + 1);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            done = parent_of(done);
            continue;
        }
        std::string next = joined(done, name);
        struct stat link;
        if (fstatat(dir_fd, next.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
            return 1;
        if (!S_ISLNK(link.st_mode)) {
            done = next;
            continue;
        }
        if (++links > MOST_LINKS) {
            errno = ELOOP;
            return 0;
        }
        struct stat target;
        bool leads_somewhere = fstatat(dir_fd, next.c_str(), &target, 0) == 0;
        if (link.st_uid != 0 && !(leads_somewhere && target.st_uid == link.st_uid)) {
            errno = LINK_REFUSED;
            return 0;
        }
        char text[4096];
        ssize_t length = readlinkat(dir_fd, next.c_str(), text, sizeof text);
        if (length < 0 || static_cast<size_t>(length) == sizeof text) {
            errno = length < 0 ? errno : ENAMETOOLONG;
            return 0;
        }
        // The link's text stands in for its name; a relative one is taken
        // from the link's own folder, which is where done is.
        if (text[0] == '/')
            done.assign(1, '/');
        rest = std::string(text, static_cast<size_t>(length)) + (rest.empty() ? "" : "/") + rest;
    }
    return 1;
}

// As root the file is opened without creating or truncating it first, and
// then checked: the links on the way (again) and that the path still names
// the file that was opened. A link swapped in between the two looks is so
// caught before a byte is written. A new file is made only where nothing
// was (O_EXCL follows no link), or through a link to nothing that root owns.
int open_trusted(int dir_fd, const char* path, int flags, unsigned mode) {
    if (!privileged())
        return openat(dir_fd, path, flags, mode);
    if (!links_trusted(dir_fd, path))
        return -1;
    int fd = openat(dir_fd, path, flags & ~(O_CREAT | O_TRUNC), mode);
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
        fd = openat(dir_fd, path, (flags & ~O_TRUNC) | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        if (!links_trusted(dir_fd, path))
            return -1;
        fd = openat(dir_fd, path, flags & ~O_TRUNC, mode);
    }
    if (fd < 0)
        return -1;
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || !links_trusted(dir_fd, path) ||
        fstatat(dir_fd, path, &named, 0) != 0 || !same_file(opened, named)) {
        int err = errno == LINK_REFUSED ? LINK_REFUSED : ESTALE;
        close(fd);
        errno = err;
        return -1;
    }
    if ((flags & O_TRUNC) && S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

const char* file_error_text(int err) {
    if (err == LINK_REFUSED)
        return "not followed: a link whose owner does not own its target";
    return strerror(err);
}
