// The board file: read under an exclusive lock that is held for the whole run,
// and written back whole (a temporary file beside it, renamed over it,
// keeping its owner and mode where the process may; through a link, the file
// the link points to), the lock moving on to the new file. The text is read
// through fixed buffers, so any content costs bounded memory; every fault in
// it is reported with its line. The same text can also come from memory, for
// a process that drives a board another one keeps.
#include "board.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

sim_board_state board;

constexpr size_t LONGEST_LINE = 4096;
constexpr int MAX_TOKENS = 6; // the longest setting has 4; the rest only shows the excess
constexpr int LOCK_ATTEMPTS = 100;
// Word lists of the settings that take a word, in the order of their values.
constexpr const char* CABLE_WORDS[] = {"none", "lpt0", "lpt1", "lpt2"}; // cable + 1
constexpr const char* WIRING_WORDS[] = {"parisp", "dapa"};              // sim_wiring
constexpr const char* CHIP_WORDS[] = {"none", "present"};
constexpr const char* MISO_WORDS[] = {"chip", "low", "high"}; // sim_miso_mode

static int lock_fd = -1;
static std::string board_path;
// Where load reports its error.
static char* error_text;
static size_t error_room;

struct token {
    const char* text;
    size_t length;
};

void path_message(char* out, size_t size, const std::string& head, const std::string& path,
                  const std::string& tail) {
    std::string shown_path = path;
    size_t room = size > head.size() + tail.size() + 1 ? size - head.size() - tail.size() - 1 : 0;
    if (path.size() > room) {
        // The middle of the path goes: the reason after it stays whole.
        size_t keep = room > 3 ? room - 3 : 0;
        shown_path = path.substr(0, keep - keep / 2) + "..." + path.substr(path.size() - keep / 2);
    }
    snprintf(out, size, "%s%s%s", head.c_str(), shown_path.c_str(), tail.c_str());
}

// A fault of the board file: "PATH line N: WHAT", or "PATH: WHAT" for the
// file as a whole (line 0).
static int fail(uint64_t line, const char* format, ...) __attribute__((format(printf, 2, 3)));

static int fail(uint64_t line, const char* format, ...) {
    char what[256];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    char where[32] = "";
    if (line != 0)
        snprintf(where, sizeof where, " line %" PRIu64, line);
    path_message(error_text, error_room, "", board_path, std::string(where) + ": " + what);
    return 0;
}

// A token as it can go into a one-line message: cut short, control bytes masked.
static std::string shown(token t) {
    constexpr size_t LONGEST_SHOWN = 40;
    std::string text;
    for (size_t i = 0; i < t.length && i < LONGEST_SHOWN; ++i) {
        unsigned char c = static_cast<unsigned char>(t.text[i]);
        text += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
    }
    if (t.length > LONGEST_SHOWN)
        text += "...";
    return text;
}

static bool is(token t, const char* word) {
    return t.length == strlen(word) && memcmp(t.text, word, t.length) == 0;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal, or hex after 0x; no sign.
static bool parse_number(token t, uint64_t max, uint64_t* out) {
    uint64_t base = 10;
    size_t i = 0;
    if (t.length > 2 && t.text[0] == '0' && (t.text[1] == 'x' || t.text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i == t.length)
        return false;
    uint64_t value = 0;
    for (; i < t.length; ++i) {
        int d = hex_digit(t.text[i]);
        if (d < 0 || static_cast<uint64_t>(d) >= base || static_cast<uint64_t>(d) > max ||
            value > (max - d) / base)
            return false;
        value = value * base + d;
    }
    *out = value;
    return true;
}

// Exactly count hex digits.
static bool parse_hex(const char* text, size_t count, unsigned* out) {
    unsigned value = 0;
    for (size_t i = 0; i < count; ++i) {
        int d = hex_digit(text[i]);
        if (d < 0)
            return false;
        value = value * 16 + d;
    }
    *out = value;
    return true;
}

// A signature byte: one or two hex digits, 0x optional.
static bool parse_byte(token t, uint8_t* out) {
    if (t.length > 2 && t.text[0] == '0' && (t.text[1] == 'x' || t.text[1] == 'X'))
        t = {t.text + 2, t.length - 2};
    unsigned value = 0;
    if (t.length < 1 || t.length > 2 || !parse_hex(t.text, t.length, &value))
        return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

static int bad_value(uint64_t line, const token* t, int value_index) {
    return fail(line, "bad value '%s' for %s", shown(t[value_index]).c_str(), shown(t[0]).c_str());
}

static int check_count(uint64_t line, const token* t, int n, int values) {
    if (n - 1 < values)
        return fail(line, "missing value for %s", shown(t[0]).c_str());
    if (n - 1 > values)
        return fail(line, "extra value '%s' for %s", shown(t[values + 1]).c_str(),
                    shown(t[0]).c_str());
    return 1;
}

static int set_number(uint64_t line, const token* t, uint64_t max, uint64_t* out) {
    return parse_number(t[1], max, out) ? 1 : bad_value(line, t, 1);
}

static int set_ticks(uint64_t line, const token* t, uint32_t* out) {
    uint64_t value = 0;
    if (!set_number(line, t, SIM_TICKS_MAX, &value))
        return 0;
    *out = static_cast<uint32_t>(value);
    return 1;
}

static int set_flash_record(uint64_t line, const token* t) {
    unsigned address = 0, word = 0;
    token r = t[1];
    if (r.length != 11 || r.text[6] != ':' || !parse_hex(r.text, 6, &address) ||
        !parse_hex(r.text + 7, 4, &word))
        return bad_value(line, t, 1);
    if (address >= SIM_FLASH_WORDS)
        return fail(line, "flash address 0x%x out of range", address);
    board.flash[address] = static_cast<uint16_t>(word);
    return 1;
}

static int set_eeprom_record(uint64_t line, const token* t) {
    unsigned address = 0, byte = 0;
    token r = t[1];
    if (r.length != 7 || r.text[4] != ':' || !parse_hex(r.text, 4, &address) ||
        !parse_hex(r.text + 5, 2, &byte))
        return bad_value(line, t, 1);
    if (address >= SIM_EEPROM_BYTES)
        return fail(line, "eeprom address 0x%x out of range", address);
    board.eeprom[address] = static_cast<uint8_t>(byte);
    return 1;
}

static int set_bad_cell(uint64_t line, const token* t) {
    uint64_t address = 0;
    bool flash = is(t[1], "flash");
    if (!flash && !is(t[1], "eeprom"))
        return bad_value(line, t, 1);
    if (!parse_number(t[2], UINT64_MAX, &address))
        return bad_value(line, t, 2);
    uint64_t size = flash ? SIM_FLASH_WORDS : SIM_EEPROM_BYTES;
    if (address >= size)
        return fail(line, "%s address 0x%" PRIx64 " out of range", flash ? "flash" : "eeprom",
                    address);
    (flash ? board.bad_flash : board.bad_eeprom)[address] = true;
    return 1;
}

static int set_signature(uint64_t line, const token* t) {
    for (int i = 0; i < 3; ++i)
        if (!parse_byte(t[i + 1], &board.signature[i]))
            return bad_value(line, t, i + 1);
    return 1;
}

// A value that is one of words; its index goes to *out.
template <size_t N>
static int set_choice(uint64_t line, const token* t, const char* const (&words)[N], int* out) {
    for (size_t i = 0; i < N; ++i) {
        if (is(t[1], words[i])) {
            *out = static_cast<int>(i);
            return 1;
        }
    }
    return bad_value(line, t, 1);
}

static int set_cable(uint64_t line, const token* t) {
    int value = 0;
    if (!set_choice(line, t, CABLE_WORDS, &value))
        return 0;
    board.cable = value - 1; // none is SIM_CABLE_NONE
    return 1;
}

static int set_wiring(uint64_t line, const token* t) {
    int value = 0;
    if (!set_choice(line, t, WIRING_WORDS, &value))
        return 0;
    board.wiring = static_cast<sim_wiring>(value);
    return 1;
}

static int set_chip(uint64_t line, const token* t) {
    int value = 0;
    if (!set_choice(line, t, CHIP_WORDS, &value))
        return 0;
    board.chip_present = value == 1;
    return 1;
}

static int set_miso(uint64_t line, const token* t) {
    int value = 0;
    if (!set_choice(line, t, MISO_WORDS, &value))
        return 0;
    board.miso = static_cast<sim_miso_mode>(value);
    return 1;
}

static int set_small(uint64_t line, const token* t, int max, int* out) {
    uint64_t value = 0;
    if (!set_number(line, t, static_cast<uint64_t>(max), &value))
        return 0;
    *out = static_cast<int>(value);
    return 1;
}

// The trace is appended to, so it must not reach out of the board's folder
// (another board, any file the user may write): a path relative to the
// folder, without "..".
static bool inside_folder(const std::string& file) {
    if (file.empty() || file[0] == '/')
        return false;
    size_t start = 0;
    while (start <= file.size()) {
        size_t end = file.find('/', start);
        if (end == std::string::npos)
            end = file.size();
        if (file.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

static int set_trace(uint64_t line, const token* t) {
    board.trace = is(t[1], "none") ? std::string() : std::string(t[1].text, t[1].length);
    board.trace_line = line;
    if (!board.trace.empty() && !inside_folder(board.trace))
        return fail(line, "trace '%s' must be a file in the board's folder", shown(t[1]).c_str());
    return 1;
}

struct setting {
    const char* name;
    int values;
    int (*apply)(uint64_t line, const token* t);
};

static const setting SETTINGS[] = {
    {"cable", 1, set_cable},
    {"wiring", 1, set_wiring},
    {"chip", 1, set_chip},
    {"miso", 1, set_miso},
    {"out-of-step", 1,
     [](uint64_t l, const token* t) { return set_small(l, t, 7, &board.out_of_step); }},
    {"reset-ticks", 1,
     [](uint64_t l, const token* t) { return set_ticks(l, t, &board.reset_ticks); }},
    {"flash-ticks", 1,
     [](uint64_t l, const token* t) { return set_ticks(l, t, &board.flash_ticks); }},
    {"eeprom-ticks", 1,
     [](uint64_t l, const token* t) { return set_ticks(l, t, &board.eeprom_ticks); }},
    {"erase-ticks", 1,
     [](uint64_t l, const token* t) { return set_ticks(l, t, &board.erase_ticks); }},
    {"sck-min-ticks", 1,
     [](uint64_t l, const token* t) { return set_ticks(l, t, &board.sck_min_ticks); }},
    {"signature", 3, set_signature},
    {"lock", 1, [](uint64_t l, const token* t) { return set_small(l, t, 2, &board.lock); }},
    {"bad-cell", 2, set_bad_cell},
    {"trace", 1, set_trace},
    {"clock", 1,
     [](uint64_t l, const token* t) { return set_number(l, t, UINT64_MAX, &board.clock); }},
    {"flash", 1, set_flash_record},
    {"eeprom", 1, set_eeprom_record},
};

static int apply_setting(uint64_t line, const token* t, int n) {
    for (const setting& s : SETTINGS)
        if (is(t[0], s.name))
            return check_count(line, t, n, s.values) && s.apply(line, t);
    return fail(line, "unknown setting '%s'", shown(t[0]).c_str());
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

static int parse_line(const char* text, size_t length, uint64_t line) {
    const char* comment = static_cast<const char*>(memchr(text, '#', length));
    if (comment)
        length = static_cast<size_t>(comment - text);
    token t[MAX_TOKENS];
    int n = 0;
    size_t i = 0;
    while (n < MAX_TOKENS) {
        while (i < length && is_space(text[i]))
            ++i;
        if (i == length)
            break;
        size_t start = i;
        while (i < length && !is_space(text[i]))
            ++i;
        t[n++] = {text + start, i - start};
    }
    return n == 0 ? 1 : apply_setting(line, t, n);
}

// Lines are gathered across chunks of any size and applied as they end.
static char line_text[LONGEST_LINE];
static size_t line_length;
static uint64_t line_number;

static void lines_begin() {
    line_length = 0;
    line_number = 1;
}

static int lines_feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            if (!parse_line(line_text, line_length, line_number))
                return 0;
            line_length = 0;
            ++line_number;
        } else if (line_length == LONGEST_LINE) {
            return fail(line_number, "line too long");
        } else {
            line_text[line_length++] = data[i];
        }
    }
    return 1;
}

static int lines_end() {
    return line_length == 0 ? 1 : parse_line(line_text, line_length, line_number);
}

static int parse_file(int fd) {
    static char chunk[1 << 16];
    lines_begin();
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(0, "cannot read: %s", strerror(errno));
        if (got == 0)
            break;
        if (!lines_feed(chunk, static_cast<size_t>(got)))
            return 0;
    }
    return lines_end();
}

static void set_defaults() {
    board.cable = 1;
    board.wiring = SIM_WIRING_PARISP;
    board.chip_present = true;
    board.miso = SIM_MISO_CHIP;
    board.out_of_step = 0;
    board.reset_ticks = 20000;
    board.flash_ticks = 4000;
    board.eeprom_ticks = 8000;
    board.erase_ticks = 9000;
    board.sck_min_ticks = 0;
    board.signature[0] = 0x1E;
    board.signature[1] = 0x93;
    board.signature[2] = 0x01;
    board.lock = 0;
    for (bool& bad : board.bad_flash)
        bad = false;
    for (bool& bad : board.bad_eeprom)
        bad = false;
    board.trace.clear();
    board.trace_line = 0;
    board.clock = 0;
    for (uint16_t& word : board.flash)
        word = 0xFFFF;
    for (uint8_t& byte : board.eeprom)
        byte = 0xFF;
}

static int in_use(const char* path) {
    path_message(error_text, error_room, "board ", path, " is in use by another run");
    return 0;
}

// Opens path and locks it; the lock fd stays open until the run ends.
static int take_lock(const char* path) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        // O_NONBLOCK: a FIFO put in the board's place must not stall the open.
        int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0)
            return fail(0, "cannot open it for reading and writing: %s", strerror(errno));
        struct stat held;
        if (fstat(fd, &held) != 0) {
            int e = errno;
            close(fd);
            return fail(0, "cannot look at it: %s", strerror(e));
        }
        if (!S_ISREG(held.st_mode)) {
            close(fd);
            return fail(0, "not a regular file");
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(fd);
            if (e == EINTR)
                continue;
            if (e != EWOULDBLOCK)
                return fail(0, "cannot lock it: %s", strerror(e));
            return in_use(path);
        }
        // A finishing run may have renamed its save over the path between our
        // open and our lock; then the lock is on a file nobody will read again.
        struct stat named;
        if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            lock_fd = fd;
            return 1;
        }
        close(fd);
    }
    return in_use(path);
}

// A board that cannot be saved at the end (a read-only folder) must stop the
// run before anything is sent to a port, not after a whole burn: the
// temporary file of the save is created now, and removed again so that a
// killed run leaves nothing behind.
static int check_savable() {
    file_save save;
    if (!save_begin(&save, board_path.c_str()))
        return fail(0, "cannot create the temporary file for its save: %s", strerror(errno));
    save_end(&save, 0);
    return 1;
}

int board_file_load(const char* path, char* error, size_t error_size) {
    board_file_release();
    set_defaults();
    board_path = path;
    error_text = error;
    error_room = error_size;
    if (!take_lock(path))
        return 0;
    if (!parse_file(lock_fd) || !check_savable()) {
        board_file_release();
        return 0;
    }
    return 1;
}

int board_text_load(const char* path, const char* text, size_t size, char* error,
                    size_t error_size) {
    set_defaults();
    board_path = path;
    error_text = error;
    error_room = error_size;
    lines_begin();
    return lines_feed(text, size) && lines_end();
}

int board_file_is(const char* path) {
    struct stat named, held;
    return lock_fd >= 0 && stat(path, &named) == 0 && fstat(lock_fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

static void append(std::string& text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

static void append(std::string& text, const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
}

std::string board_file_text() {
    std::string text = "# parisp simulated board (rewritten at the end of every run; "
                       "comments are not kept)\n";
    append(text, "cable %s\n", CABLE_WORDS[board.cable + 1]);
    append(text, "wiring %s\n", WIRING_WORDS[board.wiring]);
    append(text, "chip %s\n", CHIP_WORDS[board.chip_present ? 1 : 0]);
    append(text, "miso %s\n", MISO_WORDS[board.miso]);
    append(text, "out-of-step %d\n", board.out_of_step);
    append(text, "reset-ticks %u\n", static_cast<unsigned>(board.reset_ticks));
    append(text, "flash-ticks %u\n", static_cast<unsigned>(board.flash_ticks));
    append(text, "eeprom-ticks %u\n", static_cast<unsigned>(board.eeprom_ticks));
    append(text, "erase-ticks %u\n", static_cast<unsigned>(board.erase_ticks));
    append(text, "sck-min-ticks %u\n", static_cast<unsigned>(board.sck_min_ticks));
    append(text, "signature %02x %02x %02x\n", board.signature[0], board.signature[1],
           board.signature[2]);
    append(text, "lock %d\n", board.lock);
    for (int i = 0; i < SIM_FLASH_WORDS; ++i)
        if (board.bad_flash[i])
            append(text, "bad-cell flash %d\n", i);
    for (int i = 0; i < SIM_EEPROM_BYTES; ++i)
        if (board.bad_eeprom[i])
            append(text, "bad-cell eeprom %d\n", i);
    text += "trace " + (board.trace.empty() ? std::string("none") : board.trace) + "\n";
    append(text, "clock %" PRIu64 "\n", board.clock);
    for (int i = 0; i < SIM_FLASH_WORDS; ++i)
        if (board.flash[i] != 0xFFFF)
            append(text, "flash %06x:%04x\n", i, board.flash[i]);
    for (int i = 0; i < SIM_EEPROM_BYTES; ++i)
        if (board.eeprom[i] != 0xFF)
            append(text, "eeprom %04x:%02x\n", i, board.eeprom[i]);
    return text;
}

// The saved file is locked before it takes the board's name, so that a
// keeper that saves while it goes on holding the board lets no other run in
// between. (The save closes its own descriptor: the lock needs one more.)
static int lock_before_rename(const file_save* save, int* fd) {
    if (save->temp[0] == '\0')
        return 1; // written in place: the file already locked
    *fd = open(save->temp, O_RDONLY | O_CLOEXEC);
    if (*fd >= 0 && flock(*fd, LOCK_EX) == 0)
        return 1;
    int e = errno;
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
    errno = e;
    return 0;
}

int board_file_save(char* error, size_t error_size) {
    std::string text = board_file_text();
    file_save save;
    int relocked = -1;
    int saved = save_begin(&save, board_path.c_str()) &&
                save_end(&save, save_write(&save, text.data(), text.size()) &&
                                    lock_before_rename(&save, &relocked));
    if (saved && relocked >= 0) {
        board_file_release();
        lock_fd = relocked;
    } else if (relocked >= 0) {
        int e = errno;
        close(relocked);
        errno = e;
    }
    if (saved)
        return 1;
    path_message(error, error_size, "cannot save board ", board_path,
                 std::string(": ") + strerror(errno));
    return 0;
}

void board_file_release() {
    if (lock_fd >= 0)
        close(lock_fd);
    lock_fd = -1;
}
