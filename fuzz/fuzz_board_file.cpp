// The simulated board's file on any text. A board that loads is written
// back as a text that loads to the same board; the keeper that takes a board
// back from a driver keeps its board whole when the text is refused.
#include "fuzz_session.h"

#include "board.h"
#include "board_keeper.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_init(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    fuzz_run([&] {
        char error[512];
        if (board_text_load("fuzz.sim", text, size, error, sizeof error)) {
            std::string written = board_file_text();
            if (!board_text_load("fuzz.sim", written.data(), written.size(), error, sizeof error))
                fuzz_fail("a board as written back does not load");
            if (board_file_text() != written)
                fuzz_fail("a board written back changes when it is loaded again");
        } else if (!board_text_load("fuzz.sim", "", 0, error, sizeof error)) {
            fuzz_fail("a fresh board does not load"); // the keeper always holds a whole board
        }
        std::string before = sim_board_text();
        if (!sim_board_take_text(std::string(text, size), error, sizeof error) &&
            sim_board_text() != before)
            fuzz_fail("a refused board text changed the board");
    });
    return 0;
}
