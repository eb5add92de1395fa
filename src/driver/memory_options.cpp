// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line options that take arguments: load, save, list, alter
// and verify the memories, and write the fuse bytes.
#include "parisp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int memory_option_failed = 0;

namespace {

// The option's arguments, checked to be there before anything is done.
char** take_arguments(int count, int argc, char** argv, int* next) {
    if (argc - *next < count)
        print_usage();
    char** args = argv + *next;
    *next += count;
    return args;
}

void note(int ok) {
    if (!ok)
        memory_option_failed = 1;
}

// Under -part auto the memories' limits are known once the chip has shown
// its device codes: an option that checks an address or reads a file
// before it talks to the chip wakes it first.
void settle_part() {
    if (part_pending())
        enable_programming();
}

// Only the last word that is not erased ends the saved file; address 0 is
// always written.
void trim_flash_range() {
    range_hi = memory_of(FLASH_MEM)->top;
    while (range_hi > 0 && mem_image[range_hi] == 0xFFFF)
        range_hi--;
}

void load_program(const char* file) {
    enable_programming();
    note(read_rom_file(FLASH_MEM, file) && burn_memory(FLASH_MEM));
}

// The chip is only woken once the file has been read: a bad EEPROM file
// leaves a run that did nothing else free to go interactive.
void load_eeprom(const char* file) {
    settle_part();
    if (!read_rom_file(EEPROM_MEM, file)) {
        note(0);
        return;
    }
    enable_programming();
    note(burn_memory(EEPROM_MEM));
}

void save_program(const char* file) {
    enable_programming();
    read_flash_range(0, memory_of(FLASH_MEM)->top);
    trim_flash_range();
    note(write_data_file(FLASH_MEM, file, mem_image, range_lo, range_hi));
}

void save_eeprom(const char* file) {
    enable_programming();
    read_eeprom_range(0, memory_of(EEPROM_MEM)->top);
    note(write_data_file(EEPROM_MEM, file, mem_image, range_lo, range_hi));
}

void display(int kind, const char* n1, const char* n2) {
    settle_part();
    uint32_t lo = 0, hi = 0;
    if (!get_mem_range("", n1, n2, 0, 0, memory_of(kind)->top, &lo, &hi))
        exit(1);
    enable_programming();
    if (kind == FLASH_MEM)
        list_flash(lo, hi);
    else
        list_eeprom(lo, hi);
}

// -ap and -ae program the chip directly; the image stays as it was.
void alter(int kind, const char* address_text, const char* value_text) {
    settle_part();
    uint32_t value_max = kind == FLASH_MEM ? 0xFFFF : 0xFF;
    uint32_t a = 0, v = 0;
    if (!get_mem_range("", address_text, nullptr, 0, 0, memory_of(kind)->top, &a, nullptr))
        exit(1);
    if (!get_mem_range("", value_text, nullptr, 16, 0, value_max, &v, nullptr))
        exit(1);
    enable_programming();
    if (kind == FLASH_MEM) {
        if (prog_mem_byte(FLASH_LOW, a >> 8, a & 0xFF, v & 0xFF) == -1)
            exit(1);
        if (prog_mem_byte(FLASH_HIGH, a >> 8, a & 0xFF, (v >> 8) & 0xFF) == -1)
            exit(1);
    } else if (prog_mem_byte(EEPROM_BYTE, a >> 8, a & 0xFF, v) == -1) {
        exit(1);
    }
}

// -fl, -fh, -fx: a hexadecimal byte, checked before the chip is woken; a
// value that would shut the cable out is refused, and so is a part without
// the byte and a chip whose device codes do not show the part.
void write_fuse_option(int byte, const char* value_text) {
    uint32_t v = 0;
    if (!get_mem_range("", value_text, nullptr, 16, 0, 255, &v, nullptr))
        exit(1);
    enable_programming();
    if (!has_fuse_byte(byte) || !fuse_write_confirmed() ||
        fuse_refused(byte, static_cast<uint8_t>(v)) || !write_fuse(byte, static_cast<uint8_t>(v)))
        exit(1);
}

void verify(int kind, const char* file) {
    settle_part();
    note(verify_file(kind, file));
}

// The options, each with the number of arguments it takes after it.
struct memory_option_row {
    const char* name;
    int arguments;
    void (*action)(char** args);
};

const memory_option_row memory_options[] = {
    {"-lp", 1, [](char** args) { load_program(args[0]); }},
    {"-le", 1, [](char** args) { load_eeprom(args[0]); }},
    {"-sp", 1, [](char** args) { save_program(args[0]); }},
    {"-se", 1, [](char** args) { save_eeprom(args[0]); }},
    {"-dp", 2, [](char** args) { display(FLASH_MEM, args[0], args[1]); }},
    {"-de", 2, [](char** args) { display(EEPROM_MEM, args[0], args[1]); }},
    {"-ap", 2, [](char** args) { alter(FLASH_MEM, args[0], args[1]); }},
    {"-ae", 2, [](char** args) { alter(EEPROM_MEM, args[0], args[1]); }},
    {"-vp", 1, [](char** args) { verify(FLASH_MEM, args[0]); }},
    {"-ve", 1, [](char** args) { verify(EEPROM_MEM, args[0]); }},
    {"-fl", 1, [](char** args) { write_fuse_option(FUSE_LOW, args[0]); }},
    {"-fh", 1, [](char** args) { write_fuse_option(FUSE_HIGH, args[0]); }},
    {"-fx", 1, [](char** args) { write_fuse_option(FUSE_EXTENDED, args[0]); }},
};

} // namespace

int memory_option_arguments(const char* option) {
    for (const memory_option_row& row : memory_options)
        if (strcmp(option, row.name) == 0)
            return row.arguments;
    return -1;
}

int memory_option(const char* option, int argc, char** argv, int* next) {
    for (const memory_option_row& row : memory_options) {
        if (strcmp(option, row.name) == 0) {
            row.action(take_arguments(row.arguments, argc, argv, next));
            return 1;
        }
    }
    return 0;
}
