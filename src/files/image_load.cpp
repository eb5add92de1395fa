// SPDX-License-Identifier: GPL-3.0-or-later
// The one way an image file comes into a memory image: the file opened, its
// format told by its content (or named by the caller), and that format's
// reader run. Intel HEX, ELF and raw binary are read whole and parsed into a
// scratch image that replaces the caller's only when the file was good; the
// text image files keep their reader's record-by-record load.
#include "files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t BLOCK = 64 * 1024;
// No image of a chip comes near this; it keeps a wrong file (a disk image,
// /dev/zero) from filling the memory.
constexpr size_t LARGEST_FILE = 64 * 1024 * 1024;

bool stopping(stop_flag stop) { return stop && *stop != 0; }

struct input_file {
    FILE* f;
    stop_flag stop;
    std::vector<unsigned char> bytes; // read so far
    bool ended;                       // the file's end was reached
    int error;                        // errno of a failed read
    bool stopped;                     // given up at the stop flag
};

// Reads one more block; false once the file has ended, failed or was given
// up. A read of a pipe or FIFO that waits is cut short by a signal: an
// endless file must not hold a run that is to end.
bool read_block(input_file* in) {
    if (in->ended || in->error != 0 || in->stopped)
        return false;
    if (stopping(in->stop)) {
        in->stopped = true;
        return false;
    }
    size_t had = in->bytes.size();
    in->bytes.resize(had + BLOCK);
    size_t got = fread(in->bytes.data() + had, 1, BLOCK, in->f);
    in->bytes.resize(had + got);
    if (got < BLOCK) {
        if (!ferror(in->f)) {
            in->ended = true;
        } else if (errno == EINTR) {
            clearerr(in->f);
            in->stopped = stopping(in->stop);
            return !in->stopped;
        } else {
            in->error = errno;
        }
    }
    return got > 0;
}

// Reads on from the file until its first character that is not white
// space shows, which is as far as any row's recognition looks.
image_format detect(input_file* in) {
    size_t at = 0;
    for (;;) {
        while (at < in->bytes.size() && isspace(in->bytes[at]))
            at++;
        if (at < in->bytes.size() || in->bytes.size() >= LARGEST_FILE || !read_block(in))
            break;
    }
    return format_by_content(in->bytes.data(), in->bytes.size());
}

// The whole file, within LARGEST_FILE: done, or failed after the message.
file_status read_all(const message_channel& c, const char* path, input_file* in) {
    while (in->bytes.size() <= LARGEST_FILE && read_block(in))
        ;
    if (in->stopped)
        return file_status::stopped;
    if (in->error != 0) {
        report_file_error(c, "read input", path, in->error);
        return file_status::failed;
    }
    if (in->bytes.size() > LARGEST_FILE) {
        say_err(c, "Input file %s is too large (over %zu MiB)!\n", path,
                LARGEST_FILE / (1024 * 1024));
        return file_status::failed;
    }
    return file_status::done;
}

// A format parsed from memory: the whole file first.
file_status load_whole(const memory_geometry& g, const message_channel& c, const char* path,
                       image_format format, input_file* in, mem_buffer* image) {
    file_status read = read_all(c, path, in);
    if (read != file_status::done)
        return read;
    auto scratch = std::make_unique<mem_buffer>();
    if (!format_row_of(format)->read(g, c, path, in->bytes.data(), in->bytes.size(), scratch.get()))
        return file_status::failed;
    commit_image(image, scratch.get());
    return file_status::done;
}

// What a load needs before it reads: a format it reads. The format the
// name gives stands in for none named; content tells Intel HEX from the rest
// as well as the name does, and still reads the text records that a .hex
// file held when saves wrote them whatever the name; only raw binary has no
// mark of its own.
bool check_load(const message_channel& c, const char* path, image_format* format) {
    *format = format_to_read(*format, path);
    const format_row* row = format_row_of(*format);
    if (*format != image_format::by_content && !row->read) {
        say_err(c, "Error! load_image_file: bad format (%d)!\n", static_cast<int>(*format));
        return false;
    }
    return true;
}

// A FIFO's open waits for a writer; a signal cuts it short.
FILE* open_input(stop_flag stop, const char* path, bool* stopped) {
    FILE* f;
    do {
        if (stopping(stop)) {
            *stopped = true;
            return nullptr;
        }
        f = fopen(path, "r");
    } while (!f && errno == EINTR);
    return f;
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

void report_file_error(const message_channel& c, const char* what, const char* path, int err) {
    say_err(c, "Cannot %s file %s!\n", what, path);
    say_err(c, "%s: %s\n", path, file_error_text(err));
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

file_status load_image_bytes(const memory_geometry& g, const message_channel& c, stop_flag stop,
                             const char* name, const unsigned char* bytes, size_t size,
                             image_format format, mem_buffer* image) {
    if (!check_load(c, name, &format))
        return file_status::failed;
    if (format == image_format::by_content)
        format = format_by_content(bytes, size);
    auto scratch = std::make_unique<mem_buffer>();
    file_status read = file_status::failed;
    if (format == image_format::text) {
        erase_image(scratch.get());
        text_source source = {
            .head = bytes, .head_size = size, .rest = nullptr, .error = 0, .at = 0};
        read = read_text_records(g, c, stop, name, &source, scratch.get());
    } else if (format_row_of(format)->read(g, c, name, bytes, size, scratch.get())) {
        read = file_status::done;
    }
    if (read == file_status::done)
        commit_image(image, scratch.get());
    return read;
}

file_status read_whole_input(const message_channel& c, stop_flag stop, const char* path, int fd,
                             std::vector<unsigned char>* bytes) {
    FILE* f = nullptr;
    bool stopped = false;
    if (fd >= 0)
        f = fdopen(dup(fd), "r");
    else
        f = open_input(stop, path, &stopped);
    if (stopped)
        return file_status::stopped;
    if (!f) {
        report_file_error(c, "open input", path, errno);
        return file_status::failed;
    }
    input_file in = {
        .f = f, .stop = stop, .bytes = {}, .ended = false, .error = 0, .stopped = false};
    file_status read = read_all(c, path, &in);
    fclose(f);
    if (read == file_status::done)
        *bytes = std::move(in.bytes);
    return read;
}

file_status load_image_file(const memory_geometry& g, const message_channel& c, stop_flag stop,
                            const char* path, image_format format, mem_buffer* image) {
    if (!check_load(c, path, &format))
        return file_status::failed;
    bool stopped = false;
    FILE* f = open_input(stop, path, &stopped);
    if (stopped)
        return file_status::stopped;
    if (!f) {
        report_file_error(c, "open input", path, errno);
        return file_status::failed;
    }
    input_file in = {
        .f = f, .stop = stop, .bytes = {}, .ended = false, .error = 0, .stopped = false};
    if (format == image_format::by_content)
        format = detect(&in);
    file_status result;
    if (in.stopped) {
        result = file_status::stopped;
    } else if (format == image_format::text) {
        // Streamed on from what detection read: a text image can be any length.
        text_source source = {.head = in.bytes.data(),
                              .head_size = in.bytes.size(),
                              .rest = in.ended || in.error != 0 ? nullptr : f,
                              .error = in.error,
                              .at = 0};
        result = read_text_records(g, c, stop, path, &source, image);
    } else {
        result = load_whole(g, c, path, format, &in, image);
    }
    fclose(f);
    return result;
}
