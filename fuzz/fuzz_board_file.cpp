// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board's file on any text. A board that loads is written
// back as a text that loads to the same board, and is written the same
// again; the keeper that takes a board back from a driver keeps its board
// whole when the text is refused.
#include "fuzz_session.h"

#include "board.h"
#include "board_keeper.h"

#include <cstring>
#include <string>

namespace {

// Everything the file describes (the line numbers of the files it names are
// where they were).
bool same_board(const sim_board_state& a, const sim_board_state& b) {
    return a.part == b.part && a.cable == b.cable && a.wiring == b.wiring &&
           a.chip_present == b.chip_present && a.miso == b.miso && a.out_of_step == b.out_of_step &&
           a.reset_ticks == b.reset_ticks && a.flash_ticks == b.flash_ticks &&
           a.eeprom_ticks == b.eeprom_ticks && a.erase_ticks == b.erase_ticks &&
           a.fuse_ticks == b.fuse_ticks && a.sck_min_ticks == b.sck_min_ticks &&
           memcmp(a.signature, b.signature, 3) == 0 && a.lock == b.lock &&
           a.boot_lock == b.boot_lock && memcmp(a.fuses, b.fuses, sizeof a.fuses) == 0 &&
           memcmp(a.bad_flash, b.bad_flash, sizeof a.bad_flash) == 0 &&
           memcmp(a.bad_eeprom, b.bad_eeprom, sizeof a.bad_eeprom) == 0 && a.trace == b.trace &&
           a.clock == b.clock && a.run_ms == b.run_ms && a.clock_khz == b.clock_khz &&
           a.vcd.name == b.vcd.name && a.uart.name == b.uart.name &&
           a.uart_in.name == b.uart_in.name && memcmp(a.flash, b.flash, sizeof a.flash) == 0 &&
           memcmp(a.eeprom, b.eeprom, sizeof a.eeprom) == 0;
}

// Too large for the stack, and made once: every load sets every setting.
sim_board& board = *new sim_board();
sim_board_state& loaded = *new sim_board_state();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    fuzz_run([&] {
        std::string error;
        board.path = "fuzz.sim";
        if (board_text_load(board, board.path, text, size, &error)) {
            loaded = board;
            std::string written = board_file_text(board);
            if (!board_text_load(board, board.path, written.data(), written.size(), &error))
                fuzz_fail("a board as written back does not load");
            if (!same_board(board, loaded))
                fuzz_fail("a board written back loads as another board");
            if (board_file_text(board) != written)
                fuzz_fail("a board written back changes when it is loaded again");
        } else if (!board_text_load(board, board.path, "", 0, &error)) {
            fuzz_fail("a fresh board does not load"); // the keeper always holds a whole board
        }
        std::string before = sim_board_text(board);
        if (!sim_board_take_text(board, std::string(text, size), &error) &&
            sim_board_text(board) != before)
            fuzz_fail("a refused board text changed the board");
    });
    return 0;
}
