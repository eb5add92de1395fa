// SPDX-License-Identifier: GPL-3.0-or-later
// The memory runner: one request of (memory, operation, file, format)
// carried out on program memory, EEPROM, a fuse byte or the lock byte. What
// a request needs from a file or a value is taken first, the chip woken
// after, so that a bad file never leaves the chip touched.
#include "parisp.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

const struct {
    const char* name;
    int memory;
} memory_names[] = {
    {"flash", FLASH_MEM},    {"eeprom", EEPROM_MEM},  {"lfuse", MEMORY_LFUSE},
    {"hfuse", MEMORY_HFUSE}, {"efuse", MEMORY_EFUSE}, {"lock", MEMORY_LOCK},
};

bool is_image(int memory) { return memory == FLASH_MEM || memory == EEPROM_MEM; }
bool is_fuse(int memory) { return memory >= MEMORY_LFUSE && memory <= MEMORY_EFUSE; }
int fuse_of(int memory) { return memory - MEMORY_LFUSE; }

// A fuse or lock file: at most a line of text, or an Intel HEX file of a
// byte or so; this much tells them apart and holds any of them.
constexpr size_t BYTE_FILE_MAX = 4096;

// The byte a fuse or lock file gives: Intel HEX and raw binary the byte at
// address 0, a text file (or the immediate value) a number on a line.
int byte_from_file(const isp_session& s, const char* path, int format, uint8_t* value) {
    if (format == FORMAT_BY_CONTENT || format == FORMAT_TEXT) {
        FILE* f = fopen(path, "r");
        if (!f) {
            report_file_error(s, "open input", path, errno);
            return 0;
        }
        char text[BYTE_FILE_MAX + 1];
        size_t size = fread(text, 1, BYTE_FILE_MAX, f);
        int err = ferror(f) ? errno : 0;
        fclose(f);
        if (err != 0) {
            report_file_error(s, "read input", path, err);
            return 0;
        }
        text[size] = '\0';
        const char* first = text;
        while (isspace(static_cast<unsigned char>(*first)))
            first++;
        if (format == FORMAT_BY_CONTENT && *first == ':')
            format = FORMAT_HEX;
        else if (size < BYTE_FILE_MAX && parse_byte_value(text, value))
            return 1;
        else {
            say_err(s, "No byte value in %s (a file of one line such as 0xd9 gives one)\n", path);
            return 0;
        }
    }
    auto image = std::make_unique<mem_buffer>();
    erase_image(image.get());
    if (!load_image_file_as(s, EEPROM_MEM, path, format, image.get()))
        return 0;
    if (!image->given[0]) {
        say_err(s, "No byte value in %s: it gives nothing at address 0\n", path);
        return 0;
    }
    *value = static_cast<uint8_t>(image->cells[0]);
    return 1;
}

// The byte the request gives to write or to compare with.
int requested_byte(const isp_session& s, const memory_request& r, uint8_t* value) {
    if (r.format == FORMAT_IMMEDIATE) {
        *value = static_cast<uint8_t>(r.value);
        return 1;
    }
    return byte_from_file(s, r.file, r.format, value);
}

// A fuse or lock byte read into a file: a line "0xNN" (text and immediate),
// Intel HEX or raw binary of one byte at address 0.
int save_byte(const isp_session& s, const memory_request& r, const char* label, uint8_t value) {
    int format = r.format == FORMAT_BY_CONTENT ? format_by_extension(r.file) : r.format;
    int ok;
    if (format == FORMAT_HEX || format == FORMAT_BINARY) {
        auto image = std::make_unique<mem_buffer>();
        erase_image(image.get());
        give_entry(image.get(), 0, value);
        char* bytes = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&bytes, &size);
        if (!f) {
            report_file_error(s, "write output", r.file, errno);
            return 0;
        }
        int made = format == FORMAT_HEX ? write_hex_image(s, f, EEPROM_MEM, image.get())
                                        : write_binary_image(s, f, EEPROM_MEM, image.get());
        made = fclose(f) == 0 && made;
        std::unique_ptr<char, decltype(&free)> owned(bytes, free);
        ok = made && write_bytes_file(s, r.file, bytes, size);
    } else {
        char line[8];
        int size = snprintf(line, sizeof line, "0x%02x\n", value);
        ok = write_bytes_file(s, r.file, line, static_cast<size_t>(size));
    }
    if (ok)
        say_out(s, "%s %02x written to %s\n", label, value, r.file);
    return ok;
}

int compare_byte(const isp_session& s, const char* label, uint8_t chip, uint8_t wanted,
                 uint8_t bits) {
    if ((chip & bits) == (wanted & bits)) {
        say_out(s, "%s verified: %02x\n", label, chip);
        return 1;
    }
    say_err(s, "%s verify failed: chip %02x, file %02x\n", label, chip, wanted);
    return 0;
}

// A page-mode part has the lock bits its row names; a classic part two.
uint8_t lock_bits_of(const isp_session& s) {
    return s.part->lock == LOCK_BYTE ? s.part->lock_bits : 0x03;
}

bool lock_shown(const isp_session& s) {
    return s.part->lock == LOCK_BYTE || (s.part->fuses && s.part->fuses->classic);
}

int run_fuse(isp_session& s, const memory_request& r) {
    int byte = fuse_of(r.memory);
    uint8_t value = 0;
    if ((r.op == OP_LOAD || r.op == OP_WRITE || r.op == OP_VERIFY) && !requested_byte(s, r, &value))
        return 0;
    if (!enable_programming(s))
        return -1;
    if (!r.confirmed && !has_fuse_byte(s, byte))
        return 0;
    char label[32];
    snprintf(label, sizeof label, "Fuse %s byte", fuse_name(byte));
    switch (r.op) {
    case OP_LOAD:
    case OP_WRITE:
        if (!r.confirmed && (!fuse_write_confirmed(s) || fuse_refused(s, byte, value)))
            return 0;
        return write_fuse(s, byte, value);
    case OP_READ:
        return save_byte(s, r, label, read_fuse(s, byte));
    case OP_VERIFY:
        return compare_byte(s, label, read_fuse(s, byte), value, s.part->fuses->valid[byte]);
    default:
        say_err(s, "Error! run_memory_request: no such operation on a fuse byte (%d)!\n", r.op);
        return 0;
    }
}

// Lock bits once programmed stay so until Chip Erase: a write checks that
// each bit the value programs reads programmed.
int run_lock(isp_session& s, const memory_request& r) {
    uint8_t value = 0;
    if ((r.op == OP_LOAD || r.op == OP_WRITE || r.op == OP_VERIFY) && !requested_byte(s, r, &value))
        return 0;
    if (!enable_programming(s))
        return -1;
    uint8_t bits = lock_bits_of(s);
    switch (r.op) {
    case OP_LOAD:
        write_lock_byte(s, value);
        return 1;
    case OP_WRITE: {
        write_lock_byte(s, value);
        if (!lock_shown(s)) {
            say_out(s, "Lock byte sent: %02x (the %s does not show it to a read)\n", value,
                    s.part->name);
            return 1;
        }
        uint8_t now = read_lock_value(s);
        if ((now & ~value & bits) != 0) {
            say_err(s, "Error! Write to lock byte failed! (0x%x!=0x%x)\n", now, value);
            return 0;
        }
        say_out(s, "Lock byte written: %02x\n", now);
        return 1;
    }
    case OP_READ:
        return lock_readable(s) && save_byte(s, r, "Lock byte", read_lock_value(s));
    case OP_VERIFY:
        return lock_readable(s) && compare_byte(s, "Lock byte", read_lock_value(s), value, bits);
    default:
        say_err(s, "Error! run_memory_request: no such operation on the lock byte (%d)!\n", r.op);
        return 0;
    }
}

// A read of the whole program memory ends at its last word that is not
// erased (address 0 always in); a range is read as given.
int read_to_file(isp_session& s, const memory_request& r) {
    const memory_desc* m = memory_of(s, r.memory);
    int format = r.format == FORMAT_BY_CONTENT ? format_by_extension(r.file) : r.format;
    if (format != FORMAT_TEXT && format != FORMAT_HEX && format != FORMAT_BINARY) {
        say_err(s, "Error! run_memory_request: no writer of format %d!\n", format);
        return 0;
    }
    bool whole = r.lo == RANGE_NONE;
    uint32_t lo = whole ? 0 : r.lo, hi = whole ? m->top : r.hi;
    if (r.memory == FLASH_MEM)
        read_flash_range(s, lo, hi);
    else
        read_eeprom_range(s, lo, hi);
    if (whole && r.memory == FLASH_MEM) {
        s.image.hi = m->top;
        while (s.image.hi > 0 && s.image.cells[s.image.hi] == 0xFFFF)
            s.image.hi--;
    }
    if (format == FORMAT_TEXT)
        return write_data_file(s, r.memory, r.file, &s.image);
    // The other writers write the entries an image gives: those read.
    auto read = std::make_unique<mem_buffer>();
    erase_image(read.get());
    for (uint32_t a = s.image.lo; a <= s.image.hi && a < IMAGE_SIZE; a++)
        give_entry(read.get(), a, s.image.cells[a]);
    return write_image_file(s, r.memory, r.file, format, read.get());
}

int load_into_image(isp_session& s, const memory_request& r) {
    if (r.format == FORMAT_BY_CONTENT)
        return read_rom_file(s, r.memory, r.file);
    return load_image_file_as(s, r.memory, r.file, r.format, &s.image);
}

int alter_cell(isp_session& s, const memory_request& r) {
    uint32_t a = r.address, v = r.value;
    if (r.keep_in_image)
        s.image.cells[a] = static_cast<uint16_t>(v);
    if (r.memory == FLASH_MEM)
        return prog_flash_word(s, a, static_cast<uint16_t>(v)) ? 1 : 0;
    return prog_mem_byte(s, EEPROM_BYTE, a >> 8, a & 0xFF, static_cast<int>(v)) != -1;
}

int run_image(isp_session& s, const memory_request& r) {
    switch (r.op) {
    case OP_LOAD:
    case OP_WRITE:
        if (!load_into_image(s, r))
            return 0;
        if (!enable_programming(s))
            return -1;
        if (!burn_memory(s, r.memory))
            return 0;
        return r.op == OP_LOAD || verify_image(s, r.memory, &s.image);
    case OP_VERIFY:
        return verify_file_as(s, r.memory, r.file, r.format);
    default:
        break;
    }
    if (!enable_programming(s))
        return -1;
    switch (r.op) {
    case OP_READ:
        return read_to_file(s, r);
    case OP_LIST:
        if (r.memory == FLASH_MEM)
            list_flash(s, r.lo, r.hi);
        else
            list_eeprom(s, r.lo, r.hi);
        return 1;
    case OP_ALTER:
        return alter_cell(s, r);
    default:
        return 0;
    }
}

bool has_extension(const char* path, const char* extension) {
    size_t n = strlen(path), e = strlen(extension);
    return n > e && strcasecmp(path + n - e, extension) == 0;
}

} // namespace

int run_memory_request(isp_session& s, const memory_request& r) {
    if (is_image(r.memory))
        return run_image(s, r);
    if (is_fuse(r.memory))
        return run_fuse(s, r);
    if (r.memory == MEMORY_LOCK)
        return run_lock(s, r);
    if (r.memory == MEMORY_FUSES && r.op == OP_LIST) {
        if (!enable_programming(s))
            return -1;
        return show_fuses(s);
    }
    say_err(s, "Error! run_memory_request: bad memory (%d)!\n", r.memory);
    return 0;
}

int memory_named(const char* name) {
    for (const auto& m : memory_names)
        if (strcmp(name, m.name) == 0)
            return m.memory;
    return -1;
}

const char* memory_name(int memory) {
    for (const auto& m : memory_names)
        if (m.memory == memory)
            return m.name;
    return "?";
}

int format_by_extension(const char* path) {
    if (has_extension(path, ".hex") || has_extension(path, ".ihx"))
        return FORMAT_HEX;
    if (has_extension(path, ".bin") || has_extension(path, ".raw"))
        return FORMAT_BINARY;
    return FORMAT_TEXT;
}

int parse_byte_value(const char* text, uint8_t* value) {
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    if (!isdigit(static_cast<unsigned char>(*text)))
        return 0;
    errno = 0;
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 0);
    while (isspace(static_cast<unsigned char>(*end)))
        end++;
    if (errno != 0 || *end != '\0' || v > 0xFF)
        return 0;
    *value = static_cast<uint8_t>(v);
    return 1;
}
