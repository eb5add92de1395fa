// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a memory image as a program memory or EEPROM image file: a range
// of it, one record per address, or the entries a load gave. A range is
// saved whole: a save that fails half-way (a full disk, an interrupt) leaves
// the old file as it was.
#include "parisp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int signal_arrived() { return pending_signal != 0; }

// The save could not be finished: said, unless a signal ends the run (the
// user asked for that, and the file is left as it was).
int report(const isp_session& s, const char* what, const char* path, int err) {
    check_signals();
    say_err(s, "Cannot %s output file %s!\n", what, path);
    say_err(s, "%s: %s\n", path, file_error_text(err));
    return 0;
}

} // namespace

int write_data_file(const isp_session& s, int kind, const char* path, const mem_buffer* image) {
    const memory_desc* m = file_memory_of(s, kind);
    if (!m) {
        say_err(s, "Error! write_data_file: bad type (0x%x)!\n", kind);
        return 0;
    }
    // The board is written back when the run ends: a save onto it would
    // say "written" and then be replaced.
    if (port_holds_file(s.io, path)) {
        say_err(s, "Cannot write output file %s!\n", path);
        say_err(s, "%s: it is the board file of this run\n", path);
        return 0;
    }
    file_save save;
    save.give_up = signal_arrived;
    check_signals(); // a FIFO's open may wait long: none must be pending before it
    if (!save_begin(&save, path))
        return report(s, "open", path, errno);
    // Records go out in blocks; a signal between them ends the run with the
    // temporary file removed.
    char block[8192];
    size_t used = 0;
    int ok = 1;
    for (uint32_t a = image->lo; a <= image->hi && a < IMAGE_SIZE && ok; a++) {
        if (pending_signal != 0) {
            save_end(&save, 0);
            end_on_signal();
        }
        used += static_cast<size_t>(
            snprintf(block + used, sizeof block - used, m->record, a, image->cells[a]));
        if (used > sizeof block - 32) {
            ok = save_write(&save, block, used);
            used = 0;
        }
    }
    if (ok && used > 0)
        ok = save_write(&save, block, used);
    // A full disk must not be reported as a saved file.
    if (!save_end(&save, ok))
        return report(s, "write", path, errno);
    say_out(s, "%sfile %s written (%ld-%ld)\n", m->file_name, path, range_shown(image->lo),
            range_shown(image->hi));
    return 1;
}

// An EEPROM entry is written as the byte a burn would write, so that every
// record is one the reader takes.
int write_image_records(const isp_session& s, FILE* f, int kind, const mem_buffer* image) {
    const memory_desc* m = file_memory_of(s, kind);
    for (uint32_t a = 0; a < IMAGE_SIZE && a <= m->top; a++) {
        if (!image->given[a])
            continue;
        unsigned value = kind == EEPROM_MEM ? image->cells[a] & 0xFF : image->cells[a];
        if (fprintf(f, m->record, a, value) < 0)
            return 0;
    }
    return 1;
}
