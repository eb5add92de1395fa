// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line options that take arguments: load, save, list, alter
// and verify the memories, and write the fuse bytes.
#include "parisp.h"

#include <cstdio>
#include <cstring>

int memory_option_failed = 0;

// Under -part auto the memories' limits are known once the chip has shown
// its device codes: an option that checks an address or reads a file
// before it talks to the chip wakes it first.
void settle_part(isp_session& s) {
    if (part_pending(s))
        enable_or_end(s);
}

namespace {

// The option's arguments, checked to be there before anything is done.
char** take_arguments(const isp_session& s, int count, int argc, char** argv, int* next) {
    if (argc - *next < count)
        print_usage(s);
    char** args = argv + *next;
    *next += count;
    return args;
}

} // namespace

void note_memory_result(int ok) {
    if (!ok)
        memory_option_failed = 1;
}

namespace {

// The runner's answer for an option: -1 (the chip could not be woken) ends
// the run, a failure is noted and the run goes on.
void carry_out(isp_session& s, const memory_request& r) {
    int done = run_memory_request(s, r);
    if (done < 0)
        end_run(1);
    note_memory_result(done);
}

// The same for the options whose failure ends the run (alter, fuses).
void carry_out_or_end(isp_session& s, const memory_request& r) {
    if (run_memory_request(s, r) != 1)
        end_run(1);
}

void load_program(isp_session& s, const char* file) {
    enable_or_end(s);
    carry_out(s, {.memory = FLASH_MEM, .op = OP_LOAD, .file = file});
}

// The chip is only woken once the file has been read: a bad EEPROM file
// leaves a run that did nothing else free to go interactive.
void load_eeprom(isp_session& s, const char* file) {
    settle_part(s);
    carry_out(s, {.memory = EEPROM_MEM, .op = OP_LOAD, .file = file});
}

// In the format the file's name gives (the text image for most names); the
// whole program memory up to its last word that is not erased.
void save(isp_session& s, int kind, const char* file) {
    enable_or_end(s);
    carry_out(s, {.memory = kind, .op = OP_READ, .file = file});
}

void display(isp_session& s, int kind, const char* n1, const char* n2) {
    settle_part(s);
    uint32_t lo = 0, hi = 0;
    if (!get_mem_range(s, "", n1, n2, 0, 0, memory_of(s, kind)->top, &lo, &hi))
        end_run(1);
    enable_or_end(s);
    carry_out(s, {.memory = kind, .op = OP_LIST, .lo = lo, .hi = hi});
}

// -ap and -ae program the chip directly; the image stays as it was.
void alter(isp_session& s, int kind, const char* address_text, const char* value_text) {
    settle_part(s);
    uint32_t value_max = kind == FLASH_MEM ? 0xFFFF : 0xFF;
    uint32_t a = 0, v = 0;
    if (!get_mem_range(s, "", address_text, nullptr, 0, 0, memory_of(s, kind)->top, &a, nullptr))
        end_run(1);
    if (!get_mem_range(s, "", value_text, nullptr, 16, 0, value_max, &v, nullptr))
        end_run(1);
    enable_or_end(s);
    carry_out_or_end(s, {.memory = kind, .op = OP_ALTER, .address = a, .value = v});
}

// -fl, -fh, -fx: a hexadecimal byte, checked before the chip is woken; a
// value that would shut the cable out is refused, and so is a part without
// the byte and a chip whose device codes do not show the part.
void write_fuse_option(isp_session& s, int memory, const char* value_text) {
    uint32_t v = 0;
    if (!get_mem_range(s, "", value_text, nullptr, 16, 0, 255, &v, nullptr))
        end_run(1);
    enable_or_end(s);
    carry_out_or_end(
        s, {.memory = memory, .op = OP_WRITE, .format = image_format::immediate, .value = v});
}

void verify(isp_session& s, int kind, const char* file) {
    settle_part(s);
    carry_out(s, {.memory = kind, .op = OP_VERIFY, .file = file});
}

// The options, each with the number of arguments it takes after it.
struct memory_option_row {
    const char* name;
    int arguments;
    void (*action)(isp_session& s, char** args);
};

const memory_option_row memory_options[] = {
    {"-lp", 1, [](isp_session& s, char** args) { load_program(s, args[0]); }},
    {"-le", 1, [](isp_session& s, char** args) { load_eeprom(s, args[0]); }},
    {"-sp", 1, [](isp_session& s, char** args) { save(s, FLASH_MEM, args[0]); }},
    {"-se", 1, [](isp_session& s, char** args) { save(s, EEPROM_MEM, args[0]); }},
    {"-dp", 2, [](isp_session& s, char** args) { display(s, FLASH_MEM, args[0], args[1]); }},
    {"-de", 2, [](isp_session& s, char** args) { display(s, EEPROM_MEM, args[0], args[1]); }},
    {"-ap", 2, [](isp_session& s, char** args) { alter(s, FLASH_MEM, args[0], args[1]); }},
    {"-ae", 2, [](isp_session& s, char** args) { alter(s, EEPROM_MEM, args[0], args[1]); }},
    {"-vp", 1, [](isp_session& s, char** args) { verify(s, FLASH_MEM, args[0]); }},
    {"-ve", 1, [](isp_session& s, char** args) { verify(s, EEPROM_MEM, args[0]); }},
    {"-fl", 1, [](isp_session& s, char** args) { write_fuse_option(s, MEMORY_LFUSE, args[0]); }},
    {"-fh", 1, [](isp_session& s, char** args) { write_fuse_option(s, MEMORY_HFUSE, args[0]); }},
    {"-fx", 1, [](isp_session& s, char** args) { write_fuse_option(s, MEMORY_EFUSE, args[0]); }},
};

} // namespace

int memory_option_arguments(const char* option) {
    for (const memory_option_row& row : memory_options)
        if (strcmp(option, row.name) == 0)
            return row.arguments;
    return -1;
}

int memory_option(isp_session& s, const char* option, int argc, char** argv, int* next) {
    for (const memory_option_row& row : memory_options) {
        if (strcmp(option, row.name) == 0) {
            row.action(s, take_arguments(s, row.arguments, argc, argv, next));
            return 1;
        }
    }
    return 0;
}
