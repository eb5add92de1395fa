// SPDX-License-Identifier: GPL-3.0-or-later
// Saving an image in any of the formats the program writes, and a byte
// string saved whole as a file or written to an open stream: the formats'
// writers fill memory, and the file is then replaced at once, so that a
// failed save leaves the old one.
#include "parisp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

int write_bytes_file(const isp_session& s, const char* path, const char* bytes, size_t size) {
    // The board is written back when the run ends: a save onto it would
    // say "written" and then be replaced.
    if (port_holds_file(s.io, path)) {
        say_err(s, "Cannot write output file %s!\n", path);
        say_err(s, "%s: it is the board file of this run\n", path);
        return 0;
    }
    file_save save;
    save.give_up = [] { return pending_signal != 0 ? 1 : 0; };
    check_signals();
    const char* what = "open";
    if (save_begin(&save, path)) {
        what = "write";
        if (save_end(&save, save_write(&save, bytes, size)))
            return 1;
    }
    int err = errno;
    check_signals();
    say_err(s, "Cannot %s output file %s!\n", what, path);
    say_err(s, "%s: %s\n", path, file_error_text(err));
    return 0;
}

int write_bytes_stream(const isp_session& s, int fd, const char* name, const char* bytes,
                       size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (put <= 0) {
            int err = put < 0 ? errno : EIO;
            check_signals(); // a reader gone away ends the run as SIGPIPE does
            report_file_error(s, "write output", name, err);
            return 0;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return 1;
}

int render_image(const isp_session& s, int kind, int format, const mem_buffer* image,
                 std::string* out) {
    if (is_value_list(format)) {
        // The bytes of the entries given, in address order: a flash word
        // as its low byte, then its high byte.
        std::vector<uint8_t> bytes;
        for (uint32_t a = 0; a < IMAGE_SIZE; a++) {
            if (!image->given[a])
                continue;
            bytes.push_back(static_cast<uint8_t>(image->cells[a]));
            if (kind == FLASH_MEM)
                bytes.push_back(static_cast<uint8_t>(image->cells[a] >> 8));
        }
        *out = format_value_list(bytes.data(), bytes.size(), format);
        return 1;
    }
    int (*writer)(const isp_session&, FILE*, int, const mem_buffer*) =
        format == FORMAT_HEX      ? write_hex_image
        : format == FORMAT_BINARY ? write_binary_image
                                  : write_image_records;
    char* bytes = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&bytes, &size);
    if (!f)
        return 0;
    int made = writer(s, f, kind, image);
    made = fclose(f) == 0 && made;
    std::unique_ptr<char, decltype(&free)> owned(bytes, free);
    if (made)
        out->assign(bytes, size);
    return made;
}

int write_image_file(const isp_session& s, int kind, const char* path, int format,
                     const mem_buffer* image) {
    if (format == FORMAT_TEXT)
        return write_data_file(s, kind, path, image);
    std::string bytes;
    if (!render_image(s, kind, format, image, &bytes)) {
        report_file_error(s, "write output", path, ENOMEM);
        return 0;
    }
    if (!write_bytes_file(s, path, bytes.data(), bytes.size()))
        return 0;
    say_out(s, "%sfile %s written (%ld-%ld)\n", memory_of(s, kind)->file_name, path,
            range_shown(image->lo), range_shown(image->hi));
    return 1;
}
