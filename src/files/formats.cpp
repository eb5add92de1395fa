// SPDX-License-Identifier: GPL-3.0-or-later
// The format table: one row for each format an image file comes in and each
// form of -U's values, and what loading, saving, -U and romconv derive from
// it. A new format is a row here and its reader and writer.
#include "files.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// No text starts with the ELF magic number.
bool elf_magic(const unsigned char* bytes, size_t size) {
    static const unsigned char magic[] = {0x7f, 'E', 'L', 'F'};
    return size >= sizeof magic && memcmp(bytes, magic, sizeof magic) == 0;
}

// A text image record never starts with ':' (its first field is a hex
// number).
bool colon_first(const unsigned char* bytes, size_t size) {
    size_t at = 0;
    while (at < size && isspace(bytes[at]))
        at++;
    return at < size && bytes[at] == ':';
}

// The order of the rows is the order in which messages and the usage list
// the formats: the image file formats, then the forms of -U's values.
constexpr format_row rows[] = {
    {.format = image_format::hex,
     .name = "Intel HEX",
     .letter = 'i',
     .form = format_form::file,
     .endings = {".hex", ".ihx", ".ihex"},
     .memory_endings = {},
     .recognises = colon_first,
     .name_is_a_hint = true,
     .images_only = false,
     .read = read_hex_image,
     .write = write_hex_image,
     .description = "Intel HEX"},
    {.format = image_format::elf,
     .name = "ELF",
     .letter = 'e',
     .form = format_form::file,
     .endings = {".elf"},
     .memory_endings = {},
     .recognises = elf_magic,
     .name_is_a_hint = false,
     .images_only = true,
     .read = read_elf_image,
     .write = nullptr,
     .description = "ELF file from the linker"},
    {.format = image_format::binary,
     .name = "raw binary",
     .letter = 'r',
     .form = format_form::file,
     .endings = {".bin", ".raw"},
     .memory_endings = {},
     .recognises = nullptr,
     .name_is_a_hint = false,
     .images_only = false,
     .read = read_binary_image,
     .write = write_binary_image,
     .description = "raw binary from address 0, gaps filled with 0xFF"},
    {.format = image_format::text,
     .name = "text image",
     .letter = 't',
     .form = format_form::file,
     .endings = {},
     .memory_endings = {{".rom", FLASH_MEM}, {".eep", EEPROM_MEM}},
     .recognises = nullptr,
     .name_is_a_hint = true,
     .images_only = false,
     .read = read_text_image,
     .write = write_text_records,
     .description = "image file"},
    {.format = image_format::by_content,
     .name = "the format told by content",
     .letter = 'a',
     .form = format_form::by_content,
     .endings = {},
     .memory_endings = {},
     .recognises = nullptr,
     .name_is_a_hint = false,
     .images_only = false,
     .read = nullptr,
     .write = nullptr,
     .description = nullptr},
    {.format = image_format::immediate,
     .name = "the values themselves",
     .letter = 'm',
     .form = format_form::values,
     .endings = {},
     .memory_endings = {},
     .recognises = nullptr,
     .name_is_a_hint = false,
     .images_only = false,
     .read = nullptr,
     .write = nullptr,
     .description = nullptr},
    {.format = image_format::hex_list,
     .name = "hexadecimal values",
     .letter = 'h',
     .form = format_form::list,
     .endings = {},
     .memory_endings = {},
     .recognises = nullptr,
     .name_is_a_hint = false,
     .images_only = false,
     .read = nullptr,
     .write = write_hex_list,
     .description = nullptr},
    {.format = image_format::decimal_list,
     .name = "decimal values",
     .letter = 'd',
     .form = format_form::list,
     .endings = {},
     .memory_endings = {},
     .recognises = nullptr,
     .name_is_a_hint = false,
     .images_only = false,
     .read = nullptr,
     .write = write_decimal_list,
     .description = nullptr},
    {.format = image_format::octal_list,
     .name = "octal values",
     .letter = 'o',
     .form = format_form::list,
     .endings = {},
     .memory_endings = {},
     .recognises = nullptr,
     .name_is_a_hint = false,
     .images_only = false,
     .read = nullptr,
     .write = write_octal_list,
     .description = nullptr},
    {.format = image_format::binary_list,
     .name = "binary values",
     .letter = 'b',
     .form = format_form::list,
     .endings = {},
     .memory_endings = {},
     .recognises = nullptr,
     .name_is_a_hint = false,
     .images_only = false,
     .read = nullptr,
     .write = write_binary_list,
     .description = nullptr},
};

constexpr size_t ROWS = sizeof rows / sizeof rows[0];

// Every format but unnamed has its row, and once: the rows' formats are
// the values from text on, each once, in whatever order the rows list them.
constexpr bool one_row_each() {
    for (size_t i = 0; i < ROWS; i++) {
        size_t value = static_cast<size_t>(rows[i].format);
        if (value < static_cast<size_t>(image_format::text) || value > ROWS)
            return false;
        for (size_t j = i + 1; j < ROWS; j++)
            if (rows[j].format == rows[i].format)
                return false;
    }
    return true;
}
static_assert(one_row_each(), "each format has one row");

// A -U letter stands for one row.
constexpr bool letters_unique() {
    for (size_t i = 0; i < ROWS; i++)
        for (size_t j = i + 1; j < ROWS; j++)
            if (rows[i].letter == rows[j].letter)
                return false;
    return true;
}
static_assert(letters_unique(), "each -U letter names one format");

} // namespace

std::span<const format_row> all_formats() { return rows; }

const format_row* format_row_of(image_format format) {
    for (const format_row& row : rows)
        if (row.format == format)
            return &row;
    return nullptr;
}

const format_row* format_of_letter(char letter) {
    for (const format_row& row : rows)
        if (row.letter == letter)
            return &row;
    return nullptr;
}

image_format format_by_name(const char* path) {
    size_t n = strlen(path);
    for (const format_row& row : rows) {
        for (const char* ending : row.endings) {
            if (!ending)
                break;
            size_t e = strlen(ending);
            if (n > e && strcasecmp(path + n - e, ending) == 0)
                return row.format;
        }
    }
    return image_format::unnamed;
}

image_format format_by_content(const unsigned char* bytes, size_t size) {
    for (const format_row& row : rows)
        if (row.recognises && row.recognises(bytes, size))
            return row.format;
    return image_format::text;
}

image_format format_to_read(image_format named, const char* path) {
    if (named != image_format::unnamed)
        return named;
    image_format by_name = format_by_name(path);
    if (by_name == image_format::unnamed || format_row_of(by_name)->name_is_a_hint)
        return image_format::by_content;
    return by_name;
}

std::string listed(const std::vector<std::string>& words, const char* conjunction) {
    std::string text;
    for (size_t i = 0; i < words.size(); i++) {
        if (i > 0)
            text += i + 1 == words.size() ? std::string(" ") + conjunction + " " : ", ";
        text += words[i];
    }
    return text;
}

std::string format_letters(bool (*pick)(const format_row& row), const char* conjunction) {
    std::vector<std::string> letters;
    for (const format_row& row : rows)
        if (pick(row))
            letters.push_back(std::string(1, row.letter));
    return listed(letters, conjunction);
}
