// SPDX-License-Identifier: GPL-3.0-or-later
// Image files: the formats a memory image comes in (the program's text image
// files, Intel HEX, ELF, raw binary) and the forms of -U's values, in one
// table with their readers and writers; loading and saving them, and saving
// a file whole. The routines take the geometry of the memory, the channel
// their messages go to and, where they wait on a file, the flag that stops
// them: nothing of a session.
#pragma once

#include "image.h"
#include "message_channel.h"
#include "part.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// Set (by the driver's signal handler) when the run is to end: a routine
// that waits on a file or loops over one returns stopped when it sees it.
// nullptr: nothing stops it.
using stop_flag = const volatile std::sig_atomic_t*;

// How a routine that may wait on its file ended. Stopped says nothing: the
// caller ends the run, as the user asked.
enum class file_status { done, failed, stopped };

// ------------------------------------------------------ geometry
// The geometry of a memory of part (FLASH_MEM, EEPROM_MEM, or BYTES_MEM for
// the bytes of a fuse or lock file): true with it in *g, false for any other
// kind.
bool geometry_of(const part_desc& part, int kind, memory_geometry* g);

// ------------------------------------------------------ the formats
// The formats an image file comes in, and the forms of -U's file field.
// When none is named, the file's name tells (format_by_name); a name that
// does not is told by content (format_by_content). Raw binary has no mark
// of its own and is only read when named or so called. Each but unnamed has
// its row in the format table. The values are shown in internal error
// messages: new ones go at the end.
enum class image_format {
    unnamed,      // none named: by the file's name, else by its content
    text,         // the program's text image records
    hex,          // Intel HEX
    elf,          // ELF, read only
    binary,       // raw binary from address 0
    by_content,   // told by the content alone, whatever the name
    immediate,    // the values themselves, a list: 0x11,0x22
    hex_list,     // written: 0x62,0x0a
    decimal_list, // 98,10
    octal_list,   // 0142,012
    binary_list,  // 0b1100010,0b1010
};

// What a format is to the program.
enum class format_form {
    file,       // an image file format: read, written or both
    by_content, // no format of its own: the content tells which
    values,     // the values themselves, given in -U's file field
    list,       // a list of values, written by reads
};

// Each reader fills image whole (what the file does not give erased and
// unmarked) from the bytes of a file, name standing for it in messages:
// true, or false after its message with part of the file in image (a load
// parses into a scratch image).
using image_reader = bool (*)(const memory_geometry& g, const message_channel& c, const char* name,
                              const unsigned char* bytes, size_t size, mem_buffer* image);
// Each writer writes the entries an image gives: true, or false with errno
// set when the stream failed.
using image_writer = bool (*)(const memory_geometry& g, FILE* f, const mem_buffer* image);

// A file name's ending that also says which memory the file holds, as the
// program's own image files do.
struct memory_ending {
    const char* ending;
    int memory; // FLASH_MEM or EEPROM_MEM
};

struct format_row {
    image_format format;
    const char* name; // in messages: "ELF" files are read only
    char letter;      // in -U memory:op:file:letter
    format_form form;
    // The file-name endings that mean it (in any case); nullptr ends them.
    const char* endings[4];
    // Endings that name the memory as well. Only romconv goes by them: a
    // load tells such a file by its content, as any name the row above
    // does not give.
    memory_ending memory_endings[2];
    // Whether content detection recognises it in the first bytes of a file
    // (at least up to its first character that is not white space);
    // nullptr: never. What no row recognises is a text image file.
    bool (*recognises)(const unsigned char* bytes, size_t size);
    // A file whose name gives it is still told by its content: the content
    // tells it as surely, and saves once wrote other formats whatever the
    // name.
    bool name_is_a_hint;
    bool images_only;        // gives program memory and EEPROM, never a fuse's bytes
    image_reader read;       // nullptr: not read
    image_writer write;      // nullptr: not written (read only)
    const char* description; // in romconv's usage
};

// Every format's row (formats.cpp), in the order messages list them.
std::span<const format_row> all_formats();
// The row of a format; nullptr for image_format::unnamed.
const format_row* format_row_of(image_format format);
// The row of a -U letter; nullptr for any other character.
const format_row* format_of_letter(char letter);
// The format a file's name gives by its ending; image_format::unnamed for a
// name no row's endings give.
image_format format_by_name(const char* path);
// The format the first bytes of a file show (see format_row::recognises).
image_format format_by_content(const unsigned char* bytes, size_t size);
// The format a load reads a file in: the one named, else the one its name
// gives, told by content when the name is only a hint or gives none.
image_format format_to_read(image_format named, const char* path);
// The letters of the rows that pick takes, in the table's order, as a
// sentence lists them: "i, r or t".
std::string format_letters(bool (*pick)(const format_row& row), const char* conjunction);
// "a, b or c" of words.
std::string listed(const std::vector<std::string>& words, const char* conjunction);

// ------------------------------------------------------ loading
// Loads the file at path into image: the entries it gives (marked given,
// every other entry's mark cleared) and the range they cover. A text image
// file loads record by record, so a bad line leaves the records before it;
// any other format loads whole or not at all (image untouched on failure).
// A FIFO that waits, or a file that never ends, is given up at stop.
file_status load_image_file(const memory_geometry& g, const message_channel& c, stop_flag stop,
                            const char* path, image_format format, mem_buffer* image);
// The same for a file's contents already read (standard input), name standing
// for it in messages; loaded whole or not at all. A text image stops at stop
// between its records, as it does read from its file.
file_status load_image_bytes(const memory_geometry& g, const message_channel& c, stop_flag stop,
                             const char* name, const unsigned char* bytes, size_t size,
                             image_format format, mem_buffer* image);
// Reads a whole file (or, with fd >= 0, that descriptor to its end) into
// bytes, as a load does: done, or failed after the message (it cannot be
// read, or is larger than any image).
file_status read_whole_input(const message_channel& c, stop_flag stop, const char* path, int fd,
                             std::vector<unsigned char>* bytes);
// "Cannot WHAT file PATH!" and the system's reason, on standard error:
// what is "open input", "read input", "open output" or "write output".
void report_file_error(const message_channel& c, const char* what, const char* path, int err);
// The value of a hex digit, -1 for any other character.
int hex_digit_value(unsigned char c);
// The image takes the entries that scratch gives, and its range; the rest
// keep their values.
void commit_image(mem_buffer* image, const mem_buffer* scratch);

// Where the text image reader takes its characters: bytes already in memory,
// then the rest of an open file (nullptr: none). error holds the errno of a
// read that failed.
struct text_source {
    const unsigned char* head;
    size_t head_size;
    FILE* rest;
    int error;
    size_t at;            // characters of head taken
    bool stopped = false; // a read of rest was cut short by a signal with stop set
};
// The text records of source into image, one by one; its messages (bad
// lines) on standard output, as the program has always shown them.
file_status read_text_records(const memory_geometry& g, const message_channel& c, stop_flag stop,
                              const char* name, text_source* source, mem_buffer* image);

// The readers of the formats (format_row::read).
bool read_text_image(const memory_geometry& g, const message_channel& c, const char* name,
                     const unsigned char* bytes, size_t size, mem_buffer* image);
bool read_hex_image(const memory_geometry& g, const message_channel& c, const char* name,
                    const unsigned char* bytes, size_t size, mem_buffer* image);
bool read_elf_image(const memory_geometry& g, const message_channel& c, const char* name,
                    const unsigned char* bytes, size_t size, mem_buffer* image);
bool read_binary_image(const memory_geometry& g, const message_channel& c, const char* name,
                       const unsigned char* bytes, size_t size, mem_buffer* image);

// Byte-addressed contents (HEX, ELF, binary) put into a memory image. In
// program memory the byte at an even address is the low byte of a word, and
// a word with one byte given keeps 0xFF in the other; in EEPROM a byte is an
// entry. EEPROM addresses from EEPROM_SPACE on count from there, as the tool
// chain places its .eeprom section.
constexpr uint32_t DATA_SPACE = 0x800000;   // program memory lies below
constexpr uint32_t EEPROM_SPACE = 0x810000; // the tool chain's EEPROM base
struct byte_image {
    const message_channel* channel; // where the messages go
    int kind;
    mem_buffer* image;
    uint32_t last;              // highest byte address the memory holds
    uint8_t halves[IMAGE_SIZE]; // of each entry: 1 low byte given, 2 high byte
};
// Erases image and makes bytes put into it.
void begin_byte_image(const memory_geometry& g, const message_channel& c, byte_image* bytes,
                      mem_buffer* image);
// Puts one byte; true, or false after a message on standard error when the
// address lies beyond the memory or an earlier byte there differs. where
// says where the byte came from: "at FILE line N", "in FILE, section S".
bool place_byte(byte_image* bytes, uint64_t address, uint8_t value, const char* where);

// ------------------------------------------------------ value lists
// Numbers in C notation (0x62, 0b1100010, 0142, 98), each 0 to 255,
// separated by commas or white space: the values of -U's immediate format
// and of a fuse or lock file. 1 with them in values, or 0 with why in err
// (nothing but white space gives no values and is no error).
int parse_value_list(const char* text, size_t size, std::vector<uint8_t>* values, std::string* err);
// Bytes as a list of numbers in base (0x62, 98, 0142, 0b1100010),
// comma-separated, and a line end.
enum class value_base { hexadecimal, decimal, octal, binary };
std::string format_value_list(const uint8_t* values, size_t count, value_base base);

// ------------------------------------------------------ writing
// The writers of the formats (format_row::write): text image records, Intel
// HEX (16-byte data records, then the end record), raw binary from address
// 0 with the gaps 0xFF, and the value lists of the bytes given, a flash word
// as its low byte, then its high byte.
bool write_text_records(const memory_geometry& g, FILE* f, const mem_buffer* image);
bool write_hex_image(const memory_geometry& g, FILE* f, const mem_buffer* image);
bool write_binary_image(const memory_geometry& g, FILE* f, const mem_buffer* image);
bool write_hex_list(const memory_geometry& g, FILE* f, const mem_buffer* image);
bool write_decimal_list(const memory_geometry& g, FILE* f, const mem_buffer* image);
bool write_octal_list(const memory_geometry& g, FILE* f, const mem_buffer* image);
bool write_binary_list(const memory_geometry& g, FILE* f, const mem_buffer* image);
// The given entries of an image as the bytes of a file in format, by its
// row's writer: true, or false when memory ran out or the format has none.
bool render_image(const memory_geometry& g, image_format format, const mem_buffer* image,
                  std::string* out);
// The entries image->lo to image->hi saved whole as a text image file, then
// the "file ... written" line.
file_status write_data_file(const memory_geometry& g, const message_channel& c, stop_flag stop,
                            const char* path, const mem_buffer* image);
// Writes a byte string as the file path, whole (see file_save): done, or
// failed after the message.
file_status write_bytes_file(const message_channel& c, stop_flag stop, const char* path,
                             const char* bytes, size_t size);
// Writes a byte string to an open descriptor (standard output), named name
// in messages: done, or failed after the message.
file_status write_bytes_stream(const message_channel& c, stop_flag stop, int fd, const char* name,
                               const char* bytes, size_t size);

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
    // Looked at when a wait (the open of a FIFO, a write) is interrupted:
    // set, the save gives up with EINTR; else it waits on.
    stop_flag stop = nullptr;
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
