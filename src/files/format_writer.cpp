// SPDX-License-Identifier: GPL-3.0-or-later
// Saving an image in any of the formats the program writes, and a byte
// string saved whole as a file or written to an open stream: the formats'
// writers fill memory, and the file is then replaced at once, so that a
// failed save leaves the old one.
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

bool stopping(stop_flag stop) { return stop && *stop != 0; }

} // namespace

file_status write_bytes_file(const message_channel& c, stop_flag stop, const char* path,
                             const char* bytes, size_t size) {
    file_save save;
    save.stop = stop;
    if (stopping(stop))
        return file_status::stopped;
    const char* what = "open";
    if (save_begin(&save, path)) {
        what = "write";
        if (save_end(&save, save_write(&save, bytes, size)))
            return file_status::done;
    }
    int err = errno;
    if (stopping(stop))
        return file_status::stopped;
    say_err(c, "Cannot %s output file %s!\n", what, path);
    say_err(c, "%s: %s\n", path, file_error_text(err));
    return file_status::failed;
}

file_status write_bytes_stream(const message_channel& c, stop_flag stop, int fd, const char* name,
                               const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) {
            if (stopping(stop))
                return file_status::stopped;
            continue;
        }
        if (put <= 0) {
            int err = put < 0 ? errno : EIO;
            // A reader gone away ends the run as SIGPIPE does.
            if (stopping(stop))
                return file_status::stopped;
            report_file_error(c, "write output", name, err);
            return file_status::failed;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return file_status::done;
}

bool render_image(const memory_geometry& g, image_format format, const mem_buffer* image,
                  std::string* out) {
    const format_row* row = format_row_of(format);
    if (!row || !row->write)
        return false;
    char* bytes = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&bytes, &size);
    if (!f)
        return false;
    bool made = row->write(g, f, image);
    made = fclose(f) == 0 && made;
    std::unique_ptr<char, decltype(&free)> owned(bytes, free);
    if (made)
        out->assign(bytes, size);
    return made;
}
