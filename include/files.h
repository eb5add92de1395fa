// SPDX-License-Identifier: GPL-3.0-or-later
// Image files: the formats a memory image comes in (the program's text image
// files, Intel HEX, ELF, raw binary), their readers and writers, and saving
// a file whole. The readers and writers take the session for the part's
// memories and for the channel their messages go to.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct isp_session;

// The formats an image file comes in. When none is named, the file's name
// tells (format_by_name); a name that does not is told by content: ELF by
// its magic number, Intel HEX by a first non-blank character ':', anything
// else is the program's own text image file (.ROM / .EEP). Raw binary has no
// mark of its own and is only read when named or so called. The value lists
// and the immediate values are the forms of -U: FORMAT_IMMEDIATE gives the
// values in the file field itself, and the lists are written by reads
// ("0x62,0x0a" and so on, on one line).
enum image_format {
    FORMAT_UNNAMED,    // none named: by the file's name, else by its content
    FORMAT_TEXT,       // the program's text image records
    FORMAT_HEX,        // Intel HEX
    FORMAT_ELF,        // ELF, read only
    FORMAT_BINARY,     // raw binary from address 0
    FORMAT_BY_CONTENT, // told by the content alone, whatever the name
    FORMAT_IMMEDIATE,  // the values themselves, a list: 0x11,0x22
    FORMAT_HEX_LIST,   // written: 0x62,0x0a
    FORMAT_DECIMAL_LIST,
    FORMAT_OCTAL_LIST,
    FORMAT_BINARY_LIST,
};
// The format a file's name gives: Intel HEX for .hex, .ihx and .ihex, raw
// binary for .bin and .raw, ELF for .elf (in any case); FORMAT_UNNAMED for
// any other name, which a read tells by content and a write makes a text
// image file.
int format_by_name(const char* path);
bool is_value_list(int format); // one of the FORMAT_*_LIST

int read_rom_file(isp_session& s, int kind, const char* path); // into the session's image
// Loads the file into image: the entries it gives (marked given, every other
// entry's mark cleared) and the range they cover. A text image file loads
// record by record, so a bad line leaves the records before it; any other
// format loads whole or not at all (image untouched on failure).
int load_image_file(const isp_session& s, int kind, const char* path, mem_buffer* image);
int load_image_file_as(const isp_session& s, int kind, const char* path, int format,
                       mem_buffer* image);
// The same for a file's contents already read (standard input), name standing
// for it in messages; loaded whole or not at all.
int load_image_bytes(const isp_session& s, int kind, const char* name, const unsigned char* bytes,
                     size_t size, int format, mem_buffer* image);
// Reads a whole file (or, with fd >= 0, that descriptor to its end) into
// bytes, as a load does: 1, or 0 after the message (it cannot be read, or is
// larger than any image).
int read_whole_input(const isp_session& s, const char* path, int fd,
                     std::vector<unsigned char>* bytes);
// The entries image->lo to image->hi as a text image file.
int write_data_file(const isp_session& s, int kind, const char* path, const mem_buffer* image);
// "Cannot WHAT file PATH!" and the system's reason, on standard error:
// what is "open input", "read input", "open output" or "write output".
void report_file_error(const isp_session& s, const char* what, const char* path, int err);
// The value of a hex digit, -1 for any other character.
int hex_digit_value(unsigned char c);

// Where the text image reader takes its characters: bytes already in memory,
// then the rest of an open file (nullptr: none). error holds the errno of a
// read that failed.
struct text_source {
    const unsigned char* head;
    size_t head_size;
    FILE* rest;
    int error;
    size_t at; // characters of head taken
};
int read_text_records(const isp_session& s, int kind, const char* name, text_source* source,
                      mem_buffer* image);

// The readers of each format from bytes in memory, name standing for the file
// in messages. Each fills image whole (what the file does not give erased and
// unmarked) and returns 1, or 0 after its message on standard error (the
// text reader: its messages on standard output, as the file reader's) with
// part of the file in image; a load parses into a scratch image.
int read_text_image(const isp_session& s, int kind, const char* name, const unsigned char* bytes,
                    size_t size, mem_buffer* image);
int read_hex_image(const isp_session& s, int kind, const char* name, const unsigned char* bytes,
                   size_t size, mem_buffer* image);
int read_elf_image(const isp_session& s, int kind, const char* name, const unsigned char* bytes,
                   size_t size, mem_buffer* image);
int read_binary_image(const isp_session& s, int kind, const char* name, const unsigned char* bytes,
                      size_t size, mem_buffer* image);

// Byte-addressed contents (HEX, ELF, binary) put into a memory image. In
// program memory the byte at an even address is the low byte of a word, and
// a word with one byte given keeps 0xFF in the other; in EEPROM a byte is an
// entry. EEPROM addresses from EEPROM_SPACE on count from there, as the tool
// chain places its .eeprom section.
constexpr uint32_t DATA_SPACE = 0x800000;   // program memory lies below
constexpr uint32_t EEPROM_SPACE = 0x810000; // the tool chain's EEPROM base
struct byte_image {
    const isp_session* session; // where the messages go
    int kind;
    mem_buffer* image;
    uint32_t last;              // highest byte address the memory holds
    uint8_t halves[IMAGE_SIZE]; // of each entry: 1 low byte given, 2 high byte
};
// 1, or 0 after the bad-type message naming reader.
int begin_byte_image(const isp_session& s, byte_image* bytes, int kind, mem_buffer* image,
                     const char* reader);
// Puts one byte; 1, or 0 after a message on standard error when the address
// lies beyond the memory or an earlier byte there differs. where says where
// the byte came from: "at FILE line N", "in FILE, section S".
int place_byte(byte_image* bytes, uint64_t address, uint8_t value, const char* where);

// ------------------------------------------------------ value lists
// Numbers in C notation (0x62, 0b1100010, 0142, 98), each 0 to 255,
// separated by commas or white space: the values of -U's immediate format
// and of a fuse or lock file. 1 with them in values, or 0 with why in err
// (nothing but white space gives no values and is no error).
int parse_value_list(const char* text, size_t size, std::vector<uint8_t>* values, std::string* err);
// Bytes as a list in one of the FORMAT_*_LIST forms, comma-separated, and a
// line end.
std::string format_value_list(const uint8_t* values, size_t count, int format);

// The given entries of an image as the bytes of a file in format (text
// records, Intel HEX, raw binary or a value list): 1, or 0 when memory ran
// out.
int render_image(const isp_session& s, int kind, int format, const mem_buffer* image,
                 std::string* out);
// The image takes the entries that scratch gives, and its range; the rest
// keep their values.
void commit_image(mem_buffer* image, const mem_buffer* scratch);

// Writers of the given entries of an image: text image records, Intel HEX
// (16-byte data records, then the end record) and raw binary from address 0
// with the gaps 0xFF. 1, or 0 with errno set when the stream failed.
int write_image_records(const isp_session& s, FILE* f, int kind, const mem_buffer* image);
int write_hex_image(const isp_session& s, FILE* f, int kind, const mem_buffer* image);
int write_binary_image(const isp_session& s, FILE* f, int kind, const mem_buffer* image);

// ------------------------------------------------------ saving files whole
// A regular file, or a new one, is written to a temporary file in the folder
// of the file it stands for (links followed, so that a link stays a link)
// and renamed over it at the end, keeping its mode and, where the process
// may, its owner: a reader sees the old file or the new one, never a part.
// A device or a FIFO is written in place.
// The folder is opened once and the temporary file made and renamed in it,
// so that links changed on the way to it meanwhile cannot move the save.
constexpr size_t SAVE_PATH_SIZE = 4096;
struct file_save {
    int fd = -1;
    int dir_fd = -1;             // the target's folder; -1 when written in place
    char target[SAVE_PATH_SIZE]; // the file that gets the data
    char temp[SAVE_PATH_SIZE];   // the temporary file; empty when written in place
    // Asked when a wait (the open of a FIFO, a write) is interrupted: 1
    // gives up with EINTR, 0 waits on.
    int (*give_up)() = nullptr;
    // Optional. Asked just before the rename: 0 keeps the old file, the
    // temporary one removed and the save failed (errno as it sets it).
    int (*may_replace)(const file_save* s) = nullptr;
};
// The calls that make a save durable and put it in place: the temporary
// file is flushed to the disk before it is renamed over the old one, so that
// a crash leaves the old file or the whole new one. Tests put a recording
// table in place of real_save_calls to see the order.
struct save_calls {
    int (*fsync)(int fd);
    // Renames within the save's open folder.
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
};
extern const save_calls real_save_calls;
extern const save_calls* save_os; // real_save_calls unless a test replaced it
// The end of a temporary file's name: it is ".NAME" and this, the X's six
// random letters and digits, in the folder of the file NAME it stands for
// (this alone where NAME is too long for that). The save holds a lock
// (flock) on it until it has been renamed or removed.
constexpr char SAVE_TEMP_TAIL[] = ".parisp-XXXXXX";
// The last name of a path (the part after its last slash).
const char* name_in_folder(const char* path);
int save_begin(file_save* s, const char* path);              // 1, or 0 with errno set
int save_write(file_save* s, const char* data, size_t size); // 1, or 0 with errno set
// keep: syncs, closes and renames the temporary file over the target (1,
// or 0 with errno set); otherwise closes and removes it, leaving errno as it
// was (0).
int save_end(file_save* s, int keep);
// A new file beside path (in its folder), named PATH.saved-XXXXXX, that
// gets data whole, with like's owner (where the process may) and mode: 1
// with its name in name, or 0 with errno set.
int save_beside(const char* path, const struct stat* like, const char* data, size_t size,
                char* name, size_t name_size);

// Removes the temporary files that saves of the file at path left behind
// when they were killed: those named as path's (links to the file itself
// followed, as a save follows them) that are regular files of path's owner
// or of this process's user and that no save holds locked. Every other
// file stays. The number removed.
int remove_stale_saves(const char* path);

// Links a run as root follows: only those that root owns or whose owner
// also owns the file or folder they lead to (a link to nothing: only
// root's own). An ordinary user's run follows every link.
constexpr int LINK_REFUSED = 0x10000; // errno of a path the rule refuses
// 1 when every link on the way to path (taken from dir_fd, as openat takes
// it) may be followed; 0 with errno set.
int links_trusted(int dir_fd, const char* path);
// openat under the rule: as root, a file is created only where nothing was
// or through root's own link, and the path is checked again once open, so
// that a link swapped in meanwhile is caught before anything is written.
int open_trusted(int dir_fd, const char* path, int flags, unsigned mode);
// strerror(err), or why the rule refused a path.
const char* file_error_text(int err);
