// SPDX-License-Identifier: GPL-3.0-or-later
// Which part the session programs: the default part, the one -part names,
// or the one whose device codes the chip shows (-part auto); the check of
// the device codes once the chip first answers; and, after a burn or verify
// that failed without -part, the part the chip says it is.
#include "session.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// A read-protected or silent chip shows one of these: not a part of its own.
bool silent(const uint8_t codes[3]) {
    return (codes[0] == 0xFF && codes[1] == 0xFF && codes[2] == 0xFF) ||
           (codes[0] == 0x00 && codes[1] == 0x00 && codes[2] == 0x00);
}

// A name's short id, or "-" for a name that has none.
struct short_id {
    char text[PART_NAME_SIZE];
    explicit short_id(const char* name) {
        if (!part_short_id(name, text, sizeof text))
            snprintf(text, sizeof text, "-");
    }
};

// The other names of a row, each with its short id: " atmega16a/m16a".
void say_other_names(const isp_session& s, const char* also) {
    while (*also) {
        size_t length = strcspn(also, " ");
        char name[PART_NAME_SIZE];
        snprintf(name, sizeof name, "%.*s", static_cast<int>(length), also);
        char id[PART_NAME_SIZE];
        if (part_short_id(name, id, sizeof id))
            say_out(s, " %s/%s", name, id);
        else
            say_out(s, " %s", name);
        also += length;
        also += strspn(also, " ");
    }
}

} // namespace

// One line per row, its short id beside its name and its other names at the
// end; then the AVRs of another interface. A name of twelve characters or
// more pushes its line along.
void list_parts(const isp_session& s) {
    say_out(s, "part        short     device codes  words  EEPROM  page words  interface\n");
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        char page[8] = "-";
        if (p.page_words != 0)
            snprintf(page, sizeof page, "%u", p.page_words);
        say_out(s, "%-11s %-9s %02x %02x %02x     %6u  %6u  %10s  SPI", p.name,
                short_id(p.name).text, p.codes[0], p.codes[1], p.codes[2],
                static_cast<unsigned>(p.flash_words), p.eeprom_bytes, page);
        if (p.also) {
            say_out(s, " (also");
            say_other_names(s, p.also);
            say_out(s, ")");
        }
        say_out(s, "\n");
    }
    for (int i = 0; i < foreign_part_count; i++)
        say_out(s, "%-11s %-9s -                  -       -           -  %s\n",
                foreign_parts[i].name, short_id(foreign_parts[i].name).text,
                foreign_parts[i].interface);
}

void read_device_codes(isp_session& s, uint8_t codes[3]) {
    for (int i = 0; i < 3; i++) {
        send_instruction(s, 0x30, 0x00, i, 0x00);
        codes[i] = s.r4;
    }
}

int choose_part(isp_session& s, const char* name) {
    if (s.chip_enabled || s.codes_read) {
        say_err(s, "%s: -part must come before the options that use the chip\n", s.program);
        return 0;
    }
    if (strcasecmp(name, "auto") == 0) {
        s.chosen = CHOSEN_BY_CODES;
        s.part = default_part;
        return 1;
    }
    const part_desc* part = find_part(name);
    if (!part && foreign_interface(name)) {
        say_err(s, "%s is programmed through TPI/PDI/UPDI, which this cable cannot do\n", name);
        return 0;
    }
    if (!part) {
        say_err(s, "%s: no such part (%s)!  Use -part list to see them.\n", s.program, name);
        return 0;
    }
    s.chosen = CHOSEN_BY_NAME;
    s.part = part;
    return 1;
}

// Nothing is read without -part, so that such a run sends what it always
// has. Codes ff ff ff or 00 00 00 only warn under a named part: a locked
// chip must still take the Chip Erase that unlocks it.
int check_device_codes(isp_session& s) {
    if (s.chosen == CHOSEN_BY_DEFAULT || s.codes_read)
        return 1;
    s.codes_read = true;
    uint8_t codes[3];
    read_device_codes(s, codes);
    const part_desc* found = part_with_codes(codes);
    if (s.chosen == CHOSEN_BY_CODES) {
        if (found) {
            s.part = found;
            say_err(s, "Part: %s (device codes %02x %02x %02x)\n", found->name, codes[0], codes[1],
                    codes[2]);
            return 1;
        }
        say_err(s, "Device codes %02x %02x %02x are those of no known part!\n", codes[0], codes[1],
                codes[2]);
        if (silent(codes))
            say_err(s, "A locked or silent chip shows them: name its part with -part NAME.\n");
        return 0;
    }
    if (found == s.part)
        return 1;
    if (!found && silent(codes)) {
        say_err(s, "Warning! Device codes %02x %02x %02x: a locked or silent chip, taken for %s\n",
                codes[0], codes[1], codes[2], s.part->name);
        return 1;
    }
    if (found)
        say_err(s, "Device codes %02x %02x %02x are those of %s, not %s!\n", codes[0], codes[1],
                codes[2], found->name, s.part->name);
    else
        say_err(s, "Device codes %02x %02x %02x are those of no known part, not %s!\n", codes[0],
                codes[1], codes[2], s.part->name);
    return 0;
}

// A newcomer's first burn often goes to another chip than the default part:
// its flash then does not take the default part's writes. Nothing is read
// before such a failure, so that a run without -part sends what it always
// has while it works.
void name_part_after_failure(isp_session& s) {
    if (s.chosen != CHOSEN_BY_DEFAULT || s.codes_read_after_failure)
        return;
    s.codes_read_after_failure = true;
    uint8_t codes[3];
    read_device_codes(s, codes);
    const part_desc* found = part_with_codes(codes);
    if (found && found != s.part)
        say_err(s, "The chip's device codes %02x %02x %02x are those of %s: add -part %s\n",
                codes[0], codes[1], codes[2], found->name, found->name);
}

bool part_pending(const isp_session& s) { return s.chosen == CHOSEN_BY_CODES && !s.codes_read; }

bool part_named(const isp_session& s) { return s.chosen != CHOSEN_BY_DEFAULT; }
