// Reading program memory (.ROM) and EEPROM (.EEP) image files into the
// memory image. One record per line: address, colon, value, in hex.
#include "parisp.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int READ_SIZE = 19; // characters taken in one read of a line

// One read of a text line: up to READ_SIZE characters, through a line feed.
// Carriage returns are dropped and Ctrl-Z ends the file, as text mode does
// on the systems these files often come from. Returns the count read; a
// failed read ends the file with its errno in *error. A read of a pipe or
// FIFO that waits is cut short by a signal, which then ends the run.
int read_text(FILE* f, char* buf, bool* ended, int* error) {
    int n = 0;
    while (n < READ_SIZE && !*ended) {
        int c = getc(f);
        if (c == EOF && ferror(f) && errno == EINTR) {
            clearerr(f);
            check_signals();
            continue;
        }
        if (c == EOF || c == 0x1A) {
            if (c == EOF && ferror(f))
                *error = errno;
            *ended = true;
            break;
        }
        if (c == '\r')
            continue;
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return n;
}

void show_input(const char* text) {
    printf("   Bad input : ");
    print_visible(text);
    printf("\n");
}

bool is_hex_digit(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// One hexadecimal field as the record patterns read it: leading white space
// skipped, then within width an optional sign and 0x prefix and the digits.
// Keeps the low 16 bits. Returns 1, 0 when nothing converts, -1 at the end.
int scan_hex(const char** text, int width, uint16_t* out) {
    const char* p = *text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '\0')
        return -1;
    const char* end = width > 0 ? p + width : nullptr;
    auto room = [&] { return end == nullptr || p < end; };
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    uint32_t value = 0;
    bool digits = false;
    if (room() && *p == '0') {
        p++;
        digits = true;
        if (room() && (*p == 'x' || *p == 'X'))
            p++;
    }
    while (room() && is_hex_digit(*p)) {
        value = (value << 4) | static_cast<uint32_t>(hex_value(*p++));
        digits = true;
    }
    if (!digits)
        return 0;
    if (negative)
        value = 0u - value;
    *out = static_cast<uint16_t>(value);
    *text = p;
    return 1;
}

// Scans "hi lo : value" with the widths of the record kind. Returns the
// number of fields converted, -1 when the text is nothing but white space.
int scan_record(const char* text, int hi_width, uint16_t* hi, uint16_t* lo, uint16_t* value) {
    const char* p = text;
    int r = scan_hex(&p, hi_width, hi);
    if (r != 1)
        return r;
    if (scan_hex(&p, 2, lo) != 1)
        return 1;
    if (*p != ':')
        return 2;
    p++;
    return scan_hex(&p, 0, value) == 1 ? 3 : 2;
}

} // namespace

int read_rom_file(int kind, const char* path) { return load_image_file(kind, path, &shared_image); }

int load_image_file(int kind, const char* path, mem_buffer* image) {
    const memory_desc* m = memory_of(kind);
    if (!m) {
        fprintf(stderr, "Error! read_rom_file: bad type (0x%x)!\n", kind);
        return 0;
    }
    // A FIFO's open waits for a writer; a signal cuts it short and ends the
    // run, which is no failure of the file.
    FILE* f;
    do {
        check_signals();
        f = fopen(path, "r");
    } while (!f && errno == EINTR);
    if (!f) {
        int err = errno;
        fprintf(stderr, "Cannot open input file %s!\n", path);
        fprintf(stderr, "%s: %s\n", path, strerror(err));
        return 0;
    }
    image->lo = image->hi = 0xFFFF;
    for (uint8_t& given : image->given)
        given = 0;
    int line = 0;
    char text[READ_SIZE + 1];
    int result = 1;
    bool ended = false;
    int read_error = 0;
    while (read_text(f, text, &ended, &read_error) > 0) {
        check_signals(); // an endless file (a pipe that never closes) must not hold the run
        text[strcspn(text, "\n")] = '\0';
        text[strcspn(text, "\r")] = '\0';
        if (line < INT_MAX)
            line++;
        size_t length = strlen(text);
        if (length != m->record_length) {
            printf("Bad data at %s line %d\n", path, line);
            show_input(text);
            printf("   Bad len   : %u (expected %d)\n", static_cast<unsigned>(length),
                   static_cast<int>(m->record_length));
            result = 0;
            break;
        }
        if (debug_mode)
            printf("%s \n", text);
        uint16_t hi = 0, lo = 0, value = 0;
        int fields = scan_record(text, m->hi_width, &hi, &lo, &value);
        if (fields != 3) {
            printf("Bad format at %s line %d (%d)\n", path, line, fields);
            show_input(text);
            result = 0;
            break;
        }
        int16_t address = static_cast<int16_t>((hi << 8) | lo);
        if (address < 0 || address > m->top) {
            printf("Bad address at %s line %d\n", path, line);
            show_input(text);
            printf("   Bad addr  : 0x%x (expected %d...%d)\n", static_cast<uint16_t>(address), 0,
                   m->top);
            result = 0;
            break;
        }
        uint16_t at = static_cast<uint16_t>(address);
        image->cells[at] = value;
        image->given[at] = 1;
        if (image->hi == 0xFFFF) {
            image->lo = image->hi = at;
        } else if (at < image->lo) {
            image->lo = at;
        } else if (at > image->hi) {
            image->hi = at;
        }
    }
    fclose(f);
    // A file that opens but cannot be read (a folder, a failing device)
    // must not pass for one without records.
    if (result && read_error != 0) {
        fprintf(stderr, "Cannot read input file %s!\n", path);
        fprintf(stderr, "%s: %s\n", path, strerror(read_error));
        return 0;
    }
    return result;
}
