// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive mode: the chip held in reset and in programming mode, and
// a menu of two-letter commands read from standard input, one per line.
#include "parisp.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int LINE_SIZE = 80;  // commands and answers: 79 characters
constexpr int NAME_SIZE = 256; // file names: 255 characters

char line_buf[LINE_SIZE];

// The menu; the fuse commands only on a part that has fuse bytes.
struct menu_line {
    const char* text;
    bool fuses_only = false;
};

const menu_line menu_lines[] = {
    {"\n"},
    {" CE - Chip Erase\n"},
    {" WL - Write Lock bits\n"},
    {" LP - Load Program memory from file\n"},
    {" LE - Load EEPROM memory from file\n"},
    {" SP - Save Program memory to file\n"},
    {" SE - Save EEPROM memory to file\n"},
    {" DP - Display Program memory\n"},
    {" DE - Display EEPROM memory\n"},
    {" DD - Display Device codes\n"},
    {" AP - Alter Program memory\n"},
    {" AE - Alter EEPROM memory\n"},
    {" VP - Verify Program memory against file\n"},
    {" VE - Verify EEPROM memory against file\n"},
    {" DF - Display Fuse and lock bits\n", true},
    {" WF - Write a Fuse byte\n", true},
    {" Q  - Quit program\n"},
    {"\n"},
};

void print_menu(const isp_session& s) {
    for (const menu_line& line : menu_lines)
        if (!line.fuses_only || s.part->fuses)
            fputs(line.text, stdout);
}

void drop_line_end(char* text) { text[strcspn(text, "\n")] = '\0'; }

// The prompt, then one line into line_buf, the rest of an over-long line
// thrown away. False at end of input, with line_buf left empty.
bool read_answer(const char* prompt, int* cut) {
    memset(line_buf, 0, sizeof line_buf);
    if (!read_whole_line(prompt, line_buf, LINE_SIZE, cut))
        return false;
    drop_line_end(line_buf);
    return true;
}

// A Y/N question; end of input is no.
bool confirmed() {
    int cut;
    read_answer("Are you sure (Y/N)? ", &cut);
    return line_buf[0] == 'y' || line_buf[0] == 'Y';
}

// A file name as typed; false (command abandoned) at end of input or when
// the name does not fit, so that a cut name never reaches a file.
bool read_file_name(const char* prompt, char* name) {
    int cut;
    if (!read_whole_line(prompt, name, NAME_SIZE, &cut))
        return false;
    drop_line_end(name);
    if (cut) {
        fprintf(stderr, "File name too long (at most %d characters)!\n", NAME_SIZE - 1);
        return false;
    }
    return true;
}

void write_lock(isp_session& s, uint8_t value) {
    run_memory_request(
        s,
        {.memory = MEMORY_LOCK, .op = OP_LOAD, .format = image_format::immediate, .value = value});
}

// AP and AE also keep the value in the image.
void alter(isp_session& s, int kind, uint32_t a, uint32_t v) {
    run_memory_request(
        s, {.memory = kind, .op = OP_ALTER, .address = a, .value = v, .keep_in_image = true});
}

void lock_bit_menu(isp_session& s) {
    int cut;
    for (;;) {
        printf("\nChoose a LOCK bit command\n");
        printf(" 1 - Disable writing of program and EEPROM memory\n");
        printf(" 2 - Disable writing and verification of program and EEPROM memory\n");
        printf(" 3 - Don't do anything\n");
        if (!read_answer(": ", &cut) || line_buf[0] == '3')
            return;
        if (line_buf[0] == '1' || line_buf[0] == '2')
            break;
    }
    if (line_buf[0] == '1') {
        printf("Disable writing of program and EEPROM memory...\n");
        if (confirmed()) {
            printf("Sending command\n");
            write_lock(s, 0xFE);
        }
    }
    // Tested again on purpose: after choice 1 this sees the answer to the
    // first question, so an answer starting with 2 asks the second one too.
    if (line_buf[0] == '2') {
        printf("Disable writing and verification of program and EEPROM memory...\n");
        if (confirmed()) {
            printf("Sending command\n");
            write_lock(s, 0xFC);
        }
    }
}

void load_file(isp_session& s, int kind) {
    char name[NAME_SIZE];
    const char* prompt = kind == FLASH_MEM ? "Enter input program ROM file name (.ROM): "
                                           : "Enter input EEPROM file name (.EEP): ";
    if (read_file_name(prompt, name))
        run_memory_request(s, {.memory = kind, .op = OP_LOAD, .file = name});
}

void verify_against_file(isp_session& s, int kind) {
    char name[NAME_SIZE];
    const char* prompt = kind == FLASH_MEM ? "Enter program file name to verify: "
                                           : "Enter EEPROM file name to verify: ";
    if (read_file_name(prompt, name) &&
        run_memory_request(s, {.memory = kind, .op = OP_VERIFY, .file = name}) < 0)
        end_run(1);
}

// False when the range prompt failed, which ends the mode.
bool save_file(isp_session& s, int kind) {
    char name[NAME_SIZE];
    bool flash = kind == FLASH_MEM;
    if (!read_file_name(flash ? "Enter output ROM file name (.ROM): "
                              : "Enter output ROM file name (.EEP): ",
                        name))
        return true;
    uint32_t lo, hi;
    if (!get_mem_range(s, flash ? "Program memory save" : "EEPROM memory save", nullptr, nullptr, 0,
                       0, memory_of(s, kind)->top, &lo, &hi))
        return false;
    run_memory_request(s, {.memory = kind, .op = OP_READ, .file = name, .lo = lo, .hi = hi});
    return true;
}

// False when the range prompt failed, which ends the mode.
bool display(isp_session& s, int kind) {
    bool flash = kind == FLASH_MEM;
    uint32_t lo, hi;
    if (!get_mem_range(s, flash ? "Flash memory list" : "EEPROM memory list", nullptr, nullptr, 0,
                       0, memory_of(s, kind)->top, &lo, &hi))
        return false;
    run_memory_request(s, {.memory = kind, .op = OP_LIST, .lo = lo, .hi = hi});
    return true;
}

void alter_flash(isp_session& s) {
    uint32_t a, v;
    if (!get_mem_range(s, "Flash memory write address", nullptr, nullptr, 0, 0,
                       memory_of(s, FLASH_MEM)->top, &a, nullptr) ||
        !get_mem_range(s, "16-bit word to write", nullptr, nullptr, 16, 0, 0xFFFF, &v, nullptr))
        return;
    alter(s, FLASH_MEM, a, v);
}

void alter_eeprom(isp_session& s) {
    uint32_t a, v;
    if (!get_mem_range(s, "EEPROM write address", nullptr, nullptr, 0, 0,
                       memory_of(s, EEPROM_MEM)->top, &a, nullptr) ||
        !get_mem_range(s, "8-bit byte to write", nullptr, nullptr, 16, 0, 255, &v, nullptr))
        return;
    alter(s, EEPROM_MEM, a, v);
}

// WF: the byte, its value, and a confirmation that shows the old value
// and the new one. A chip that does not show the part's device codes is
// refused before anything is asked, a value that would shut the cable out
// before the question.
void write_fuse_byte(isp_session& s) {
    if (!has_fuse_byte(s, FUSE_LOW) || !fuse_write_confirmed(s))
        return;
    static const char* const prompts[] = {
        "Fuse byte to write (L - low): ",
        "Fuse byte to write (L - low, H - high): ",
        "Fuse byte to write (L - low, H - high, X - extended): ",
    };
    int cut;
    if (!read_answer(prompts[s.part->fuses->bytes - 1], &cut))
        return;
    int byte;
    switch (line_buf[0]) {
    case 'l':
    case 'L':
        byte = FUSE_LOW;
        break;
    case 'h':
    case 'H':
        byte = FUSE_HIGH;
        break;
    case 'x':
    case 'X':
        byte = FUSE_EXTENDED;
        break;
    default:
        return;
    }
    if (!has_fuse_byte(s, byte))
        return;
    char label[32];
    snprintf(label, sizeof label, "Fuse %s byte", fuse_name(byte));
    uint32_t v;
    if (!get_mem_range(s, label, nullptr, nullptr, 16, 0, 255, &v, nullptr) ||
        fuse_refused(s, byte, static_cast<uint8_t>(v)))
        return;
    printf("Fuse %s byte: %02x now, %02x to be written\n", fuse_name(byte), read_fuse(s, byte), v);
    if (confirmed())
        run_memory_request(s, {.memory = MEMORY_LFUSE + byte,
                               .op = OP_WRITE,
                               .format = image_format::immediate,
                               .value = v,
                               .confirmed = true});
}

[[noreturn]] void quit(isp_session& s) {
    drive_reset(s, true);
    printf("Reset is active\n");
    end_run(0);
}

void erase_after_confirmation(isp_session& s) {
    printf("\nChip ERASE...\n");
    if (confirmed() && !erase_chip(s))
        end_run(1);
}

void toggle_debug(isp_session& s) {
    s.debug = static_cast<int16_t>((s.debug + 1) & 1);
    printf("debug %s\n", s.debug ? "on" : "off");
}

// The commands. Most let the loop go on; those whose range prompt can fail
// say through run_or_end whether the mode goes on.
struct command_row {
    const char* name;
    void (*run)(isp_session& s) = nullptr;
    bool (*run_or_end)(isp_session& s) = nullptr; // false: the mode ends
};

const command_row commands[] = {
    {.name = "CE", .run = erase_after_confirmation},
    {.name = "WL", .run = lock_bit_menu},
    {.name = "LP", .run = [](isp_session& s) { load_file(s, FLASH_MEM); }},
    {.name = "LE", .run = [](isp_session& s) { load_file(s, EEPROM_MEM); }},
    {.name = "SP", .run_or_end = [](isp_session& s) { return save_file(s, FLASH_MEM); }},
    {.name = "SE", .run_or_end = [](isp_session& s) { return save_file(s, EEPROM_MEM); }},
    {.name = "DP", .run_or_end = [](isp_session& s) { return display(s, FLASH_MEM); }},
    {.name = "DE", .run_or_end = [](isp_session& s) { return display(s, EEPROM_MEM); }},
    {.name = "DD", .run = show_device_codes},
    {.name = "AP", .run = alter_flash},
    {.name = "AE", .run = alter_eeprom},
    {.name = "VP", .run = [](isp_session& s) { verify_against_file(s, FLASH_MEM); }},
    {.name = "VE", .run = [](isp_session& s) { verify_against_file(s, EEPROM_MEM); }},
    {.name = "DF",
     .run = [](isp_session& s) { run_memory_request(s, {.memory = MEMORY_FUSES, .op = OP_LIST}); }},
    {.name = "WF", .run = write_fuse_byte},
    {.name = "DEBUG", .run = toggle_debug},
    {.name = "Q", .run = quit},
};

// Carries out the command in line_buf; false when the mode ends. The whole
// line must be the command, and an over-long line (cut) is no command.
bool run_command(isp_session& s, bool cut) {
    if (!cut && line_buf[0] == '\0') {
        print_menu(s);
        return true;
    }
    if (!cut)
        for (const command_row& c : commands)
            if (strcmp(line_buf, c.name) == 0) {
                if (c.run_or_end)
                    return c.run_or_end(s);
                c.run(s);
                return true;
            }
    printf("Unknown command (");
    print_visible(line_buf);
    printf(")!%c\n", 7);
    return true;
}

} // namespace

void interactive_mode(isp_session& s) {
    printf("Placing chip into RESET\n");
    if (s.port_base == 0) {
        uint16_t base = find_program_cable(s, s.lpt_index);
        if (base == 0)
            end_run(1);
        s.port_base = base;
    }
    drive_reset(s, true);
    port_delay(s, 100);
    enable_or_end(s);
    if (part_named(s))
        printf("Part: %s\n", s.part->name);
    print_menu(s);

    int cut = 0;
    do {
        if (!read_answer("Enter command: ", &cut))
            quit(s); // end of input ends the mode as Q does
        for (char* p = line_buf; *p; p++)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
    } while (run_command(s, cut != 0));
}
