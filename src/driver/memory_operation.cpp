// SPDX-License-Identifier: GPL-3.0-or-later
// -U memory:op:file[:format], the form users of other AVR programmers type:
// the argument checked whole, then handed to the memory runner. A file name
// may hold ':' itself: the last field is a format only when it is one
// character long, so "a:b.hex" is a file and "a:b.hex:i" the same in HEX.
#include "parisp.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void refuse(const char* given, const char* why) {
    fprintf(stderr, "%s: %s (-U %s)!\n", prog_name, why, given);
    end_run(1);
}

const struct {
    char letter;
    int format;
} format_letters[] = {
    {'i', FORMAT_HEX},       {'e', FORMAT_ELF},  {'r', FORMAT_BINARY},
    {'m', FORMAT_IMMEDIATE}, {'t', FORMAT_TEXT},
};

int format_of(char letter) {
    for (const auto& f : format_letters)
        if (f.letter == letter)
            return f.format;
    return -1;
}

const struct {
    const char* name;
    memory_operation op;
} operations[] = {{"w", OP_WRITE}, {"r", OP_READ}, {"v", OP_VERIFY}};

} // namespace

void memory_operation_option(isp_session& s, const char* given) {
    std::string text = given;
    size_t first = text.find(':');
    size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || second + 1 >= text.size())
        refuse(given, "malformed memory operation, use -U memory:op:file[:format]");
    std::string memory_text = text.substr(0, first);
    std::string op_text = text.substr(first + 1, second - first - 1);
    std::string file = text.substr(second + 1);
    int format = FORMAT_BY_CONTENT;
    size_t last = file.rfind(':');
    if (last != std::string::npos && last + 2 == file.size()) {
        format = format_of(file[last + 1]);
        if (format < 0)
            refuse(given, "no such format, use i, e, r, m or t");
        file.resize(last);
        if (file.empty())
            refuse(given, "malformed memory operation, use -U memory:op:file[:format]");
    }
    int memory = memory_named(memory_text.c_str());
    if (memory < 0)
        refuse(given, "no such memory, use flash, eeprom, lfuse, hfuse, efuse or lock");
    const memory_operation* op = nullptr;
    for (const auto& o : operations)
        if (op_text == o.name)
            op = &o.op;
    if (!op)
        refuse(given, "no such operation, use w (write), r (read) or v (verify)");
    bool image = memory == FLASH_MEM || memory == EEPROM_MEM;
    if (format == FORMAT_ELF && *op == OP_READ)
        refuse(given, "ELF files are read only, save as i, r or t");
    if (format == FORMAT_ELF && !image)
        refuse(given, "ELF files give flash and eeprom only");
    if (format == FORMAT_IMMEDIATE && image)
        refuse(given, "an immediate value (m) is for the fuses and the lock byte only");
    memory_request r = {.memory = memory, .op = *op, .file = nullptr, .format = format};
    if (format == FORMAT_IMMEDIATE && *op != OP_READ) {
        uint8_t value = 0;
        if (!parse_byte_value(file.c_str(), &value))
            refuse(given, "not a byte value (0 to 255, as 0xd9, 0331 or 217)");
        r.value = value;
    }
    r.file = file.c_str();
    // A read wakes the chip before anything; a write or verify takes its
    // file first, so that a bad one leaves the chip untouched.
    if (*op == OP_READ)
        enable_or_end(s);
    else
        settle_part(s);
    int done = run_memory_request(s, r);
    if (done < 0 || (done == 0 && !image && *op == OP_WRITE))
        end_run(1);
    note_memory_result(done);
}
