// SPDX-License-Identifier: GPL-3.0-or-later
// The board kept for other processes: its file stays locked while they take
// turns with it, and each turn comes back as the text of the file.
#include "board_keeper.h"
#include "board.h"
#include "chip_run.h"

static std::string kept_path;

int sim_board_keep(const char* path, char* error, size_t error_size) {
    if (!board_file_load(path, error, error_size))
        return 0;
    if (!board.trace.empty()) {
        if (!trace_open_beside(path, error, error_size)) {
            board_file_release();
            return 0;
        }
        trace_discard(); // the drivers write it
    }
    if (!run_files_open(path, error, error_size)) {
        board_file_release();
        return 0;
    }
    run_files_discard(); // and these
    kept_path = path;
    return 1;
}

int sim_board_take_text(const std::string& text, char* error, size_t error_size) {
    std::string before = board_file_text();
    if (board_text_load(kept_path.c_str(), text.data(), text.size(), error, error_size))
        return 1;
    char ignored[16];
    board_text_load(kept_path.c_str(), before.data(), before.size(), ignored, sizeof ignored);
    return 0;
}

int sim_board_save(char* error, size_t error_size) { return board_file_save(error, error_size); }

void sim_board_let_go() { board_file_release(); }

std::string sim_board_text() { return board_file_text(); }
