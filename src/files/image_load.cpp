// SPDX-License-Identifier: GPL-3.0-or-later
// The one way an image file comes into a memory image: the file opened, its
// format told by its content (or named by the caller), and that format's
// reader run. Intel HEX, ELF and raw binary are read whole and parsed into a
// scratch image that replaces the caller's only when the file was good; the
// text image files keep their reader's record-by-record load.
#include "parisp.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t BLOCK = 64 * 1024;
// No image of a chip comes near this; it keeps a wrong file (a disk image,
// /dev/zero) from filling the memory.
constexpr size_t LARGEST_FILE = 64 * 1024 * 1024;

struct input_file {
    FILE* f;
    std::vector<unsigned char> bytes; // read so far
    bool ended;                       // the file's end was reached
    int error;                        // errno of a failed read
};

// Reads one more block; false once the file has ended or failed. A read of
// a pipe or FIFO that waits is cut short by a signal, which ends the run.
bool read_block(input_file* in) {
    if (in->ended || in->error != 0)
        return false;
    check_signals(); // an endless file must not hold the run
    size_t had = in->bytes.size();
    in->bytes.resize(had + BLOCK);
    size_t got = fread(in->bytes.data() + had, 1, BLOCK, in->f);
    in->bytes.resize(had + got);
    if (got < BLOCK) {
        if (!ferror(in->f)) {
            in->ended = true;
        } else if (errno == EINTR) {
            clearerr(in->f);
            check_signals();
            return true;
        } else {
            in->error = errno;
        }
    }
    return got > 0;
}

// A text image record never starts with ':' (its first field is a hex
// number), and no text starts with the ELF magic number. Reads on from the
// file until its first character that is not white space shows.
int format_by_content(input_file* in) {
    size_t at = 0;
    for (;;) {
        while (at < in->bytes.size() && isspace(in->bytes[at]))
            at++;
        if (at < in->bytes.size() || in->bytes.size() >= LARGEST_FILE || !read_block(in))
            break;
    }
    static const unsigned char elf_magic[] = {0x7f, 'E', 'L', 'F'};
    if (in->bytes.size() >= sizeof elf_magic &&
        memcmp(in->bytes.data(), elf_magic, sizeof elf_magic) == 0)
        return FORMAT_ELF;
    return at < in->bytes.size() && in->bytes[at] == ':' ? FORMAT_HEX : FORMAT_TEXT;
}

using bytes_reader = int (*)(const isp_session& s, int kind, const char* name,
                             const unsigned char* bytes, size_t size, mem_buffer* image);

// The formats parsed from memory.
const struct {
    int format;
    bytes_reader read;
} byte_readers[] = {
    {FORMAT_HEX, read_hex_image},
    {FORMAT_ELF, read_elf_image},
    {FORMAT_BINARY, read_binary_image},
};

bytes_reader reader_of(int format) {
    for (const auto& r : byte_readers)
        if (r.format == format)
            return r.read;
    return nullptr;
}

} // namespace

void commit_image(mem_buffer* image, const mem_buffer* scratch) {
    for (int a = 0; a < IMAGE_SIZE; a++) {
        image->given[a] = scratch->given[a];
        if (scratch->given[a])
            image->cells[a] = scratch->cells[a];
    }
    image->lo = scratch->lo;
    image->hi = scratch->hi;
}

namespace {

// A format parsed from memory: the whole file first.
int load_whole(const isp_session& s, int kind, const char* path, int format, input_file* in,
               mem_buffer* image) {
    while (in->bytes.size() <= LARGEST_FILE && read_block(in))
        ;
    if (in->error != 0) {
        report_file_error(s, "read input", path, in->error);
        return 0;
    }
    if (in->bytes.size() > LARGEST_FILE) {
        say_err(s, "Input file %s is too large (over %zu MiB)!\n", path,
                LARGEST_FILE / (1024 * 1024));
        return 0;
    }
    auto scratch = std::make_unique<mem_buffer>();
    if (!reader_of(format)(s, kind, path, in->bytes.data(), in->bytes.size(), scratch.get()))
        return 0;
    commit_image(image, scratch.get());
    return 1;
}

} // namespace

void report_file_error(const isp_session& s, const char* what, const char* path, int err) {
    say_err(s, "Cannot %s file %s!\n", what, path);
    say_err(s, "%s: %s\n", path, file_error_text(err));
}

void erase_image(mem_buffer* image) {
    for (int a = 0; a < IMAGE_SIZE; a++) {
        image->cells[a] = 0xFFFF;
        image->given[a] = 0;
    }
    image->lo = image->hi = RANGE_NONE;
}

void give_entry(mem_buffer* image, uint32_t at, uint16_t value) {
    image->cells[at] = value;
    image->given[at] = 1;
    if (image->hi == RANGE_NONE) { // no range yet
        image->lo = image->hi = at;
    } else if (at < image->lo) {
        image->lo = at;
    } else if (at > image->hi) {
        image->hi = at;
    }
}

int read_rom_file(isp_session& s, int kind, const char* path) {
    return load_image_file(s, kind, path, &s.image);
}

int load_image_file(const isp_session& s, int kind, const char* path, mem_buffer* image) {
    return load_image_file_as(s, kind, path, FORMAT_UNNAMED, image);
}

namespace {

// What a load needs before it reads: a memory it knows and a format it
// reads. The format the name gives stands in for none named.
int check_load(const isp_session& s, int kind, const char* path, int* format) {
    if (!file_memory_of(s, kind)) {
        say_err(s, "Error! read_rom_file: bad type (0x%x)!\n", kind);
        return 0;
    }
    // Content tells Intel HEX from the rest as well as the name does, and
    // still reads the text records that a .hex file held when saves wrote
    // them whatever the name; only raw binary has no mark of its own.
    if (*format == FORMAT_UNNAMED) {
        *format = format_by_name(path);
        if (*format == FORMAT_UNNAMED || *format == FORMAT_HEX)
            *format = FORMAT_BY_CONTENT;
    }
    if (*format != FORMAT_BY_CONTENT && *format != FORMAT_TEXT && !reader_of(*format)) {
        say_err(s, "Error! load_image_file: bad format (%d)!\n", *format);
        return 0;
    }
    return 1;
}

} // namespace

int load_image_bytes(const isp_session& s, int kind, const char* name, const unsigned char* bytes,
                     size_t size, int format, mem_buffer* image) {
    if (!check_load(s, kind, name, &format))
        return 0;
    input_file in = {.f = nullptr, .bytes = {bytes, bytes + size}, .ended = true, .error = 0};
    if (format == FORMAT_BY_CONTENT)
        format = format_by_content(&in);
    auto scratch = std::make_unique<mem_buffer>();
    int read = format == FORMAT_TEXT ? read_text_image(s, kind, name, bytes, size, scratch.get())
                                     : reader_of(format)(s, kind, name, bytes, size, scratch.get());
    if (!read)
        return 0;
    commit_image(image, scratch.get());
    return 1;
}

int read_whole_input(const isp_session& s, const char* path, int fd,
                     std::vector<unsigned char>* bytes) {
    FILE* f = nullptr;
    if (fd >= 0) {
        f = fdopen(dup(fd), "r");
    } else {
        do {
            check_signals();
            f = fopen(path, "r");
        } while (!f && errno == EINTR);
    }
    if (!f) {
        report_file_error(s, "open input", path, errno);
        return 0;
    }
    input_file in = {.f = f, .bytes = {}, .ended = false, .error = 0};
    while (in.bytes.size() <= LARGEST_FILE && read_block(&in))
        ;
    fclose(f);
    if (in.error != 0) {
        report_file_error(s, "read input", path, in.error);
        return 0;
    }
    if (in.bytes.size() > LARGEST_FILE) {
        say_err(s, "Input file %s is too large (over %zu MiB)!\n", path,
                LARGEST_FILE / (1024 * 1024));
        return 0;
    }
    *bytes = std::move(in.bytes);
    return 1;
}

int format_by_name(const char* path) {
    static const struct {
        const char* extension;
        int format;
    } names[] = {
        {".hex", FORMAT_HEX},    {".ihx", FORMAT_HEX},    {".ihex", FORMAT_HEX},
        {".bin", FORMAT_BINARY}, {".raw", FORMAT_BINARY}, {".elf", FORMAT_ELF},
    };
    size_t n = strlen(path);
    for (const auto& name : names) {
        size_t e = strlen(name.extension);
        if (n > e && strcasecmp(path + n - e, name.extension) == 0)
            return name.format;
    }
    return FORMAT_UNNAMED;
}

bool is_value_list(int format) {
    return format == FORMAT_HEX_LIST || format == FORMAT_DECIMAL_LIST ||
           format == FORMAT_OCTAL_LIST || format == FORMAT_BINARY_LIST;
}

int load_image_file_as(const isp_session& s, int kind, const char* path, int format,
                       mem_buffer* image) {
    if (!check_load(s, kind, path, &format))
        return 0;
    // A FIFO's open waits for a writer; a signal cuts it short and ends the
    // run, which is no failure of the file.
    FILE* f;
    do {
        check_signals();
        f = fopen(path, "r");
    } while (!f && errno == EINTR);
    if (!f) {
        report_file_error(s, "open input", path, errno);
        return 0;
    }
    input_file in = {.f = f, .bytes = {}, .ended = false, .error = 0};
    if (format == FORMAT_BY_CONTENT)
        format = format_by_content(&in);
    int result;
    if (format == FORMAT_TEXT) {
        // Streamed on from what detection read: a text image can be any length.
        text_source source = {.head = in.bytes.data(),
                              .head_size = in.bytes.size(),
                              .rest = in.ended || in.error != 0 ? nullptr : f,
                              .error = in.error,
                              .at = 0};
        result = read_text_records(s, kind, path, &source, image);
    } else {
        result = load_whole(s, kind, path, format, &in, image);
    }
    fclose(f);
    return result;
}
