// SPDX-License-Identifier: GPL-3.0-or-later
// romconv: converts a memory image between the program's own image files
// (.rom, .eep), Intel HEX (.hex, .ihx, .ihex), raw binary (.bin, .raw) and ELF (.elf,
// read only), each format told by its name's extension. It reads and writes
// with the program's own image code, so what it writes as .rom or .eep the
// program loads as it was converted.
#include "parisp.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

const char usage_text[] =
    "usage: romconv [-e] [-part name] IN OUT\n"
    "Converts the memory image in file IN into file OUT, each format told by\n"
    "its name's extension (in either case):\n"
    "   .rom       - program memory image file\n"
    "   .eep       - EEPROM image file\n"
    "   .hex .ihx .ihex - Intel HEX\n"
    "   .bin .raw  - raw binary from address 0, gaps filled with 0xFF\n"
    "   .elf       - ELF file from the linker (IN only)\n"
    "options:\n"
    "   -e         - the EEPROM side of a HEX, binary or ELF file (else program memory)\n"
    "   -part name - the memory sizes of that chip (see parisp -part list; default at90s8515)\n"
    "   -h         - show this text\n";

enum side { EITHER, PROGRAM, EEPROM };

struct file_type {
    const char* extension;
    int format;
    int side; // the memory a file of this type holds, if only one
    // nullptr: read only
    int (*write)(const isp_session& s, FILE* f, int kind, const mem_buffer* image) = nullptr;
};

const file_type file_types[] = {
    {".rom", FORMAT_TEXT, PROGRAM, write_image_records},
    {".eep", FORMAT_TEXT, EEPROM, write_image_records},
    {".hex", FORMAT_HEX, EITHER, write_hex_image},
    {".ihx", FORMAT_HEX, EITHER, write_hex_image},
    {".ihex", FORMAT_HEX, EITHER, write_hex_image},
    {".bin", FORMAT_BINARY, EITHER, write_binary_image},
    {".raw", FORMAT_BINARY, EITHER, write_binary_image},
    {".elf", FORMAT_ELF, EITHER},
};

[[noreturn]] void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("romconv: ", stderr);
    vfprintf(stderr, format, args);
    va_end(args);
    exit(1);
}

[[noreturn]] void usage_error() {
    fputs(usage_text, stderr);
    exit(1);
}

const file_type* type_of(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(slash ? slash : path, '.');
    if (dot)
        for (const file_type& t : file_types)
            if (strcasecmp(dot, t.extension) == 0)
                return &t;
    fail("%s: unknown extension (use .rom, .eep, .hex, .ihx, .ihex, .bin, .raw or .elf)\n", path);
}

const char* memory_name(int side) { return side == PROGRAM ? "program memory" : "EEPROM"; }

// The memory converted: the one an image file holds, else the one -e names.
int memory_kind(const char* in_path, const file_type* in, const char* out_path,
                const file_type* out, bool eeprom) {
    if (in->side != EITHER && out->side != EITHER && in->side != out->side)
        fail("%s holds %s, %s %s\n", in_path, memory_name(in->side), out_path,
             memory_name(out->side));
    if (eeprom && (in->side == PROGRAM || out->side == PROGRAM))
        fail("-e takes EEPROM, but %s holds program memory\n",
             in->side == PROGRAM ? in_path : out_path);
    return eeprom || in->side == EEPROM || out->side == EEPROM ? EEPROM_MEM : FLASH_MEM;
}

// The program's whole-file save: a temporary file beside path, renamed over
// it when whole, so that a failed conversion leaves no file behind and an
// old one intact. The formats are written into memory first.
int write_output(const isp_session& s, const char* path, const file_type* type, int kind,
                 const mem_buffer* image) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f) {
        report_file_error(s, "write output", path, errno);
        return 0;
    }
    int ok = type->write(s, f, kind, image);
    if (fclose(f) != 0)
        ok = 0;
    int err = ok ? 0 : errno;
    file_save save;
    if (ok && !save_begin(&save, path)) {
        free(text);
        report_file_error(s, "open output", path, errno);
        return 0;
    }
    if (ok) {
        ok = save_end(&save, save_write(&save, text, size));
        err = errno;
    }
    free(text);
    if (!ok) {
        report_file_error(s, "write output", path, err);
        return 0;
    }
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The conversion's session: only the part's memories and the messages.
    auto session = std::make_unique<isp_session>();
    isp_session& s = *session;
    bool eeprom = false;
    std::vector<const char*> names;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strcmp(a, "-h") == 0) {
            fputs(usage_text, stdout);
            return 0;
        }
        if (strcmp(a, "-e") == 0) {
            eeprom = true;
        } else if (strcmp(a, "-part") == 0) {
            if (++i == argc)
                usage_error();
            s.part = find_part(argv[i]);
            if (!s.part)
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
    const file_type* in = type_of(names[0]);
    const file_type* out = type_of(names[1]);
    if (!out->write)
        fail("%s: ELF files are read, not written\n", names[1]);
    int kind = memory_kind(names[0], in, names[1], out, eeprom);

    // The text image reader reports bad lines on standard output, as the
    // program shows them; here every error belongs on standard error.
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);

    erase_image(&s.image);
    if (!load_image_file_as(s, kind, names[0], in->format, &s.image))
        return 1;
    return write_output(s, names[1], out, kind, &s.image) ? 0 : 1;
}
