// SPDX-License-Identifier: GPL-3.0-or-later
// The image file formats inside the program: how a load tells them apart,
// what a good and a bad HEX, ELF or binary file leave in the image the load
// was given, and readers fed damaged bytes. The formats' records and errors
// are tabled end to end in romconv_e2e_test.cpp.
#include "captured_messages.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr uint16_t UNTOUCHED = 0x5A5A;
constexpr uint16_t OLD_LO = 0x0123;
constexpr uint16_t OLD_HI = 0x0456;

class ImageFormats : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/parisp-formats-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        spoil_image();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Every entry of the image set and marked, and a range.
    void spoil_image() {
        for (int a = 0; a < IMAGE_SIZE; a++) {
            image.cells[a] = UNTOUCHED;
            image.given[a] = 1;
        }
        image.lo = OLD_LO;
        image.hi = OLD_HI;
    }
    // The memory of kind on the part the test uses.
    memory_geometry geometry(int kind) const {
        memory_geometry g = {};
        EXPECT_TRUE(geometry_of(*part, kind, &g));
        return g;
    }
    // Loads bytes as a file into the image; what it said, with the file's
    // path as FILE, in out and err.
    int load(int kind, const std::string& bytes, std::string* out, std::string* err) {
        std::string file = dir + "/image";
        std::ofstream(file, std::ios::binary) << bytes;
        captured_messages said;
        file_status result = load_image_file(geometry(kind), said.channel(), nullptr, file.c_str(),
                                             image_format::unnamed, &image);
        *out = replace_path(said.out, file);
        *err = replace_path(said.err, file);
        return result == file_status::done ? 1 : 0;
    }
    static std::string replace_path(std::string text, const std::string& path) {
        for (size_t at = text.find(path); at != std::string::npos; at = text.find(path))
            text.replace(at, path.size(), "FILE");
        return text;
    }
    bool untouched() {
        for (int a = 0; a < IMAGE_SIZE; a++)
            if (image.cells[a] != UNTOUCHED || !image.given[a])
                return false;
        return image.lo == OLD_LO && image.hi == OLD_HI;
    }
    std::string dir;
    const part_desc* part = default_part;
    std::unique_ptr<mem_buffer> owned = std::make_unique<mem_buffer>();
    mem_buffer& image = *owned;
};

// The first non-blank character tells HEX, the magic number ELF; anything
// else goes to the text image reader, which also takes leading blanks.
TEST_F(ImageFormats, ALoadTellsTheFormatByTheContent) {
    struct {
        const char* what;
        int kind;
        std::string bytes;
        int result;
        std::string out, err;
    } cases[] = {
        {"HEX after blank lines and blanks", FLASH_MEM, "\r\n\n \t:020000003412B8\n:00000001FF\n",
         1, "", ""},
        {"a text record that starts with a blank", FLASH_MEM, " 00010:1234\n", 1, "", ""},
        {"the ELF magic number", EEPROM_MEM,
         std::string("\x7f"
                     "ELF\x01\x01\x01",
                     7),
         0, "", "Bad ELF file FILE: "},
        {"the magic number cut short", FLASH_MEM,
         "\x7f"
         "EL",
         0, "Bad data at FILE line 1\n   Bad input : \\x7fEL\n   Bad len   : 3 (expected 11)\n",
         ""},
        {"a colon after the first character", EEPROM_MEM, "x:00000001FF\n", 0,
         "Bad data at FILE line 1\n   Bad input : x:00000001FF\n   Bad len   : 12 (expected 7)\n",
         ""},
        {"blanks only", EEPROM_MEM, "   \n", 0,
         "Bad data at FILE line 1\n   Bad input :    \n   Bad len   : 3 (expected 7)\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spoil_image();
        std::string out, err;
        EXPECT_EQ(load(c.kind, c.bytes, &out, &err), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(err.empty(), c.err.empty()) << err;
    }
}

// A good file marks exactly the entries it gives and leaves the others'
// values; a bad one leaves the whole image and the range as they were.
TEST_F(ImageFormats, HexLoadsWholeOrNotAtAll) {
    std::string out, err;
    ASSERT_EQ(load(FLASH_MEM, ":0100020041BC\n:00000001FF\n", &out, &err), 1) << err;
    EXPECT_EQ(image.lo, 1);
    EXPECT_EQ(image.hi, 1);
    for (int a = 0; a < IMAGE_SIZE; a++) {
        ASSERT_EQ(image.cells[a], a == 1 ? 0xFF41 : UNTOUCHED) << a;
        ASSERT_EQ(image.given[a], a == 1) << a;
    }

    spoil_image();
    EXPECT_EQ(load(FLASH_MEM, ":0100020041BC\n:0100100041AE\n:00000006FA\n", &out, &err), 0);
    EXPECT_EQ(err, "Unknown record type at FILE line 3: 06\n");
    EXPECT_TRUE(untouched());
}

// A format the caller names (romconv's raw binary) loads the same way.
TEST_F(ImageFormats, NamedFormatsLoadWholeOrNotAtAll) {
    std::string file = dir + "/image.bin";
    std::ofstream(file, std::ios::binary) << std::string("\x01\x02\x03", 3);
    captured_messages said;
    ASSERT_EQ(load_image_file(geometry(EEPROM_MEM), said.channel(), nullptr, file.c_str(),
                              image_format::binary, &image),
              file_status::done);
    EXPECT_EQ(said.err, "");
    EXPECT_EQ(image.lo, 0);
    EXPECT_EQ(image.hi, 2);
    EXPECT_EQ(image.cells[2], 0x03);
    EXPECT_EQ(image.cells[3], UNTOUCHED);
    EXPECT_FALSE(image.given[3]);

    spoil_image();
    std::ofstream(file, std::ios::binary) << std::string(513, '\x01');
    said.err.clear();
    EXPECT_EQ(load_image_file(geometry(EEPROM_MEM), said.channel(), nullptr, file.c_str(),
                              image_format::binary, &image),
              file_status::failed);
    EXPECT_EQ(replace_path(said.err, file),
              "Data beyond the memory in FILE: byte address 0x200 (EEPROM ends at 0x1ff)\n");
    EXPECT_TRUE(untouched());
}

// A 64-bit AVR executable with one loadable segment of four bytes (ef be ef
// be) that loads at paddr, and in it one section of two bytes at offset
// within the segment: the smallest file whose load address can run past the
// end of the 64-bit space.
std::string elf64_with_segment_at(const std::string& section, uint64_t paddr, uint64_t offset) {
    constexpr uint64_t DATA_AT = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    constexpr uint64_t NAMES_AT = DATA_AT + 4;
    const std::string names = std::string(1, '\0') + section + '\0' + ".shstrtab" + '\0';
    const uint64_t sections_at = (NAMES_AT + names.size() + 7) & ~uint64_t{7};
    Elf64_Ehdr header = {};
    memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_AVR;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_shoff = sections_at;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 2;
    Elf64_Phdr segment = {};
    segment.p_type = PT_LOAD;
    segment.p_flags = PF_R | PF_X;
    segment.p_offset = DATA_AT;
    segment.p_paddr = paddr;
    segment.p_filesz = segment.p_memsz = 4;
    segment.p_align = 1;
    Elf64_Shdr sections[3] = {};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_flags = SHF_ALLOC | SHF_EXECINSTR;
    sections[1].sh_addr = offset;
    sections[1].sh_offset = DATA_AT + offset;
    sections[1].sh_size = 2;
    sections[1].sh_addralign = 1;
    sections[2].sh_name = static_cast<Elf64_Word>(section.size() + 2);
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = NAMES_AT;
    sections[2].sh_size = names.size();
    sections[2].sh_addralign = 1;
    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file.append(reinterpret_cast<const char*>(&segment), sizeof segment);
    file += "\xef\xbe\xef\xbe" + names;
    file.resize(sections_at, '\0');
    file.append(reinterpret_cast<const char*>(sections), sizeof sections);
    return file;
}

// A segment's load address plus a section's place in it is taken whole: one
// that would pass the end of the 64-bit space is refused, not folded onto
// address 0.
TEST_F(ImageFormats, ElfLoadAddressesPastTheAddressSpaceAreRefusedNotFolded) {
    const uint64_t near_end = UINT64_MAX - 1; // 2 bytes below 2^64
    struct {
        const char* what;
        int kind;
        std::string section;
        uint64_t paddr, offset;
        int result;
        int entry; // the entry that took ef be, -1: none
        std::string err;
    } cases[] = {
        {"a segment placed low: the section at its load address", FLASH_MEM, ".text", 0x10, 2, 1, 9,
         ""},
        {"program memory past the end", FLASH_MEM, ".text", near_end, 2, 0, -1,
         "Bad ELF file FILE: section .text loads past the end of the address space\n"},
        {"EEPROM past the end", EEPROM_MEM, ".eeprom", near_end, 2, 0, -1,
         "Bad ELF file FILE: section .eeprom loads past the end of the address space\n"},
        {"program memory at the very end: beyond the data space, not program memory", FLASH_MEM,
         ".text", near_end, 0, 0, -1, "ELF file FILE has no program memory contents\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spoil_image();
        std::string out, err;
        EXPECT_EQ(load(c.kind, elf64_with_segment_at(c.section, c.paddr, c.offset), &out, &err),
                  c.result);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, c.err);
        if (c.entry >= 0) {
            EXPECT_EQ(image.cells[c.entry], 0xbeef);
            EXPECT_EQ(image.lo, c.entry);
            EXPECT_EQ(image.hi, c.entry);
        } else {
            EXPECT_TRUE(untouched());
        }
    }
}

// The parsers from memory, fed a good file with random damage: each either
// loads entries within the memory, marked and inside the range, or fails
// with a message. Run under the sanitizers this also guards their reads.
void check_damaged(image_reader reader, const std::string& good, uint32_t seed) {
    std::mt19937 random(seed);
    static mem_buffer image;
    for (int round = 0; round < 3000; round++) {
        std::string bytes = good;
        int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes && !bytes.empty(); i++) {
            size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes.erase(at, 1 + random() % 8);
                break;
            default:
                bytes.insert(at, 1, static_cast<char>(random()));
            }
        }
        for (int kind : {FLASH_MEM, EEPROM_MEM}) {
            memory_geometry g = {};
            ASSERT_TRUE(geometry_of(*default_part, kind, &g));
            captured_messages said;
            bool result =
                reader(g, said.channel(), "damaged",
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &image);
            if (!result) {
                ASSERT_NE(said.out + said.err, "") << "a failure says why";
                continue;
            }
            int top = static_cast<int>(g.top);
            int lo = -1, hi = -1;
            for (int a = 0; a < IMAGE_SIZE; a++)
                if (image.given[a]) {
                    ASSERT_LE(a, top);
                    if (lo < 0)
                        lo = a;
                    hi = a;
                }
            if (lo < 0) {
                ASSERT_EQ(image.hi, 0xFFFF);
            } else {
                ASSERT_EQ(image.lo, lo);
                ASSERT_EQ(image.hi, hi);
            }
        }
    }
}

TEST_F(ImageFormats, ReadersSurviveDamagedFiles) {
    check_damaged(read_hex_image,
                  ":020000040000FA\n:10002000000102030405060708090A0B0C0D0E0F58\n"
                  ":020000020010EC\n:0200FE0061623D\n:00000001FF\n",
                  1);
    check_damaged(read_text_image, "000010:940c\n000011:0000\n0001ff:1234\n", 2);
}

TEST_F(ImageFormats, ElfReaderSurvivesDamagedFiles) {
#ifndef ELF_FIXTURES
    GTEST_SKIP() << "avr-gcc and avr-objcopy are not installed: no ELF fixture to damage";
#else
    std::ifstream f(std::string(ELF_FIXTURES) + "/program.elf", std::ios::binary);
    std::ostringstream elf;
    elf << f.rdbuf();
    ASSERT_GT(elf.str().size(), 100u);
    check_damaged(read_elf_image, elf.str(), 3);
#endif
}

} // namespace

namespace {

// Program memory beyond 64 KiB (an atmega2560's words from 0x8000 on): the
// writer gives each 64 KiB block an extended linear address record and cuts
// a run of bytes at the boundary; the reader puts every byte back.
TEST_F(ImageFormats, HexBeyond64KiBRoundTripsThroughExtendedAddressRecords) {
    part = find_part("atmega2560");
    ASSERT_NE(part, nullptr);
    erase_image(&image);
    give_entry(&image, 0x7FFF, 0x1234);
    give_entry(&image, 0x8000, 0x5678);
    give_entry(&image, 0x1FFFF, 0xABCD);
    std::string file = dir + "/big.hex";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(write_hex_image(geometry(FLASH_MEM), f, &image));
    fclose(f);
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), ":02FFFE003412BB\r\n:020000040001F9\r\n:02000000785630\r\n"
                          ":020000040003F7\r\n:02FFFE00CDAB89\r\n:00000001FF\r\n");

    spoil_image();
    std::string out, err;
    ASSERT_EQ(load(FLASH_MEM, text.str(), &out, &err), 1) << err;
    EXPECT_EQ(image.lo, 0x7FFFu);
    EXPECT_EQ(image.hi, 0x1FFFFu);
    for (uint32_t a = 0; a < IMAGE_SIZE; a++) {
        uint16_t wanted = a == 0x7FFF ? 0x1234 : a == 0x8000 ? 0x5678 : a == 0x1FFFF ? 0xABCD : 0;
        ASSERT_EQ(image.given[a], wanted != 0) << a;
        if (wanted) {
            EXPECT_EQ(image.cells[a], wanted) << a;
        }
    }
}

} // namespace
