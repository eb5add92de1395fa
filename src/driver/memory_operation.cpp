// SPDX-License-Identifier: GPL-3.0-or-later
// -U memory:op:file[:format], the form users of other AVR programmers type.
// Every -U of the command line is checked before any option is carried
// out: its fields, the file a write or verify reads (read whole and checked
// against the part) and the folder a read writes into, so that a typo never
// costs the chip its contents. A file name may hold ':' itself: the last
// field is a format only when it is one character long, so "a:b.hex" is a
// file and "a:b.hex:i" the same in HEX. "-" is standard input or output.
#include "parisp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What -U's messages list of the format table.
bool any(const format_row&) { return true; }
bool saved_as(const format_row& row) { return row.form == format_form::file && row.write; }
bool a_list(const format_row& row) { return row.form == format_form::list; }
bool the_values(const format_row& row) { return row.form == format_form::values; }
// The forms a byte memory's values are read from a file in.
bool read_for_bytes(const format_row& row) {
    return row.form == format_form::by_content ||
           (row.form == format_form::file && row.read && !row.images_only);
}

std::string read_only(const format_row& row) {
    return std::string(row.name) + " files are read only, save as " +
           format_letters(saved_as, "or");
}

const struct {
    const char* name;
    memory_operation op;
} operations[] = {{"w", OP_WRITE}, {"r", OP_READ}, {"v", OP_VERIFY}};

// The argument taken apart, or the reason it is refused.
bool parse(const char* given, checked_operation* o, std::string* why) {
    const char* malformed = "malformed memory operation, use -U memory:op:file[:format]";
    std::string text = given;
    size_t first = text.find(':');
    size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || second + 1 >= text.size()) {
        *why = malformed;
        return false;
    }
    std::string memory_text = text.substr(0, first);
    std::string op_text = text.substr(first + 1, second - first - 1);
    o->file = text.substr(second + 1);
    const format_row* row = nullptr; // the format named
    size_t last = o->file.rfind(':');
    if (last != std::string::npos && last + 2 == o->file.size()) {
        row = format_of_letter(o->file[last + 1]);
        if (!row) {
            *why = "no such format, use " + format_letters(any, "or");
            return false;
        }
        o->file.resize(last);
        if (o->file.empty()) {
            *why = malformed;
            return false;
        }
    }
    int memory = memory_named(memory_text.c_str());
    if (memory < 0) {
        *why = "no such memory, use flash, eeprom, lfuse, hfuse, efuse, lock, signature or "
               "calibration";
        return false;
    }
    const memory_operation* op = nullptr;
    for (const auto& o_row : operations)
        if (op_text == o_row.name)
            op = &o_row.op;
    if (!op) {
        *why = "no such operation, use w (write), r (read) or v (verify)";
        return false;
    }
    bool image = memory == FLASH_MEM || memory == EEPROM_MEM;
    bool reads_file = *op != OP_READ;
    // A read into a file whose name gives a format that is not written.
    const format_row* by_name = nullptr;
    if (!row && !reads_file && o->file != "-")
        by_name = format_row_of(format_by_name(o->file.c_str()));
    if (is_read_only(memory) && *op == OP_WRITE)
        *why = "the signature and the calibration bytes are read only, use r or v";
    else if (row && row->form == format_form::file && !row->write && !reads_file)
        *why = read_only(*row);
    else if (row && row->images_only && !image)
        *why = std::string(row->name) + " files give flash and eeprom only";
    else if (row && row->form == format_form::list && reads_file)
        *why = format_letters(a_list, "and") + " are written by reads, give values with " +
               format_letters(the_values, "or") + " or a file in " +
               format_letters(read_for_bytes, "or");
    else if (row && row->form == format_form::by_content && !reads_file)
        *why = std::string(1, row->letter) + " (" + row->name + ") is for files that are read";
    else if (by_name && by_name->form == format_form::file && !by_name->write)
        *why = read_only(*by_name);
    if (!why->empty())
        return false;
    image_format format = row ? row->format : image_format::unnamed;
    if (format == image_format::immediate && reads_file) {
        std::vector<uint8_t> values;
        std::string ignored;
        if (!parse_value_list(o->file.c_str(), o->file.size(), &values, &ignored) ||
            values.empty()) {
            *why = "not a list of byte values (0 to 255 each, as 0xd9, 0331 or 217, separated "
                   "by commas)";
            return false;
        }
    }
    o->request = {.memory = memory, .op = *op, .format = format};
    return true;
}

[[noreturn]] void refuse(const char* given, const std::string& why) {
    fprintf(stderr, "%s: %s (-U %s)!\n", prog_name, why.c_str(), given);
    end_run(1);
}

// A read's file must be one the run can make: its folder there and
// writable, the name not a folder. A stream needs nothing.
bool output_possible(const isp_session& s, const checked_operation& o) {
    if (o.request.stream >= 0 || o.file == "-")
        return true;
    std::string folder = ".";
    size_t slash = o.file.rfind('/');
    if (slash != std::string::npos)
        folder = slash == 0 ? "/" : o.file.substr(0, slash);
    struct stat st;
    int err = 0;
    if (stat(folder.c_str(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else if (access(folder.c_str(), W_OK | X_OK) != 0)
        err = errno;
    else if (stat(o.file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        err = EISDIR;
    if (err == 0)
        return true;
    report_file_error(s.channel, "open output", o.file.c_str(), err);
    return false;
}

const part_desc* largest_part(int memory);

// What a write or verify reads, read whole now and checked against the
// part the command line names for it. Under -part auto the part is not
// known yet: the file is checked against the largest memory any part has,
// and taken again against the part once the chip has shown it.
bool input_good(const isp_session& s, checked_operation* o, const part_desc* part) {
    int memory = o->request.memory;
    if (o->request.format != image_format::immediate) {
        int fd = o->file == "-" ? STDIN_FILENO : -1;
        if (!file_done(read_whole_input(s.channel, s.stop, o->request.file, fd, &o->content)))
            return false;
        o->content_read = true;
    }
    // How many calibration bytes there are depends on the part alone.
    if (!part && memory == MEMORY_CALIBRATION)
        return true;
    auto scratch = std::make_unique<isp_session>();
    scratch->channel = s.channel;
    scratch->stop = s.stop;
    scratch->io = s.io;
    scratch->part = part ? part : largest_part(memory);
    memory_request r = o->request;
    if (o->content_read)
        r.content = &o->content;
    if (!take_memory_input(*scratch, r, &o->input))
        return false;
    o->input_taken = true;
    o->checked_part = part;
    return true;
}

// The part with the most of a memory, for a file whose part is not known.
const part_desc* largest_part(int memory) {
    const part_desc* largest = default_part;
    for (int i = 0; i < part_count; i++) {
        const part_desc* p = &part_table[i];
        if (memory == FLASH_MEM ? p->flash_words > largest->flash_words
                                : p->eeprom_bytes > largest->eeprom_bytes)
            largest = p;
    }
    return largest;
}

// The part the options name up to here: the last -part before, else the
// default; nullptr under -part auto, or where -part names none (its own
// option then ends the run before any -U after it).
const part_desc* follow_part(const char* name) {
    return strcasecmp(name, "auto") == 0 ? nullptr : find_part(name);
}

} // namespace

int check_memory_operations(isp_session& s, int argc, char** argv, checked_operations* out) {
    const part_desc* part = default_part;
    std::set<std::string> written; // files an earlier option writes
    bool input_taken = false, output_taken = false;
    for (int i = 1; i < argc && argv[i][0] == '-'; i++) {
        const char* option = argv[i];
        int arguments = takes_one_argument(option) ? 1 : memory_option_arguments(option);
        if (arguments > 0 && i + arguments >= argc)
            break; // the option loop gives the usage text when it gets there
        if (strcmp(option, "-part") == 0)
            part = follow_part(argv[i + 1]);
        if (strcmp(option, "-sp") == 0 || strcmp(option, "-se") == 0)
            written.insert(argv[i + 1]);
        if (strcmp(option, "-U") == 0) {
            const char* given = argv[i + 1];
            auto o = std::make_unique<checked_operation>();
            o->at = i + 1;
            std::string why;
            if (!parse(given, o.get(), &why))
                refuse(given, why);
            bool stream = o->file == "-";
            o->request.file =
                stream ? (o->request.op == OP_READ ? "<stdout>" : "<stdin>") : o->file.c_str();
            if (o->request.op == OP_READ) {
                if (stream)
                    output_taken = true;
                if (!output_possible(s, *o))
                    end_run(1);
                if (!stream)
                    written.insert(o->file);
            } else if (stream && o->request.format != image_format::immediate) {
                if (input_taken)
                    refuse(given, "standard input is read by an earlier -U already");
                input_taken = true;
                o->request.stream = STDIN_FILENO;
                if (!input_good(s, o.get(), part))
                    end_run(1);
            } else if (!written.count(o->file) || o->request.format == image_format::immediate) {
                if (!input_good(s, o.get(), part))
                    end_run(1);
            }
            out->list.push_back(std::move(o));
        }
        if (arguments > 0)
            i += arguments;
    }
    // Standard output carries the data of a read into "-" alone: what the
    // run says goes to standard error.
    // Unbuffered, as standard error is, so that the two keep their order.
    if (output_taken) {
        fflush(stdout);
        out->data_fd = dup(STDOUT_FILENO);
        if (out->data_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            fprintf(stderr, "%s: cannot keep standard output for the data: %s\n", prog_name,
                    strerror(errno));
            end_run(1);
        }
        setvbuf(stdout, nullptr, _IONBF, 0);
        for (auto& o : out->list)
            if (o->request.op == OP_READ && o->file == "-")
                o->request.stream = out->data_fd;
    }
    return 1;
}

void memory_operation_option(isp_session& s, const checked_operation& o) {
    memory_request r = o.request;
    bool same_part = o.checked_part != nullptr && o.checked_part == s.part && !part_pending(s);
    if (o.input_taken && same_part)
        r.input = &o.input;
    else if (o.content_read)
        r.content = &o.content;
    // A read wakes the chip before anything; a write or verify takes its
    // file first, so that a bad one leaves the chip untouched.
    if (r.op == OP_READ)
        enable_or_end(s);
    else
        settle_part(s);
    bool image = r.memory == FLASH_MEM || r.memory == EEPROM_MEM;
    int done = run_memory_request(s, r);
    if (done < 0 || (done == 0 && !image && r.op == OP_WRITE))
        end_run(1);
    note_memory_result(done);
}
