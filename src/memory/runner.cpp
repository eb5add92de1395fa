// SPDX-License-Identifier: GPL-3.0-or-later
// The memory runner: one request of (memory, operation, file, format)
// carried out on program memory, EEPROM, a fuse byte, the lock byte, the
// signature or the calibration bytes. What a request needs from a file or a
// value is taken first, the chip woken after, so that a bad file never
// leaves the chip touched.
#include "chip_memory.h"
#include "runner.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const struct {
    const char* name;
    int memory;
} memory_names[] = {
    {"flash", FLASH_MEM},
    {"eeprom", EEPROM_MEM},
    {"lfuse", MEMORY_LFUSE},
    {"hfuse", MEMORY_HFUSE},
    {"efuse", MEMORY_EFUSE},
    {"lock", MEMORY_LOCK},
    {"signature", MEMORY_SIGNATURE},
    {"calibration", MEMORY_CALIBRATION},
};

bool is_image(int memory) { return memory == FLASH_MEM || memory == EEPROM_MEM; }
bool is_fuse(int memory) { return memory >= MEMORY_LFUSE && memory <= MEMORY_EFUSE; }
int fuse_of(int memory) { return memory - MEMORY_LFUSE; }

// ---------------------------------------------------------------- input

// The values of a list given on the command line, as the bytes of a memory
// from its address 0.
int take_list(const isp_session& s, const memory_request& r, std::vector<uint8_t>* values) {
    std::string why;
    if (parse_value_list(r.file, strlen(r.file), values, &why))
        return 1;
    say_err(s, "Not a list of byte values: %s (%s)\n", r.file, why.c_str());
    return 0;
}

// The file (or stream) a byte memory's values come from: Intel HEX and raw
// binary give bytes at their addresses, a text file a list of values. Its
// bytes in *values, and in *stray the first address of one outside
// 0..size-1 (UINT32_MAX: none).
int take_byte_file(const isp_session& s, const memory_request& r, std::vector<uint8_t>* values,
                   uint32_t* stray) {
    std::vector<unsigned char> read;
    if (!r.content && !file_done(read_whole_input(s.channel, s.stop, r.file, r.stream, &read)))
        return 0;
    const std::vector<unsigned char>& content = r.content ? *r.content : read;
    image_format format = r.format;
    if (format == image_format::unnamed && r.stream < 0)
        format = format_by_name(r.file);
    if (format == image_format::unnamed || format == image_format::by_content)
        format = format_by_content(content.data(), content.size());
    if (format_row_of(format)->images_only) {
        say_err(s, "%s is an %s file, which gives flash and eeprom only\n", r.file,
                format_row_of(format)->name);
        return 0;
    }
    if (format == image_format::text) {
        std::string why;
        if (parse_value_list(reinterpret_cast<const char*>(content.data()), content.size(), values,
                             &why))
            return 1;
        say_err(s, "No byte value in %s: %s\n", r.file, why.c_str());
        return 0;
    }
    auto image = std::make_unique<mem_buffer>();
    erase_image(image.get());
    if (!file_done(load_image_bytes(*file_memory_of(s, BYTES_MEM), file_channel(s), s.stop, r.file,
                                    content.data(), content.size(), format, image.get())))
        return 0;
    values->clear();
    *stray = UINT32_MAX;
    for (uint32_t a = 0; a < IMAGE_SIZE; a++) {
        if (!image->given[a])
            continue;
        if (a != values->size() && *stray == UINT32_MAX)
            *stray = a;
        values->push_back(static_cast<uint8_t>(image->cells[a]));
    }
    return 1;
}

// A fuse or the lock byte is one byte, the signature three: a file of
// another size is the wrong file (a flash program's first byte written as
// a fuse would set its clock source at random).
int take_bytes(const isp_session& s, const memory_request& r, std::vector<uint8_t>* values) {
    int size = byte_memory_size(s, r.memory);
    if (size == 0) {
        say_err(s, "The %s has no %s bytes!\n", s.part->name, memory_name(r.memory));
        return 0;
    }
    uint32_t stray = UINT32_MAX;
    if (r.format == image_format::immediate ? !take_list(s, r, values)
                                            : !take_byte_file(s, r, values, &stray))
        return 0;
    if (values->size() != static_cast<size_t>(size)) {
        if (size == 1)
            say_err(s, "%s takes one byte: %s gives %zu\n", memory_name(r.memory), r.file,
                    values->size());
        else
            say_err(s, "%s takes %d bytes: %s gives %zu\n", memory_name(r.memory), size, r.file,
                    values->size());
        return 0;
    }
    if (stray != UINT32_MAX) {
        say_err(s, "%s takes its bytes from address 0: %s gives one at 0x%x\n",
                memory_name(r.memory), r.file, static_cast<unsigned>(stray));
        return 0;
    }
    return 1;
}

// Program memory or EEPROM: the list's bytes from address 0 (a flash word
// low byte first), or the file read whole against the part's memory.
int take_image(const isp_session& s, const memory_request& r, mem_buffer* image) {
    const memory_geometry& g = *memory_of(s, r.memory);
    erase_image(image);
    if (r.format == image_format::immediate) {
        std::vector<uint8_t> values;
        if (!take_list(s, r, &values))
            return 0;
        auto placed = std::make_unique<byte_image>();
        begin_byte_image(g, s.channel, placed.get(), image);
        for (size_t at = 0; at < values.size(); at++)
            if (!place_byte(placed.get(), at, values[at], "in the list"))
                return 0;
        return 1;
    }
    if (r.content)
        return file_done(load_image_bytes(g, file_channel(s), s.stop, r.file, r.content->data(),
                                          r.content->size(), r.format, image));
    if (r.stream < 0)
        return file_done(load_image_file(g, file_channel(s), s.stop, r.file, r.format, image));
    std::vector<unsigned char> content;
    return file_done(read_whole_input(s.channel, s.stop, r.file, r.stream, &content)) &&
           file_done(load_image_bytes(g, file_channel(s), s.stop, r.file, content.data(),
                                      content.size(), r.format, image));
}

// ---------------------------------------------------------------- output

// The format a read writes: the one named, else the file's name's (a
// stream, or a name that says none: the text form).
image_format output_format(const memory_request& r) {
    image_format format = r.format;
    if (format == image_format::unnamed && r.stream < 0)
        format = format_by_name(r.file);
    return format == image_format::unnamed ? image_format::text : format;
}

// A format the program reads but does not write (ELF: the tool chain makes
// such files, never a read).
int refuse_read_only(const isp_session& s, const memory_request& r, const format_row& row) {
    std::vector<std::string> endings;
    for (const format_row& written : all_formats()) {
        if (written.form != format_form::file || !written.write)
            continue;
        const char* first =
            written.endings[0] ? written.endings[0] : written.memory_endings[0].ending;
        if (first)
            endings.push_back(first);
    }
    say_err(s, "Cannot write output file %s!\n", r.file);
    say_err(s, "%s: %s files are read, not written (save as %s)\n", r.file, row.name,
            listed(endings, "or").c_str());
    return 0;
}

// The board is written back when the run ends: a save onto it would say
// "written" and then be replaced.
bool board_file(const isp_session& s, const char* path) {
    if (!port_holds_file(s.io, path))
        return false;
    say_err(s, "Cannot write output file %s!\n", path);
    say_err(s, "%s: it is the board file of this run\n", path);
    return true;
}

int put_output(const isp_session& s, const memory_request& r, const std::string& bytes) {
    if (r.stream >= 0)
        return file_done(
            write_bytes_stream(s.channel, s.stop, r.stream, r.file, bytes.data(), bytes.size()));
    if (board_file(s, r.file))
        return 0;
    return file_done(write_bytes_file(s.channel, s.stop, r.file, bytes.data(), bytes.size()));
}

// Bytes as " 1e 95 0f" for the messages.
std::string shown_bytes(const std::vector<uint8_t>& values) {
    std::string text;
    char one[4];
    for (uint8_t v : values) {
        snprintf(one, sizeof one, " %02x", v);
        text += one;
    }
    return text;
}

// A byte memory read into a file: Intel HEX or raw binary of its bytes from
// address 0, else a line of values ("0xd9", as the text and immediate forms
// too write it).
int save_bytes(const isp_session& s, const memory_request& r, const char* label,
               const std::vector<uint8_t>& values) {
    image_format format = output_format(r);
    const format_row* row = format_row_of(format);
    if (row->form == format_form::file && !row->write)
        return refuse_read_only(s, r, *row);
    // A byte memory's text form is a list of values, and so is any form
    // that is no file's.
    if (format == image_format::text ||
        (row->form != format_form::file && row->form != format_form::list))
        format = image_format::hex_list;
    auto image = std::make_unique<mem_buffer>();
    erase_image(image.get());
    for (size_t at = 0; at < values.size(); at++)
        give_entry(image.get(), static_cast<uint32_t>(at), values[at]);
    std::string bytes;
    if (!render_image(*file_memory_of(s, BYTES_MEM), format, image.get(), &bytes)) {
        report_file_error(s.channel, "write output", r.file, ENOMEM);
        return 0;
    }
    if (!put_output(s, r, bytes))
        return 0;
    say_out(s, "%s%s written to %s\n", label, shown_bytes(values).c_str(), r.file);
    return 1;
}

// Only the bits the memory has are compared (a fuse's unused bits read 1).
int compare_bytes(isp_session& s, const char* label, const std::vector<uint8_t>& chip,
                  const std::vector<uint8_t>& wanted, uint8_t bits) {
    bool same = chip.size() == wanted.size();
    for (size_t i = 0; same && i < chip.size(); i++)
        same = (chip[i] & bits) == (wanted[i] & bits);
    if (same) {
        say_out(s, "%s verified:%s\n", label, shown_bytes(chip).c_str());
        return 1;
    }
    std::string was = shown_bytes(chip), want = shown_bytes(wanted);
    say_err(s, "%s verify failed: chip%s, file%s\n", label, was.c_str(), want.c_str());
    return 0;
}

// ---------------------------------------------------------------- byte memories

// The values a write or verify of a byte memory gives: the caller's one
// value, what was taken beforehand, or its file or list now.
int wanted_bytes(const isp_session& s, const memory_request& r, std::vector<uint8_t>* values) {
    if (r.input) {
        *values = r.input->bytes;
        return 1;
    }
    if (r.format == image_format::immediate && !r.file) {
        *values = {static_cast<uint8_t>(r.value)};
        return 1;
    }
    return take_bytes(s, r, values);
}

int run_fuse(isp_session& s, const memory_request& r, uint8_t value) {
    int byte = fuse_of(r.memory);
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
        return save_bytes(s, r, label, {read_fuse(s, byte)});
    case OP_VERIFY:
        return compare_bytes(s, label, {read_fuse(s, byte)}, {value}, s.part->fuses->valid[byte]);
    default:
        say_err(s, "Error! run_memory_request: no such operation on a fuse byte (%d)!\n", r.op);
        return 0;
    }
}

// Lock bits once programmed stay so until Chip Erase: a write is checked to
// leave the chip holding the value, and a bit the value would unprogram is
// one only an erase unprograms.
int run_lock(isp_session& s, const memory_request& r, uint8_t value) {
    uint8_t bits = lock_bits_of(s);
    switch (r.op) {
    case OP_LOAD:
        write_lock_byte(s, value);
        return 1;
    case OP_WRITE: {
        if (!lock_shown(s)) {
            write_lock_byte(s, value);
            say_out(s, "Lock byte sent: %02x (the %s does not show it to a read)\n", value,
                    s.part->name);
            return 1;
        }
        uint8_t before = read_lock_value(s);
        write_lock_byte(s, value);
        uint8_t now = read_lock_value(s);
        if (((now ^ value) & bits) != 0) {
            say_err(s, "Error! Write to lock byte failed! (0x%x!=0x%x)\n", now, value);
            if ((~before & value & bits) != 0)
                say_err(s, "(lock bits can only be cleared: erase the chip first, -ce)\n");
            return 0;
        }
        say_out(s, "Lock byte written: %02x\n", now);
        return 1;
    }
    case OP_READ:
        return lock_readable(s) && save_bytes(s, r, "Lock byte", {read_lock_value(s)});
    case OP_VERIFY:
        return lock_readable(s) &&
               compare_bytes(s, "Lock byte", {read_lock_value(s)}, {value}, bits);
    default:
        say_err(s, "Error! run_memory_request: no such operation on the lock byte (%d)!\n", r.op);
        return 0;
    }
}

// The signature and the calibration bytes are read only.
int run_read_only(isp_session& s, const memory_request& r, const std::vector<uint8_t>& wanted) {
    std::vector<uint8_t> chip;
    const char* label = "Signature";
    if (r.memory == MEMORY_SIGNATURE) {
        uint8_t codes[3];
        read_device_codes(s, codes);
        chip.assign(codes, codes + 3);
    } else {
        int size = byte_memory_size(s, r.memory);
        if (size == 0) {
            say_err(s, "The %s has no calibration bytes!\n", s.part->name);
            return 0;
        }
        for (int i = 0; i < size; i++)
            chip.push_back(read_calibration_byte(s, i));
        label = size == 1 ? "Calibration byte" : "Calibration bytes";
    }
    if (r.op == OP_READ)
        return save_bytes(s, r, label, chip);
    if (r.op == OP_VERIFY)
        return compare_bytes(s, label, chip, wanted, 0xFF);
    say_err(s, "%s is read only: use r (read) or v (verify)\n", memory_name(r.memory));
    return 0;
}

int run_bytes(isp_session& s, const memory_request& r) {
    std::vector<uint8_t> wanted;
    bool takes_values = r.op == OP_LOAD || r.op == OP_WRITE || r.op == OP_VERIFY;
    if (takes_values && !wanted_bytes(s, r, &wanted))
        return 0;
    if (!enable_programming(s))
        return -1;
    uint8_t value = wanted.empty() ? 0 : wanted[0];
    if (is_fuse(r.memory))
        return run_fuse(s, r, value);
    if (r.memory == MEMORY_LOCK)
        return run_lock(s, r, value);
    return run_read_only(s, r, wanted);
}

// ---------------------------------------------------------------- program memory, EEPROM

// A read of the whole program memory ends at its last word that is not
// erased (address 0 always in); a range is read as given.
int read_to_file(isp_session& s, const memory_request& r) {
    const memory_desc* m = memory_of(s, r.memory);
    image_format format = output_format(r);
    const format_row* row = format_row_of(format);
    if (!row->write) {
        if (row->form == format_form::file)
            return refuse_read_only(s, r, *row);
        say_err(s, "Error! run_memory_request: no writer of format %d!\n",
                static_cast<int>(format));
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
    if (format == image_format::text && r.stream < 0)
        return !board_file(s, r.file) &&
               file_done(write_data_file(*m, s.channel, s.stop, r.file, &s.image));
    // The other writers write the entries an image gives: those read.
    auto read = std::make_unique<mem_buffer>();
    erase_image(read.get());
    for (uint32_t a = s.image.lo; a <= s.image.hi && a < IMAGE_SIZE; a++)
        give_entry(read.get(), a, s.image.cells[a]);
    std::string bytes;
    if (!render_image(*m, format, read.get(), &bytes)) {
        report_file_error(s.channel, "write output", r.file, ENOMEM);
        return 0;
    }
    if (!put_output(s, r, bytes))
        return 0;
    say_out(s, "%sfile %s written (%ld-%ld)\n", m->file_name, r.file, range_shown(read->lo),
            range_shown(read->hi));
    return 1;
}

// The session's image takes what the file gives. A file named on its own
// loads into it record by record, as the load options always have; a list,
// a stream or a file taken beforehand is whole.
int load_into_image(isp_session& s, const memory_request& r) {
    if (r.input) {
        commit_image(&s.image, r.input->image.get());
        return 1;
    }
    if (r.format != image_format::immediate && r.stream < 0 && !r.content)
        return file_done(load_image_file(*memory_of(s, r.memory), file_channel(s), s.stop, r.file,
                                         r.format, &s.image));
    memory_input in;
    if (!take_memory_input(s, r, &in))
        return 0;
    commit_image(&s.image, in.image.get());
    return 1;
}

int verify_memory(isp_session& s, const memory_request& r) {
    if (r.input)
        return verify_given(s, r.memory, r.file, r.input->image.get());
    if (r.format != image_format::immediate && r.stream < 0 && !r.content)
        return verify_file_as(s, r.memory, r.file, r.format);
    memory_input in;
    if (!take_memory_input(s, r, &in))
        return 0;
    return verify_given(s, r.memory, r.file, in.image.get());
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
        return verify_memory(s, r);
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

} // namespace

// A load or save that a signal stopped has failed quietly; the driver ends
// the run when it next looks.
int file_done(file_status status) { return status == file_status::done ? 1 : 0; }

int run_memory_request(isp_session& s, const memory_request& r) {
    if (is_image(r.memory))
        return run_image(s, r);
    if (is_byte_memory(r.memory))
        return run_bytes(s, r);
    if (r.memory == MEMORY_FUSES && r.op == OP_LIST) {
        if (!enable_programming(s))
            return -1;
        return show_fuses(s);
    }
    say_err(s, "Error! run_memory_request: bad memory (%d)!\n", r.memory);
    return 0;
}

int take_memory_input(const isp_session& s, const memory_request& r, memory_input* in) {
    if (!is_image(r.memory))
        return take_bytes(s, r, &in->bytes);
    in->image = std::make_unique<mem_buffer>();
    if (!take_image(s, r, in->image.get()))
        return 0;
    // A file that gives no cell (an empty one) has nothing to write or
    // compare: a run that takes it for a program is told so before it acts.
    if (in->image->hi == RANGE_NONE) {
        say_err(s, "Nothing to %s: %s gives no %s data\n", r.op == OP_VERIFY ? "verify" : "write",
                r.file, r.memory == FLASH_MEM ? "program memory" : "EEPROM");
        return 0;
    }
    return 1;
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

bool is_byte_memory(int memory) {
    return is_fuse(memory) || memory == MEMORY_LOCK || is_read_only(memory);
}

bool is_read_only(int memory) { return memory == MEMORY_SIGNATURE || memory == MEMORY_CALIBRATION; }

int byte_memory_size(const isp_session& s, int memory) {
    if (memory == MEMORY_SIGNATURE)
        return 3;
    if (memory == MEMORY_CALIBRATION)
        return calibration_bytes(s.part);
    return is_byte_memory(memory) ? 1 : 0;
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
