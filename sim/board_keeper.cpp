// SPDX-License-Identifier: GPL-3.0-or-later
// The board kept for other processes: its file stays locked while they take
// turns with it, and each turn comes back as the text of the file.
#include "board_keeper.h"
#include "board.h"
#include "chip_run.h"

sim_board_ptr sim_board_keep(const char* path, std::string* err) {
    sim_board_ptr board(new sim_board());
    if (!board_file_load(*board, path, nullptr, err))
        return nullptr;
    if (!board->trace.empty()) {
        if (!trace_open_beside(*board, err))
            return nullptr;
        trace_discard(board->tracer); // the drivers write it
    }
    if (!run_files_open(*board, err))
        return nullptr;
    run_files_discard(board->run_files); // and these
    return board;
}

bool sim_board_take_text(sim_board& board, const std::string& text, std::string* err) {
    std::string before = board_file_text(board);
    if (board_text_load(board, board.path, text.data(), text.size(), err))
        return true;
    std::string ignored;
    board_text_load(board, board.path, before.data(), before.size(), &ignored);
    return false;
}

bool sim_board_save(sim_board& board, std::string* err) { return board_file_save(board, err); }

std::string sim_board_text(const sim_board& board) { return board_file_text(board); }
