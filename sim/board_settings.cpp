// SPDX-License-Identifier: GPL-3.0-or-later
// The settings of the board file: what each one means, their defaults (some
// of them the part's), the checks that wait for the part to be known, and
// the text the board is written back as.
#include "board.h"
#include "chip_run.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Word lists of the settings that take a word, in the order of their values.
constexpr const char* CABLE_WORDS[] = {"none", "lpt0", "lpt1", "lpt2"}; // cable + 1
constexpr const char* CHIP_WORDS[] = {"none", "present"};
constexpr const char* MISO_WORDS[] = {"chip", "low", "high"}; // sim_miso_mode

// A token as it can go into a one-line message: cut short, control bytes masked.
static std::string shown(board_token t) {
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

static bool is(board_token t, const char* word) {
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
static bool parse_number(board_token t, uint64_t max, uint64_t* out) {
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
static bool parse_byte(board_token t, uint8_t* out) {
    if (t.length > 2 && t.text[0] == '0' && (t.text[1] == 'x' || t.text[1] == 'X'))
        t = {t.text + 2, t.length - 2};
    unsigned value = 0;
    if (t.length < 1 || t.length > 2 || !parse_hex(t.text, t.length, &value))
        return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

static bool bad_value(board_load& load, uint64_t line, const board_token* t, int value_index) {
    return board_fault(load, line, "bad value '%s' for %s", shown(t[value_index]).c_str(),
                       shown(t[0]).c_str());
}

static bool check_count(board_load& load, uint64_t line, const board_token* t, int n, int least,
                        int most) {
    if (n - 1 < least)
        return board_fault(load, line, "missing value for %s", shown(t[0]).c_str());
    if (n - 1 > most)
        return board_fault(load, line, "extra value '%s' for %s", shown(t[most + 1]).c_str(),
                           shown(t[0]).c_str());
    return true;
}

static bool set_number(board_load& load, uint64_t line, const board_token* t, uint64_t max,
                       uint64_t* out) {
    return parse_number(t[1], max, out) ? true : bad_value(load, line, t, 1);
}

static bool set_ticks(board_load& load, uint64_t line, const board_token* t, uint32_t* out) {
    uint64_t value = 0;
    if (!set_number(load, line, t, SIM_TICKS_MAX, &value))
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

static void note_beyond(address_beyond* widths, unsigned address, uint64_t line) {
    for (int bits = 0; bits < SIM_ADDRESS_WIDTHS && address >= (1u << bits); ++bits)
        if (widths[bits].line == 0)
            widths[bits] = {line, address};
}

static bool set_flash_record(board_load& load, uint64_t line, const board_token* t) {
    unsigned address = 0, word = 0;
    board_token r = t[1];
    if (r.length != 11 || r.text[6] != ':' || !parse_hex(r.text, 6, &address) ||
        !parse_hex(r.text + 7, 4, &word))
        return bad_value(load, line, t, 1);
    if (address >= SIM_FLASH_WORDS)
        return board_fault(load, line, "flash address 0x%x out of range", address);
    note_beyond(load.flash_beyond, address, line);
    load.board.flash[address] = static_cast<uint16_t>(word);
    return true;
}

static bool set_eeprom_record(board_load& load, uint64_t line, const board_token* t) {
    unsigned address = 0, byte = 0;
    board_token r = t[1];
    if (r.length != 7 || r.text[4] != ':' || !parse_hex(r.text, 4, &address) ||
        !parse_hex(r.text + 5, 2, &byte))
        return bad_value(load, line, t, 1);
    if (address >= SIM_EEPROM_BYTES)
        return board_fault(load, line, "eeprom address 0x%x out of range", address);
    note_beyond(load.eeprom_beyond, address, line);
    load.board.eeprom[address] = static_cast<uint8_t>(byte);
    return true;
}

static bool set_bad_cell(board_load& load, uint64_t line, const board_token* t) {
    uint64_t address = 0;
    bool flash = is(t[1], "flash");
    if (!flash && !is(t[1], "eeprom"))
        return bad_value(load, line, t, 1);
    if (!parse_number(t[2], UINT64_MAX, &address))
        return bad_value(load, line, t, 2);
    uint64_t size = flash ? SIM_FLASH_WORDS : SIM_EEPROM_BYTES;
    if (address >= size)
        return board_fault(load, line, "%s address 0x%" PRIx64 " out of range",
                           flash ? "flash" : "eeprom", address);
    note_beyond(flash ? load.flash_beyond : load.eeprom_beyond, static_cast<unsigned>(address),
                line);
    (flash ? load.board.bad_flash : load.board.bad_eeprom)[address] = true;
    return true;
}

static bool set_signature(board_load& load, uint64_t line, const board_token* t) {
    for (int i = 0; i < 3; ++i)
        if (!parse_byte(t[i + 1], &load.board.signature[i]))
            return bad_value(load, line, t, i + 1);
    return true;
}

static bool set_part(board_load& load, uint64_t line, const board_token* t) {
    const sim_part* part = sim_part_named(t[1].text, t[1].length);
    if (part == nullptr)
        return bad_value(load, line, t, 1);
    load.board.part = part;
    return true;
}

// LOW [HIGH [EXT]]: "--" (or a byte left out) keeps the part's factory value.
static bool set_fuses(board_load& load, uint64_t line, const board_token* t, int n) {
    for (int i = 0; i < SIM_FUSE_BYTES; ++i) {
        uint8_t value = 0;
        if (i + 1 >= n || is(t[i + 1], "--"))
            load.fuse[i] = -1;
        else if (parse_byte(t[i + 1], &value))
            load.fuse[i] = value;
        else
            return bad_value(load, line, t, i + 1);
    }
    return true;
}

// B0 [B1 ...]: as many bytes as the part has, which only the end can check.
static bool set_calibration(board_load& load, uint64_t line, const board_token* t, int n) {
    for (int i = 1; i < n; ++i)
        if (!parse_byte(t[i], &load.calibration[i - 1]))
            return bad_value(load, line, t, i);
    load.calibration_count = n - 1;
    return true;
}

static bool set_boot_lock(board_load& load, uint64_t line, const board_token* t) {
    return parse_byte(t[1], &load.board.boot_lock) ? true : bad_value(load, line, t, 1);
}

// A value that is one of words; its index goes to *out.
template <size_t N>
static bool set_choice(board_load& load, uint64_t line, const board_token* t,
                       const char* const (&words)[N], int* out) {
    for (size_t i = 0; i < N; ++i) {
        if (is(t[1], words[i])) {
            *out = static_cast<int>(i);
            return true;
        }
    }
    return bad_value(load, line, t, 1);
}

static bool set_cable(board_load& load, uint64_t line, const board_token* t) {
    int value = 0;
    if (!set_choice(load, line, t, CABLE_WORDS, &value))
        return false;
    load.board.cable = value - 1; // none is SIM_CABLE_NONE
    return true;
}

// The cables of the program's table, by their names.
static bool set_wiring(board_load& load, uint64_t line, const board_token* t) {
    for (int i = 0; i < cable_count; ++i) {
        if (is(t[1], cable_table[i].name)) {
            load.board.wiring = &cable_table[i];
            return true;
        }
    }
    return bad_value(load, line, t, 1);
}

static bool set_chip(board_load& load, uint64_t line, const board_token* t) {
    int value = 0;
    if (!set_choice(load, line, t, CHIP_WORDS, &value))
        return false;
    load.board.chip_present = value == 1;
    return true;
}

static bool set_miso(board_load& load, uint64_t line, const board_token* t) {
    int value = 0;
    if (!set_choice(load, line, t, MISO_WORDS, &value))
        return false;
    load.board.miso = static_cast<sim_miso_mode>(value);
    return true;
}

static bool set_small(board_load& load, uint64_t line, const board_token* t, int max, int* out) {
    uint64_t value = 0;
    if (!set_number(load, line, t, static_cast<uint64_t>(max), &value))
        return false;
    *out = static_cast<int>(value);
    return true;
}

static bool set_trace(board_load& load, uint64_t line, const board_token* t) {
    load.board.trace = is(t[1], "none") ? std::string() : std::string(t[1].text, t[1].length);
    load.board.trace_line = line;
    if (!load.board.trace.empty() && !beside_name_ok(load.board.trace))
        return board_fault(load, line, "trace '%s' must be a file in the board's folder",
                           shown(t[1]).c_str());
    return true;
}

// A file of the chip's run (vcd, uart, uart-in): in the board's folder, as the trace.
static bool set_run_file(board_load& load, uint64_t line, const board_token* t, beside_file* file) {
    file->name = is(t[1], "none") ? std::string() : std::string(t[1].text, t[1].length);
    file->line = line;
    if (!file->name.empty() && !beside_name_ok(file->name))
        return board_fault(load, line, "%s '%s' must be a file in the board's folder",
                           shown(t[0]).c_str(), shown(t[1]).c_str());
    return true;
}

static bool set_u32(board_load& load, uint64_t line, const board_token* t, uint64_t least,
                    uint64_t most, uint32_t* out) {
    uint64_t value = 0;
    if (!set_number(load, line, t, most, &value))
        return false;
    if (value < least)
        return bad_value(load, line, t, 1);
    *out = static_cast<uint32_t>(value);
    return true;
}

struct setting {
    const char* name;
    int values;
    bool (*apply)(board_load& load, uint64_t line, const board_token* t, int n);
    int most = 0; // values it may take at most, when that is more than values
};

static const setting SETTINGS[] = {
    {"part", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) { return set_part(load, l, t); }},
    {"cable", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) { return set_cable(load, l, t); }},
    {"wiring", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_wiring(load, l, t);
     }},
    {"chip", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) { return set_chip(load, l, t); }},
    {"miso", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) { return set_miso(load, l, t); }},
    {"out-of-step", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_small(load, l, t, 7, &load.board.out_of_step);
     }},
    {"reset-ticks", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_ticks(load, l, t, &load.board.reset_ticks);
     }},
    {"flash-ticks", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_ticks(load, l, t, &load.board.flash_ticks);
     }},
    {"eeprom-ticks", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_ticks(load, l, t, &load.board.eeprom_ticks);
     }},
    {"erase-ticks", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_ticks(load, l, t, &load.board.erase_ticks);
     }},
    {"fuse-ticks", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_ticks(load, l, t, &load.board.fuse_ticks);
     }},
    {"sck-min-ticks", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_ticks(load, l, t, &load.board.sck_min_ticks);
     }},
    {"signature", 3,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_signature(load, l, t);
     }},
    {"lock", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_small(load, l, t, 2, &load.board.lock);
     }},
    {"boot-lock", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_boot_lock(load, l, t);
     }},
    {"fuses", 1, set_fuses, SIM_FUSE_BYTES},
    {"calibration", 1, set_calibration, PART_CALIBRATION_BYTES_MAX},
    {"bad-cell", 2,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_bad_cell(load, l, t);
     }},
    {"trace", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) { return set_trace(load, l, t); }},
    {"clock", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_number(load, l, t, SIM_CLOCK_MAX, &load.board.clock);
     }},
    {"run-ms", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_u32(load, l, t, 0, SIM_TICKS_MAX, &load.board.run_ms);
     }},
    {"clock-khz", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_u32(load, l, t, 1, SIM_CLOCK_KHZ_MAX, &load.board.clock_khz);
     }},
    {"vcd", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_run_file(load, l, t, &load.board.vcd);
     }},
    {"uart", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_run_file(load, l, t, &load.board.uart);
     }},
    {"uart-in", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_run_file(load, l, t, &load.board.uart_in);
     }},
    {"flash", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_flash_record(load, l, t);
     }},
    {"eeprom", 1,
     [](board_load& load, uint64_t l, const board_token* t, int) {
         return set_eeprom_record(load, l, t);
     }},
};
constexpr size_t SETTING_COUNT = sizeof SETTINGS / sizeof SETTINGS[0];

// The line the setting was last given at in the load (0: not given).
static uint64_t given(const board_load& load, const char* name) {
    for (size_t i = 0; i < SETTING_COUNT; ++i)
        if (strcmp(SETTINGS[i].name, name) == 0)
            return load.given_at[i];
    return false;
}

bool settings_apply(board_load& load, uint64_t line, const board_token* t, int n) {
    for (size_t i = 0; i < SETTING_COUNT; ++i) {
        const setting& s = SETTINGS[i];
        if (is(t[0], s.name)) {
            load.given_at[i] = line;
            return check_count(load, line, t, n, s.values, s.most > s.values ? s.most : s.values) &&
                   s.apply(load, line, t, n);
        }
    }
    return board_fault(load, line, "unknown setting '%s'", shown(t[0]).c_str());
}

// The settings that follow the part take its figures at the end
// (take_part_defaults).
void settings_begin(board_load& load) {
    load.board.part = sim_default_part();
    load.board.cable = 1;
    load.board.wiring = default_cable;
    load.board.chip_present = true;
    load.board.miso = SIM_MISO_CHIP;
    load.board.out_of_step = 0;
    load.board.reset_ticks = 20000;
    load.board.sck_min_ticks = 0;
    load.board.sck_min_ticks_given = false;
    load.board.lock = 0;
    load.board.boot_lock = 0xFF;
    for (bool& bad : load.board.bad_flash)
        bad = false;
    for (bool& bad : load.board.bad_eeprom)
        bad = false;
    load.board.trace.clear();
    load.board.trace_line = 0;
    load.board.clock = 0;
    load.board.run_ms = 0;
    load.board.clock_khz = 0;
    load.board.vcd = load.board.uart = load.board.uart_in = {};
    for (uint16_t& word : load.board.flash)
        word = 0xFFFF;
    for (uint8_t& byte : load.board.eeprom)
        byte = 0xFF;
    load.given_at.assign(SETTING_COUNT, 0);
}

constexpr const char* FUSE_NAMES[SIM_FUSE_BYTES] = {"low", "high", "extended"};

// A chip samples SCK with its own clock and misses a level that lasts no
// more than two of its cycles. At a tick a microsecond, a chip at khz kHz
// needs levels of the fewest whole ticks longer than 2000 / khz.
static uint32_t sck_ticks_at(uint32_t khz) { return 2000 / khz + 1; }

// The SCK levels the chip sees, from its clock: the board's clock-khz, else
// (page-mode parts) the clock its fuses select, which for a chip as it
// leaves the factory is its internal oscillator at about 1 MHz. The classic
// parts run from the board's crystal, fast enough for any exchange.
static uint32_t clock_sck_min_ticks(const sim_board_state& board) {
    if (board.clock_khz != 0 || board.part->page_words != 0)
        return sck_ticks_at(chip_clock_khz(board));
    return false;
}

// The settings that follow the part where the file does not give them.
static void take_part_defaults(board_load& load) {
    const sim_part* part = load.board.part;
    if (!given(load, "flash-ticks"))
        load.board.flash_ticks = part->flash_ticks;
    if (!given(load, "eeprom-ticks"))
        load.board.eeprom_ticks = part->eeprom_ticks;
    if (!given(load, "erase-ticks"))
        load.board.erase_ticks = part->erase_ticks;
    if (!given(load, "fuse-ticks"))
        load.board.fuse_ticks = part->fuse_ticks;
    if (!given(load, "signature"))
        memcpy(load.board.signature, part->codes, sizeof load.board.signature);
    for (int i = 0; i < SIM_FUSE_BYTES; ++i) {
        int value = i < part->fuse_bytes && load.fuse[i] >= 0 ? load.fuse[i]
                    : i < part->fuse_bytes                    ? part->fuse_factory[i]
                                                              : 0xFF;
        load.board.fuses[i] = static_cast<uint8_t>(value | ~part->fuse_mask[i]);
    }
    const uint8_t* calibration =
        given(load, "calibration") ? load.calibration : part->calibration_factory;
    for (int i = 0; i < PART_CALIBRATION_BYTES_MAX; ++i)
        load.board.calibration[i] = i < part->calibration_bytes ? calibration[i] : 0xFF;
    load.board.boot_lock |= 0xC3; // only bits 2 to 5 are boot lock bits
    load.board.sck_min_ticks_given = given(load, "sck-min-ticks") != 0;
    if (!load.board.sck_min_ticks_given)
        load.board.sck_min_ticks = clock_sck_min_ticks(load.board);
}

// A fault only the part shows; the earliest line of them is the one reported.
struct late_fault {
    uint64_t line = 0;
    char what[128] = "";
};

static void late(late_fault* fault, uint64_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

static void late(late_fault* fault, uint64_t line, const char* format, ...) {
    if (line == 0 || (fault->line != 0 && fault->line <= line))
        return;
    fault->line = line;
    va_list args;
    va_start(args, format);
    vsnprintf(fault->what, sizeof fault->what, format, args);
    va_end(args);
}

static bool any_given(const board_load& load) {
    for (uint64_t line : load.given_at)
        if (line != 0)
            return true;
    return false;
}

bool settings_end(board_load& load, const sim_part* fresh_part) {
    if (fresh_part && !any_given(load))
        load.board.part = fresh_part;
    const sim_part* part = load.board.part;
    late_fault fault;
    const address_beyond& flash =
        load.flash_beyond[std::countr_zero(static_cast<unsigned>(part->flash_words))];
    const address_beyond& eeprom =
        load.eeprom_beyond[std::countr_zero(static_cast<unsigned>(part->eeprom_bytes))];
    late(&fault, flash.line, "flash address 0x%x out of range", flash.address);
    late(&fault, eeprom.line, "eeprom address 0x%x out of range", eeprom.address);
    if (part->fuse_bytes == 0) {
        late(&fault, given(load, "fuses"), "%s has no fuses", part->name);
        late(&fault, given(load, "fuse-ticks"), "%s has no fuses", part->name);
    }
    for (int i = part->fuse_bytes; i < SIM_FUSE_BYTES && part->fuse_bytes > 0; ++i)
        if (load.fuse[i] >= 0)
            late(&fault, given(load, "fuses"), "%s has no %s fuse byte", part->name, FUSE_NAMES[i]);
    if (!sim_part_has_boot_lock(part))
        late(&fault, given(load, "boot-lock"), "%s has no boot lock bits", part->name);
    int calibration = part->calibration_bytes;
    if (load.calibration_count != calibration && calibration == 0)
        late(&fault, given(load, "calibration"), "%s has no calibration bytes", part->name);
    else if (load.calibration_count != calibration)
        late(&fault, given(load, "calibration"), "%s has %d calibration byte%s", part->name,
             calibration, calibration == 1 ? "" : "s");
    if (load.board.run_ms != 0 && !chip_run_built())
        late(&fault, given(load, "run-ms"),
             "run-ms needs a parisp built with the simulator library (simavr)");
    else if (load.board.run_ms != 0 && (fault.line == 0 || given(load, "run-ms") < fault.line) &&
             !chip_run_has_core(part))
        return board_fault_no_core(load, given(load, "run-ms"), part->name);
    if (fault.line != 0)
        return board_fault(load, fault.line, "%s", fault.what);
    take_part_defaults(load);
    return true;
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

// The board names its part, and writes the settings that follow the part
// (the device codes, the times, the factory fuses and calibration bytes, the
// boot lock bits left unprogrammed) only where they differ from it, so that
// changing the part line changes the whole chip. Boards written before
// spelled those out, and load the same: a setting given is taken as given.
std::string board_file_text(const sim_board_state& board) {
    const sim_part* part = board.part;
    std::string text = "# parisp simulated board (rewritten at the end of every run; "
                       "comments are not kept)\n";
    append(text, "part %s\n", part->name);
    append(text, "cable %s\n", CABLE_WORDS[board.cable + 1]);
    append(text, "wiring %s\n", board.wiring->name);
    append(text, "chip %s\n", CHIP_WORDS[board.chip_present ? 1 : 0]);
    append(text, "miso %s\n", MISO_WORDS[board.miso]);
    append(text, "out-of-step %d\n", board.out_of_step);
    append(text, "reset-ticks %u\n", static_cast<unsigned>(board.reset_ticks));
    const struct {
        const char* name;
        uint32_t value, part_value;
        bool applies;
    } ticks[] = {
        {"flash-ticks", board.flash_ticks, part->flash_ticks, true},
        {"eeprom-ticks", board.eeprom_ticks, part->eeprom_ticks, true},
        {"erase-ticks", board.erase_ticks, part->erase_ticks, true},
        {"fuse-ticks", board.fuse_ticks, part->fuse_ticks, part->fuse_bytes > 0},
    };
    for (const auto& t : ticks)
        if (t.applies && t.value != t.part_value)
            append(text, "%s %u\n", t.name, static_cast<unsigned>(t.value));
    // Left out, it follows the chip's clock, which fuses written in the run may
    // have changed.
    if (board.sck_min_ticks_given && board.sck_min_ticks != clock_sck_min_ticks(board))
        append(text, "sck-min-ticks %u\n", static_cast<unsigned>(board.sck_min_ticks));
    if (memcmp(board.signature, part->codes, sizeof board.signature) != 0)
        append(text, "signature %02x %02x %02x\n", board.signature[0], board.signature[1],
               board.signature[2]);
    if (memcmp(board.calibration, part->calibration_factory, part->calibration_bytes) != 0) {
        std::string calibration = "calibration";
        for (int i = 0; i < part->calibration_bytes; ++i)
            append(calibration, " %02x", board.calibration[i]);
        text += calibration + "\n";
    }
    append(text, "lock %d\n", board.lock);
    if (sim_part_has_boot_lock(part) && board.boot_lock != 0xFF)
        append(text, "boot-lock %02x\n", board.boot_lock);
    // A byte at its factory value is "--", which keeps the part's.
    std::string fuses = "fuses";
    bool fuses_differ = false;
    for (int i = 0; i < SIM_FUSE_BYTES; ++i) {
        uint8_t factory = static_cast<uint8_t>(part->fuse_factory[i] | ~part->fuse_mask[i]);
        if (i < part->fuse_bytes && board.fuses[i] != factory) {
            append(fuses, " %02x", board.fuses[i]);
            fuses_differ = true;
        } else {
            fuses += " --";
        }
    }
    if (fuses_differ)
        text += fuses + "\n";
    for (int i = 0; i < part->flash_words; ++i)
        if (board.bad_flash[i])
            append(text, "bad-cell flash %d\n", i);
    for (int i = 0; i < part->eeprom_bytes; ++i)
        if (board.bad_eeprom[i])
            append(text, "bad-cell eeprom %d\n", i);
    text += "trace " + (board.trace.empty() ? std::string("none") : board.trace) + "\n";
    append(text, "clock %" PRIu64 "\n", std::min(board.clock, SIM_CLOCK_MAX));
    // The run's settings are written only where they are given, so that a
    // board that does not run is written as before.
    if (board.run_ms != 0)
        append(text, "run-ms %u\n", static_cast<unsigned>(board.run_ms));
    if (board.clock_khz != 0)
        append(text, "clock-khz %u\n", static_cast<unsigned>(board.clock_khz));
    const struct {
        const char* name;
        const beside_file& file;
    } files[] = {{"vcd", board.vcd}, {"uart", board.uart}, {"uart-in", board.uart_in}};
    for (const auto& f : files)
        if (!f.file.name.empty())
            text += std::string(f.name) + " " + f.file.name + "\n";
    for (int i = 0; i < part->flash_words; ++i)
        if (board.flash[i] != 0xFFFF)
            append(text, "flash %06x:%04x\n", i, board.flash[i]);
    for (int i = 0; i < part->eeprom_bytes; ++i)
        if (board.eeprom[i] != 0xFF)
            append(text, "eeprom %04x:%02x\n", i, board.eeprom[i]);
    return text;
}
