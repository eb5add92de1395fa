// SPDX-License-Identifier: GPL-3.0-or-later
// Saving an image in any of the formats the program writes, and a byte
// string saved whole as a file: the formats' writers fill memory, and the
// file is then replaced at once, so that a failed save leaves the old one.
#include "parisp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int write_bytes_file(const isp_session& s, const char* path, const char* bytes, size_t size) {
    // The board is written back when the run ends: a save onto it would
    // say "written" and then be replaced.
    if (s.io->holds_file && s.io->holds_file(path)) {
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

int write_image_file(const isp_session& s, int kind, const char* path, int format,
                     const mem_buffer* image) {
    if (format == FORMAT_TEXT)
        return write_data_file(s, kind, path, image);
    int (*writer)(const isp_session&, FILE*, int, const mem_buffer*) =
        format == FORMAT_HEX ? write_hex_image : write_binary_image;
    char* bytes = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&bytes, &size);
    if (!f) {
        report_file_error(s, "write output", path, errno);
        return 0;
    }
    int made = writer(s, f, kind, image);
    made = fclose(f) == 0 && made;
    std::unique_ptr<char, decltype(&free)> owned(bytes, free);
    if (!made) {
        report_file_error(s, "write output", path, ENOMEM);
        return 0;
    }
    if (!write_bytes_file(s, path, bytes, size))
        return 0;
    say_out(s, "%sfile %s written (%ld-%ld)\n", memory_of(s, kind)->file_name, path,
            range_shown(image->lo), range_shown(image->hi));
    return 1;
}
