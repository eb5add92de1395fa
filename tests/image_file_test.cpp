// SPDX-License-Identifier: GPL-3.0-or-later
// The text image files: the reader's line, field and address rules with the
// messages of each check, and the writer's records, messages and failures,
// through the files layer alone: a geometry, a channel, a stop flag.
#include "captured_messages.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr uint16_t UNTOUCHED = 0x5A5A; // an image entry no file sets
constexpr uint16_t OLD_LO = 0x0123;    // the range before a load
constexpr uint16_t OLD_HI = 0x0456;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class ImageFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/parisp-image-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        for (uint16_t& entry : image.cells)
            entry = UNTOUCHED;
        image.lo = OLD_LO;
        image.hi = OLD_HI;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) const {
        std::ifstream f(path(name), std::ios::binary);
        std::ostringstream text;
        text << f.rdbuf();
        return text.str();
    }
    // The memory of kind on the default part.
    static memory_geometry geometry(int kind) {
        memory_geometry g = {};
        EXPECT_TRUE(geometry_of(*default_part, kind, &g));
        return g;
    }

    // Loads text as a file of kind into image; returns the result, with
    // what the load said on each stream in out and err.
    file_status load_status(int kind, const std::string& text, std::string* out, std::string* err) {
        put("image", text);
        std::string file = path("image");
        captured_messages said;
        said.debug = debug;
        file_status result = load_image_file(geometry(kind), said.channel(), stop, file.c_str(),
                                             image_format::unnamed, &image);
        *out = replace_all(said.out, file, "FILE");
        *err = replace_all(said.err, file, "FILE");
        return result;
    }
    int load(int kind, const std::string& text, std::string* out, std::string* err) {
        return load_status(kind, text, out, err) == file_status::done ? 1 : 0;
    }

    std::string dir;
    std::unique_ptr<mem_buffer> owned = std::make_unique<mem_buffer>();
    mem_buffer& image = *owned;
    bool debug = false;       // the channel's debug lines
    stop_flag stop = nullptr; // what the loads are given
};

struct read_case {
    int kind;
    std::string text;
    int result;
    const char* cells; // the image entries set, "address=value" in hex
    uint32_t lo, hi;   // the range afterwards
    const char* out;   // FILE stands for the file's path
};

const read_case read_cases[] = {
    // Line ends: a last line with and without one, CR LF, Ctrl-Z.
    {FLASH_MEM, "000010:940c\n000011:0000\n", 1, "10=940c 11=0000", 0x10, 0x11, ""},
    {FLASH_MEM, "000010:940c\n000011:0000", 1, "10=940c 11=0000", 0x10, 0x11, ""},
    {FLASH_MEM, "000010:940c\r\n000011:0000\r\n", 1, "10=940c 11=0000", 0x10, 0x11, ""},
    {FLASH_MEM, "000010:940c\n\x1a", 1, "10=940c", 0x10, 0x10, ""},
    {FLASH_MEM, "000010:940c\x1a", 1, "10=940c", 0x10, 0x10, ""},
    {FLASH_MEM, "000010:940c\n\032000011:0000\n", 1, "10=940c", 0x10, 0x10, ""},
    {FLASH_MEM, "", 1, "", RANGE_NONE, RANGE_NONE, ""},
    // Records in any order; the later one for an address wins.
    {FLASH_MEM, "000020:1111\n000005:2222\n000020:3333\n000010:4444\n", 1, "20=3333 5=2222 10=4444",
     0x05, 0x20, ""},
    // Fields: either case, a sign, 0x.
    {FLASH_MEM, "00001A:ABCD\n", 1, "1a=abcd", 0x1a, 0x1a, ""},
    {FLASH_MEM, "000001:+fff\n", 1, "1=fff", 1, 1, ""},
    {FLASH_MEM, "0x0010:0x1f\n", 1, "10=1f", 0x10, 0x10, ""},
    {EEPROM_MEM, "0x10:4F\n", 1, "10=4f", 0x10, 0x10, ""},
    {EEPROM_MEM, "0010:5 \n", 1, "10=5", 0x10, 0x10, ""},
    // Addresses at and beyond the top of each memory.
    {FLASH_MEM, "000fff:1234\n", 1, "fff=1234", 0xfff, 0xfff, ""},
    {FLASH_MEM, "000fff:1234\n001000:5678\n", 0, "fff=1234", 0xfff, 0xfff,
     "Bad address at FILE line 2\n"
     "   Bad input : 001000:5678\n"
     "   Bad addr  : 0x1000 (expected 0...4095)\n"},
    {FLASH_MEM, "00ffff:1234\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad address at FILE line 1\n"
     "   Bad input : 00ffff:1234\n"
     "   Bad addr  : 0xffff (expected 0...4095)\n"},
    {FLASH_MEM, "0000-1:0001\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad address at FILE line 1\n"
     "   Bad input : 0000-1:0001\n"
     "   Bad addr  : 0xffffffff (expected 0...4095)\n"},
    // Every digit of the address counts: one above word 0xffff is no word
    // of the memory, whatever its last four digits say.
    {FLASH_MEM, "000fff:1234\n010000:dead\n", 0, "fff=1234", 0xfff, 0xfff,
     "Bad address at FILE line 2\n"
     "   Bad input : 010000:dead\n"
     "   Bad addr  : 0x10000 (expected 0...4095)\n"},
    {FLASH_MEM, "ff0abc:beef\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad address at FILE line 1\n"
     "   Bad input : ff0abc:beef\n"
     "   Bad addr  : 0xff0abc (expected 0...4095)\n"},
    {FLASH_MEM, "120010:940c\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad address at FILE line 1\n"
     "   Bad input : 120010:940c\n"
     "   Bad addr  : 0x120010 (expected 0...4095)\n"},
    {FLASH_MEM, "-00100:dead\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad address at FILE line 1\n"
     "   Bad input : -00100:dead\n"
     "   Bad addr  : 0xffffff00 (expected 0...4095)\n"},
    {EEPROM_MEM, "-100:12\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad address at FILE line 1\n"
     "   Bad input : -100:12\n"
     "   Bad addr  : 0xffffff00 (expected 0...511)\n"},
    {EEPROM_MEM, "ff00:12\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad address at FILE line 1\n"
     "   Bad input : ff00:12\n"
     "   Bad addr  : 0xff00 (expected 0...511)\n"},
    // Values a cell cannot hold, checked before they are cut to a cell.
    {FLASH_MEM, "000fff:1234\n000001:-001\n", 0, "fff=1234", 0xfff, 0xfff,
     "Bad value at FILE line 2\n"
     "   Bad input : 000001:-001\n"},
    {EEPROM_MEM, "0010:-1\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad value at FILE line 1\n"
     "   Bad input : 0010:-1\n"},
    {EEPROM_MEM, "01ff:3a\r\n", 1, "1ff=3a", 0x1ff, 0x1ff, ""},
    {EEPROM_MEM, "01ff:3a\n0200:3b\n", 0, "1ff=3a", 0x1ff, 0x1ff,
     "Bad address at FILE line 2\n"
     "   Bad input : 0200:3b\n"
     "   Bad addr  : 0x200 (expected 0...511)\n"},
    // Line lengths: blank, 18, 19 and more characters, a NUL, the other kind.
    {FLASH_MEM, "000010:940c\n\n000011:0000\n", 0, "10=940c", 0x10, 0x10,
     "Bad data at FILE line 2\n"
     "   Bad input : \n"
     "   Bad len   : 0 (expected 11)\n"},
    {FLASH_MEM, "000010:940c1234567\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad data at FILE line 1\n"
     "   Bad input : 000010:940c1234567\n"
     "   Bad len   : 18 (expected 11)\n"},
    {FLASH_MEM, "000010:940c12345678\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad data at FILE line 1\n"
     "   Bad input : 000010:940c12345678\n"
     "   Bad len   : 19 (expected 11)\n"},
    {FLASH_MEM, "000010:940c\n000011:0000 and a long comment\n", 0, "10=940c", 0x10, 0x10,
     "Bad data at FILE line 2\n"
     "   Bad input : 000011:0000 and a l\n"
     "   Bad len   : 19 (expected 11)\n"},
    {FLASH_MEM,
     std::string("0000\0"
                 "10:940c\n",
                 12),
     0, "", RANGE_NONE, RANGE_NONE,
     "Bad data at FILE line 1\n"
     "   Bad input : 0000\n"
     "   Bad len   : 4 (expected 11)\n"},
    {FLASH_MEM, "0010:3a\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad data at FILE line 1\n"
     "   Bad input : 0010:3a\n"
     "   Bad len   : 7 (expected 11)\n"},
    {EEPROM_MEM, "000010:940c\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad data at FILE line 1\n"
     "   Bad input : 000010:940c\n"
     "   Bad len   : 11 (expected 7)\n"},
    // Bytes that could drive the terminal (escape sequences) show as \xNN.
    {FLASH_MEM, "\x1b[2J\x1b]0;x\x07\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad data at FILE line 1\n"
     "   Bad input : \\x1b[2J\\x1b]0;x\\x07\n"
     "   Bad len   : 10 (expected 11)\n"},
    {FLASH_MEM,
     "00\t010:\xff\x7f"
     "0c\n",
     0, "", RANGE_NONE, RANGE_NONE,
     "Bad format at FILE line 1 (2)\n"
     "   Bad input : 00\\x09010:\\xff\\x7f0c\n"},
    {EEPROM_MEM,
     "01ff:3a\n\x9b"
     "0200:3\n",
     0, "1ff=3a", 0x1ff, 0x1ff,
     "Bad format at FILE line 2 (0)\n"
     "   Bad input : \\x9b0200:3\n"},
    // Records that do not scan: blanks only, no digit first, no colon, no value.
    {FLASH_MEM, "000010:940c\n           \n", 0, "10=940c", 0x10, 0x10,
     "Bad format at FILE line 2 (-1)\n"
     "   Bad input :            \n"},
    {FLASH_MEM, "g00010:940c\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad format at FILE line 1 (0)\n"
     "   Bad input : g00010:940c\n"},
    {FLASH_MEM, "0000100940c\n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad format at FILE line 1 (2)\n"
     "   Bad input : 0000100940c\n"},
    {EEPROM_MEM, "0010:  \n", 0, "", RANGE_NONE, RANGE_NONE,
     "Bad format at FILE line 1 (2)\n"
     "   Bad input : 0010:  \n"},
};

TEST_F(ImageFile, ReaderTakesRecordsAndReportsTheFirstBadLine) {
    for (const read_case& c : read_cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        for (uint16_t& entry : image.cells)
            entry = UNTOUCHED;
        std::string out, err;
        EXPECT_EQ(load(c.kind, c.text, &out, &err), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, "");
        std::map<int, uint16_t> expected;
        std::istringstream cells(c.cells);
        for (std::string cell; cells >> cell;)
            expected[std::stoi(cell, nullptr, 16)] =
                static_cast<uint16_t>(std::stoi(cell.substr(cell.find('=') + 1), nullptr, 16));
        for (int a = 0; a < IMAGE_SIZE; a++) {
            uint16_t value = expected.count(a) ? expected[a] : UNTOUCHED;
            ASSERT_EQ(image.cells[a], value) << "address 0x" << std::hex << a;
        }
        EXPECT_EQ(image.lo, c.lo);
        EXPECT_EQ(image.hi, c.hi);
    }
}

TEST_F(ImageFile, ReaderEchoesEachRecordInDebugMode) {
    debug = true;
    std::string out, err;
    EXPECT_EQ(load(EEPROM_MEM, "0001:aa\n0002:bb\n0003:c\n", &out, &err), 0);
    EXPECT_EQ(out, "0001:aa \n0002:bb \n"
                   "Bad data at FILE line 3\n"
                   "   Bad input : 0003:c\n"
                   "   Bad len   : 6 (expected 7)\n");
}

TEST_F(ImageFile, ReaderReportsAFileItCannotOpenAndChangesNothing) {
    std::string missing = path("missing.rom");
    captured_messages said;
    EXPECT_EQ(load_image_file(geometry(FLASH_MEM), said.channel(), nullptr, missing.c_str(),
                              image_format::unnamed, &image),
              file_status::failed);
    EXPECT_EQ(said.out, "");
    EXPECT_EQ(said.err, "Cannot open input file " + missing + "!\n" + missing +
                            ": No such file or directory\n");
    EXPECT_EQ(image.lo, OLD_LO);
    EXPECT_EQ(image.hi, OLD_HI);
    for (uint16_t entry : image.cells)
        ASSERT_EQ(entry, UNTOUCHED);
}

// A folder opens but cannot be read: it is no file without records.
TEST_F(ImageFile, ReaderReportsAFileItCannotRead) {
    captured_messages said;
    EXPECT_EQ(load_image_file(geometry(EEPROM_MEM), said.channel(), nullptr, dir.c_str(),
                              image_format::unnamed, &image),
              file_status::failed);
    EXPECT_EQ(said.out, "");
    EXPECT_EQ(said.err, "Cannot read input file " + dir + "!\n" + dir + ": Is a directory\n");
}

// The geometry is the only way a memory reaches the readers and writers: a
// kind that is no memory of a file gets none, so no file is touched for it;
// each memory of a part ends where the part's does.
TEST_F(ImageFile, GeometriesFollowThePartAndBadKindsHaveNone) {
    memory_geometry g = {};
    EXPECT_FALSE(geometry_of(*default_part, FLASH_LOW, &g));
    EXPECT_FALSE(geometry_of(*default_part, 0, &g));
    const part_desc* big = find_part("atmega2560");
    ASSERT_NE(big, nullptr);
    struct {
        const part_desc* part;
        int kind;
        uint32_t top;
        size_t record_length;
        const char* file_name;
    } cases[] = {
        {default_part, FLASH_MEM, FLASH_TOP, 11, "Program memory "},
        {default_part, EEPROM_MEM, EEPROM_TOP, 7, "EEPROM "},
        {default_part, BYTES_MEM, IMAGE_SIZE - 1, 7, ""},
        {big, FLASH_MEM, 0x1FFFF, 11, "Program memory "},
        {big, EEPROM_MEM, 0xFFF, 7, "EEPROM "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.part->name) + " " + std::to_string(c.kind));
        ASSERT_TRUE(geometry_of(*c.part, c.kind, &g));
        EXPECT_EQ(g.kind, c.kind);
        EXPECT_EQ(g.top, c.top);
        EXPECT_EQ(g.record_length, c.record_length);
        EXPECT_STREQ(g.file_name, c.file_name);
    }
}

// A load or a save given a stop flag that is set gives up before it waits:
// nothing said, nothing loaded, no file made; the caller ends the run.
TEST_F(ImageFile, AStopFlagThatIsSetStopsLoadsAndSaves) {
    static volatile std::sig_atomic_t set = 1;
    stop = &set;
    std::string out, err;
    EXPECT_EQ(load_status(FLASH_MEM, "000010:940c\n", &out, &err), file_status::stopped);
    EXPECT_EQ(out + err, "");
    EXPECT_EQ(image.lo, OLD_LO);
    EXPECT_EQ(image.cells[0x10], UNTOUCHED);

    captured_messages said;
    const std::string records = "000010:940c\n000011:0000\n";
    EXPECT_EQ(load_image_bytes(geometry(FLASH_MEM), said.channel(), stop, "records",
                               reinterpret_cast<const unsigned char*>(records.data()),
                               records.size(), image_format::unnamed, &image),
              file_status::stopped);
    EXPECT_EQ(image.cells[0x10], UNTOUCHED);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(read_whole_input(said.channel(), stop, path("image").c_str(), -1, &bytes),
              file_status::stopped);
    std::string saved = path("saved.rom");
    EXPECT_EQ(write_data_file(geometry(FLASH_MEM), said.channel(), stop, saved.c_str(), &image),
              file_status::stopped);
    EXPECT_EQ(write_bytes_file(said.channel(), stop, saved.c_str(), "x", 1), file_status::stopped);
    EXPECT_EQ(said.out + said.err, "");
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(std::filesystem::exists(saved));

    set = 0; // the same flag, not set: the load goes ahead
    EXPECT_EQ(load_status(FLASH_MEM, "000010:940c\n", &out, &err), file_status::done);
    EXPECT_EQ(image.cells[0x10], 0x940c);
}

// Whatever a file holds, the reader ends with its message or a load.
TEST_F(ImageFile, ReaderSurvivesFilesOfAnyContentAndSize) {
    std::string out, err;

    std::mt19937 random(7);
    std::string junk;
    for (int i = 0; i < 1 << 16; i++)
        junk += static_cast<char>(random() & 0xFF);
    junk[0] = 'J'; // a first line that is surely not a record
    EXPECT_EQ(load(FLASH_MEM, junk, &out, &err), 0);
    EXPECT_EQ(out.rfind("Bad ", 0), 0u) << out;

    EXPECT_EQ(load(FLASH_MEM, std::string(1 << 20, '\0'), &out, &err), 0);
    EXPECT_EQ(out, "Bad data at FILE line 1\n   Bad input : \n   Bad len   : 0 (expected 11)\n");

    EXPECT_EQ(load(EEPROM_MEM, std::string(4 << 20, '7'), &out, &err), 0);
    EXPECT_EQ(out, "Bad data at FILE line 1\n   Bad input : 7777777777777777777\n"
                   "   Bad len   : 19 (expected 7)\n");

    // About 3 MB of records over the whole memory, then one bad line: every
    // line is read and counted.
    std::string records;
    char record[16];
    const int lines = 280000;
    for (int i = 0; i < lines; i++) {
        snprintf(record, sizeof record, "%6.6x:%4.4x\n", i % 4096, i & 0xFFFF);
        records += record;
    }
    EXPECT_EQ(load(FLASH_MEM, records, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(image.lo, 0);
    EXPECT_EQ(image.hi, 4095);
    int last = lines - 1;
    EXPECT_EQ(image.cells[last % 4096], last & 0xFFFF);
    EXPECT_EQ(image.cells[0], (lines - lines % 4096) & 0xFFFF);

    EXPECT_EQ(load(FLASH_MEM, records + "bad\n", &out, &err), 0);
    EXPECT_EQ(out, "Bad data at FILE line " + std::to_string(lines + 1) +
                       "\n   Bad input : bad\n   Bad len   : 3 (expected 11)\n");
}

struct write_case {
    const char* what;
    int kind;
    std::map<uint16_t, uint16_t> cells;
    uint16_t lo, hi;
    std::string file;
    std::string out; // FILE stands for the file's path
};

const write_case write_cases[] = {
    {"three program memory words, one of them erased",
     FLASH_MEM,
     {{4, 0x940c}, {5, 0xffff}, {6, 0x0001}},
     4,
     6,
     "000004:940c\n000005:ffff\n000006:0001\n",
     "Program memory file FILE written (4-6)\n"},
    {"the last words of program memory",
     FLASH_MEM,
     {{0xffe, 0xabcd}, {0xfff, 0x0010}},
     0xffe,
     0xfff,
     "000ffe:abcd\n000fff:0010\n",
     "Program memory file FILE written (4094-4095)\n"},
    {"the last EEPROM bytes",
     EEPROM_MEM,
     {{0x1fe, 0x3a}, {0x1ff, 0x00}},
     0x1fe,
     0x1ff,
     "01fe:3a\n01ff:00\n",
     "EEPROM file FILE written (510-511)\n"},
    {"an EEPROM entry above a byte gives a longer record",
     EEPROM_MEM,
     {{0, 0x1ff}},
     0,
     0,
     "0000:1ff\n",
     "EEPROM file FILE written (0-0)\n"},
};

TEST_F(ImageFile, WriterEmitsOneRecordPerAddressOfTheRange) {
    for (const write_case& c : write_cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [address, value] : c.cells)
            image.cells[address] = value;
        image.lo = c.lo;
        image.hi = c.hi;
        // A longer file of the same name is replaced whole.
        put("saved", std::string(4000, 'x') + "\n");
        std::string file = path("saved");
        captured_messages said;
        EXPECT_EQ(write_data_file(geometry(c.kind), said.channel(), nullptr, file.c_str(), &image),
                  file_status::done);
        EXPECT_EQ(replace_all(said.out, file, "FILE"), c.out);
        EXPECT_EQ(said.err, "");
        EXPECT_EQ(get("saved"), c.file);
    }
}

TEST_F(ImageFile, WrittenFilesReadBackIntoTheSameImage) {
    std::mt19937 random(3);
    uint16_t words[IMAGE_SIZE];
    for (int a = 0; a < IMAGE_SIZE; a++)
        words[a] = image.cells[a] = static_cast<uint16_t>(random());
    std::string file = path("round.rom");
    image.lo = 0;
    image.hi = FLASH_TOP;
    captured_messages said;
    ASSERT_EQ(write_data_file(geometry(FLASH_MEM), said.channel(), nullptr, file.c_str(), &image),
              file_status::done);
    for (uint16_t& entry : image.cells)
        entry = UNTOUCHED;
    ASSERT_EQ(load_image_file(geometry(FLASH_MEM), said.channel(), nullptr, file.c_str(),
                              image_format::unnamed, &image),
              file_status::done);
    EXPECT_EQ(image.lo, 0);
    EXPECT_EQ(image.hi, FLASH_TOP);
    for (int a = 0; a < IMAGE_SIZE; a++)
        ASSERT_EQ(image.cells[a], a <= FLASH_TOP ? words[a] : UNTOUCHED) << "address " << a;
}

TEST_F(ImageFile, WriterReportsFilesItCannotOpenOrFill) {
    struct {
        std::string path;
        std::string err;
    } cases[] = {
        {path("no-such-folder/saved.rom"),
         "Cannot open output file " + path("no-such-folder/saved.rom") + "!\n" +
             path("no-such-folder/saved.rom") + ": No such file or directory\n"},
        {"/dev/full", "Cannot write output file /dev/full!\n/dev/full: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        image.lo = 0;
        image.hi = 1;
        captured_messages said;
        EXPECT_EQ(
            write_data_file(geometry(FLASH_MEM), said.channel(), nullptr, c.path.c_str(), &image),
            file_status::failed);
        EXPECT_EQ(said.out, "");
        EXPECT_EQ(said.err, c.err);
    }
}

} // namespace
