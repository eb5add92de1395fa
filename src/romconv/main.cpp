// SPDX-License-Identifier: GPL-3.0-or-later
// romconv: converts a memory image between the formats of the format table
// (the program's own image files .rom and .eep, Intel HEX, raw binary, and
// ELF read only), each told by its name's extension. It reads and writes
// with the program's own readers and writers, so what it writes as .rom or
// .eep the program loads as it was converted. It needs the files layer and
// the part table, nothing of a session or a port.
#include "files.h"
#include "part.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

const char usage_head[] =
    "usage: romconv [-e] [-part name] IN OUT\n"
    "Converts the memory image in file IN into file OUT, each format told by\n"
    "its name's extension (in either case):\n";
const char usage_options[] =
    "options:\n"
    "   -e         - the EEPROM side of a HEX, binary or ELF file (else program memory)\n"
    "   -part name - the memory sizes of that chip (see parisp -part list; default at90s8515)\n"
    "   -h         - show this text\n";

// A file type: the format an extension gives, and the memory it holds
// (0: either).
struct file_type {
    const format_row* row;
    int memory;
};

const char* memory_name(int memory) { return memory == FLASH_MEM ? "program memory" : "EEPROM"; }

// The extensions in the order the usage lists them: those that name their
// memory (the program's own image files) first, then the formats written,
// then those only read.
template <typename Take> void each_type(Take take) {
    for (const format_row& row : all_formats())
        for (const memory_ending& m : row.memory_endings)
            if (m.ending)
                take(row, std::vector<std::string>{m.ending}, m.memory);
    for (bool written : {true, false}) {
        for (const format_row& row : all_formats()) {
            if ((row.write != nullptr) != written || !row.endings[0])
                continue;
            std::vector<std::string> endings;
            for (const char* ending : row.endings)
                if (ending)
                    endings.push_back(ending);
            take(row, endings, 0);
        }
    }
}

void show_usage(FILE* to) {
    fputs(usage_head, to);
    each_type([to](const format_row& row, const std::vector<std::string>& endings, int memory) {
        std::string names;
        for (const std::string& ending : endings)
            names += (names.empty() ? "" : " ") + ending;
        std::string what = row.description;
        if (memory)
            what = std::string(memory_name(memory)) + " " + what;
        fprintf(to, "   %-10s - %s%s\n", names.c_str(), what.c_str(),
                row.write ? "" : " (IN only)");
    });
    fputs(usage_options, to);
}

[[noreturn]] void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("romconv: ", stderr);
    vfprintf(stderr, format, args);
    va_end(args);
    exit(1);
}

[[noreturn]] void usage_error() {
    show_usage(stderr);
    exit(1);
}

file_type type_of(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(slash ? slash : path, '.');
    file_type found = {nullptr, 0};
    std::vector<std::string> known;
    each_type([&](const format_row& row, const std::vector<std::string>& endings, int memory) {
        for (const std::string& ending : endings) {
            known.push_back(ending);
            if (dot && !found.row && strcasecmp(dot, ending.c_str()) == 0)
                found = {&row, memory};
        }
    });
    if (!found.row)
        fail("%s: unknown extension (use %s)\n", path, listed(known, "or").c_str());
    return found;
}

// The memory converted: the one an image file holds, else the one -e names.
int memory_kind(const char* in_path, file_type in, const char* out_path, file_type out,
                bool eeprom) {
    if (in.memory && out.memory && in.memory != out.memory)
        fail("%s holds %s, %s %s\n", in_path, memory_name(in.memory), out_path,
             memory_name(out.memory));
    if (eeprom && (in.memory == FLASH_MEM || out.memory == FLASH_MEM))
        fail("-e takes EEPROM, but %s holds program memory\n",
             in.memory == FLASH_MEM ? in_path : out_path);
    return eeprom || in.memory == EEPROM_MEM || out.memory == EEPROM_MEM ? EEPROM_MEM : FLASH_MEM;
}

// The format is written into memory first, then saved as the program saves
// its files: a temporary file beside path, renamed over it when whole, so
// that a failed conversion leaves no file behind and an old one intact.
bool write_output(const message_channel& c, const memory_geometry& g, const char* path,
                  const format_row& out, const mem_buffer* image) {
    std::string bytes;
    if (!render_image(g, out.format, image, &bytes)) {
        report_file_error(c, "write output", path, errno);
        return false;
    }
    return write_bytes_file(c, nullptr, path, bytes.data(), bytes.size()) == file_status::done;
}

} // namespace

int main(int argc, char** argv) {
    // Every message of a conversion belongs on standard error, the text
    // image reader's bad lines too.
    const message_channel channel = stream_channel(stderr);
    const part_desc* part = default_part;
    bool eeprom = false;
    std::vector<const char*> names;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strcmp(a, "-h") == 0) {
            show_usage(stdout);
            return 0;
        }
        if (strcmp(a, "-e") == 0) {
            eeprom = true;
        } else if (strcmp(a, "-part") == 0) {
            if (++i == argc)
                usage_error();
            part = find_part(argv[i]);
            if (!part)
                fail("no such part (%s)\n", argv[i]);
        } else if (a[0] == '-') {
            fprintf(stderr, "romconv: unknown option (%s)!\n", a);
            usage_error();
        } else {
            names.push_back(a);
        }
    }
    if (names.size() != 2)
        usage_error();
    file_type in = type_of(names[0]);
    file_type out = type_of(names[1]);
    if (!out.row->write)
        fail("%s: %s files are read, not written\n", names[1], out.row->name);
    int kind = memory_kind(names[0], in, names[1], out, eeprom);

    memory_geometry g;
    geometry_of(*part, kind, &g);
    auto image = std::make_unique<mem_buffer>();
    erase_image(image.get());
    if (load_image_file(g, channel, nullptr, names[0], in.row->format, image.get()) !=
        file_status::done)
        return 1;
    return write_output(channel, g, names[1], *out.row, image.get()) ? 0 : 1;
}
