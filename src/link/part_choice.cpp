// SPDX-License-Identifier: GPL-3.0-or-later
// Which part the run programs: the default part, the one -part names, or
// the one whose device codes the chip shows (-part auto); the check of the
// device codes once the chip first answers; and, after a burn or verify that
// failed without -part, the part the chip says it is.
#include "parisp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const part_desc* current_part = default_part;

namespace {

enum choice { CHOSEN_BY_DEFAULT, CHOSEN_BY_NAME, CHOSEN_BY_CODES };
choice chosen = CHOSEN_BY_DEFAULT;
bool codes_read = false;
bool codes_read_after_failure = false;

// One line per row, its other names at the end; then the AVRs of another
// interface. A name of twelve characters or more pushes its line along.
[[noreturn]] void list_parts() {
    printf("part        device codes  words  EEPROM  page words  interface\n");
    for (int i = 0; i < part_count; i++) {
        const part_desc& p = part_table[i];
        char page[8] = "-";
        if (p.page_words != 0)
            snprintf(page, sizeof page, "%u", p.page_words);
        printf("%-11s %02x %02x %02x     %6u  %6u  %10s  SPI", p.name, p.codes[0], p.codes[1],
               p.codes[2], static_cast<unsigned>(p.flash_words), p.eeprom_bytes, page);
        if (p.also)
            printf(" (also %s)", p.also);
        printf("\n");
    }
    for (int i = 0; i < foreign_part_count; i++)
        printf("%-11s -                  -       -           -  %s\n", foreign_parts[i].name,
               foreign_parts[i].interface);
    exit(0);
}

// A read-protected or silent chip shows one of these: not a part of its own.
bool silent(const uint8_t codes[3]) {
    return (codes[0] == 0xFF && codes[1] == 0xFF && codes[2] == 0xFF) ||
           (codes[0] == 0x00 && codes[1] == 0x00 && codes[2] == 0x00);
}

} // namespace

void read_device_codes(uint8_t codes[3]) {
    for (int i = 0; i < 3; i++) {
        send_instruction(0x30, 0x00, i, 0x00);
        codes[i] = r4;
    }
}

void choose_part(const char* name) {
    if (strcasecmp(name, "list") == 0)
        list_parts();
    if (chip_enabled || codes_read) {
        fprintf(stderr, "%s: -part must come before the options that use the chip\n", prog_name);
        exit(1);
    }
    if (strcasecmp(name, "auto") == 0) {
        chosen = CHOSEN_BY_CODES;
        current_part = default_part;
        return;
    }
    const part_desc* part = find_part(name);
    if (!part && foreign_interface(name)) {
        fprintf(stderr, "%s is programmed through TPI/PDI/UPDI, which this cable cannot do\n",
                name);
        exit(1);
    }
    if (!part) {
        fprintf(stderr, "%s: no such part (%s)!  Use -part list to see them.\n", prog_name, name);
        exit(1);
    }
    chosen = CHOSEN_BY_NAME;
    current_part = part;
}

// Nothing is read without -part, so that such a run sends what it always
// has. Codes ff ff ff or 00 00 00 only warn under a named part: a locked
// chip must still take the Chip Erase that unlocks it.
void check_device_codes() {
    if (chosen == CHOSEN_BY_DEFAULT || codes_read)
        return;
    codes_read = true;
    uint8_t codes[3];
    read_device_codes(codes);
    const part_desc* found = part_with_codes(codes);
    if (chosen == CHOSEN_BY_CODES) {
        if (found) {
            current_part = found;
            fprintf(stderr, "Part: %s (device codes %02x %02x %02x)\n", found->name, codes[0],
                    codes[1], codes[2]);
            return;
        }
        fprintf(stderr, "Device codes %02x %02x %02x are those of no known part!\n", codes[0],
                codes[1], codes[2]);
        if (silent(codes))
            fprintf(stderr, "A locked or silent chip shows them: name its part with -part NAME.\n");
        exit(1);
    }
    if (found == current_part)
        return;
    if (!found && silent(codes)) {
        fprintf(stderr,
                "Warning! Device codes %02x %02x %02x: a locked or silent chip, taken for %s\n",
                codes[0], codes[1], codes[2], current_part->name);
        return;
    }
    if (found)
        fprintf(stderr, "Device codes %02x %02x %02x are those of %s, not %s!\n", codes[0],
                codes[1], codes[2], found->name, current_part->name);
    else
        fprintf(stderr, "Device codes %02x %02x %02x are those of no known part, not %s!\n",
                codes[0], codes[1], codes[2], current_part->name);
    exit(1);
}

// A newcomer's first burn often goes to another chip than the default part:
// its flash then does not take the default part's writes. Nothing is read
// before such a failure, so that a run without -part sends what it always
// has while it works.
void name_part_after_failure() {
    if (chosen != CHOSEN_BY_DEFAULT || codes_read_after_failure)
        return;
    codes_read_after_failure = true;
    uint8_t codes[3];
    read_device_codes(codes);
    const part_desc* found = part_with_codes(codes);
    if (found && found != current_part)
        fprintf(stderr, "The chip's device codes %02x %02x %02x are those of %s: add -part %s\n",
                codes[0], codes[1], codes[2], found->name, found->name);
}

bool part_pending() { return chosen == CHOSEN_BY_CODES && !codes_read; }

bool part_named() { return chosen != CHOSEN_BY_DEFAULT; }

void reset_part_choice() {
    chosen = CHOSEN_BY_DEFAULT;
    codes_read = false;
    codes_read_after_failure = false;
    current_part = default_part;
}
