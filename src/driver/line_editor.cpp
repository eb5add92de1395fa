// SPDX-License-Identifier: GPL-3.0-or-later
// Line editing and history for the menu's input on a terminal, through GNU
// Readline. Readline is driven in its callback form: the console's own wait
// (standard input, and the pipe the signal handler wakes) hands it the keys
// one at a time, so an interrupt ends the run exactly as it does without
// editing, and Readline installs no signal handler of its own.
#include "parisp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

namespace {

constexpr int HISTORY_LINES = 1000;

bool prepared = false;
bool showing = false;     // a prompt is on the screen and Readline takes the keys
bool complete = false;    // the line handler ran
char* finished = nullptr; // the line it got; nullptr at end of input

void take_line(char* line) {
    finished = line;
    complete = true;
    showing = false;
    // Gives the terminal back at once: the command runs with the terminal as
    // it was, and Readline does not show the prompt again by itself.
    rl_callback_handler_remove();
}

// Tab completes file names, Readline's own way, but a name completed whole
// gets no space after it: the menu takes a line as typed, and the space
// would become part of the name. Readline sets the character to a space
// before every completion, so it is cleared here, each time.
char** complete_without_space(const char*, int, int) {
    rl_completion_append_character = '\0';
    return nullptr;
}

void prepare() {
    if (prepared)
        return;
    prepared = true;
    rl_readline_name = "parisp";
    rl_instream = stdin;
    rl_outstream = stdout;
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_change_environment = 0;
    rl_attempted_completion_function = complete_without_space;
    using_history();
    stifle_history(HISTORY_LINES);
    rl_initialize();
}

void remember(const char* line) {
    if (line[0] == '\0')
        return;
    HIST_ENTRY* last =
        history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    if (!last || strcmp(last->line, line) != 0)
        add_history(line);
}

} // namespace

int line_editing() {
    static int terminal = -1;
    if (terminal < 0)
        terminal = isatty(0) && isatty(1);
    return terminal;
}

void editor_prompt(const char* prompt) {
    prepare();
    rl_reset_screen_size(); // the window may have changed since the last line
    complete = false;
    finished = nullptr;
    showing = true;
    rl_callback_handler_install(prompt, take_line);
}

int editor_keys(std::string* line) {
    rl_callback_read_char();
    if (!complete)
        return 0;
    complete = false;
    if (!finished)
        return -1;
    remember(finished);
    *line = finished;
    *line += '\n';
    free(finished);
    finished = nullptr;
    return 1;
}

void editor_stop() {
    if (!showing)
        return;
    showing = false;
    rl_callback_sigcleanup();
    rl_callback_handler_remove();
}
