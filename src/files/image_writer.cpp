// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a memory image as a program memory or EEPROM image file: a range
// of it, one record per address, or the entries a load gave. A range is
// saved whole: a save that fails half-way (a full disk, an interrupt) leaves
// the old file as it was.
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool stopping(stop_flag stop) { return stop && *stop != 0; }

// The save could not be finished: said, unless the run is to end (the user
// asked for that, and the file is left as it was).
file_status report(const message_channel& c, stop_flag stop, const char* what, const char* path,
                   int err) {
    if (stopping(stop))
        return file_status::stopped;
    say_err(c, "Cannot %s output file %s!\n", what, path);
    say_err(c, "%s: %s\n", path, file_error_text(err));
    return file_status::failed;
}

} // namespace

file_status write_data_file(const memory_geometry& g, const message_channel& c, stop_flag stop,
                            const char* path, const mem_buffer* image) {
    file_save save;
    save.stop = stop;
    if (stopping(stop)) // a FIFO's open may wait long: none must be pending before it
        return file_status::stopped;
    if (!save_begin(&save, path))
        return report(c, stop, "open", path, errno);
    // Records go out in blocks; a stop between them gives the save up, the
    // temporary file removed.
    char block[8192];
    size_t used = 0;
    int ok = 1;
    for (uint32_t a = image->lo; a <= image->hi && a < IMAGE_SIZE && ok; a++) {
        if (stopping(stop)) {
            save_end(&save, 0);
            return file_status::stopped;
        }
        used += static_cast<size_t>(
            snprintf(block + used, sizeof block - used, g.record, a, image->cells[a]));
        if (used > sizeof block - 32) {
            ok = save_write(&save, block, used);
            used = 0;
        }
    }
    if (ok && used > 0)
        ok = save_write(&save, block, used);
    // A full disk must not be reported as a saved file.
    if (!save_end(&save, ok))
        return report(c, stop, "write", path, errno);
    say_out(c, "%sfile %s written (%ld-%ld)\n", g.file_name, path, range_shown(image->lo),
            range_shown(image->hi));
    return file_status::done;
}

// An EEPROM entry is written as the byte a burn would write, so that every
// record is one the reader takes.
bool write_text_records(const memory_geometry& g, FILE* f, const mem_buffer* image) {
    for (uint32_t a = 0; a < IMAGE_SIZE && a <= g.top; a++) {
        if (!image->given[a])
            continue;
        unsigned value = g.kind == EEPROM_MEM ? image->cells[a] & 0xFF : image->cells[a];
        if (fprintf(f, g.record, a, value) < 0)
            return false;
    }
    return true;
}
