// SPDX-License-Identifier: GPL-3.0-or-later
// Reading ELF files as the AVR linker writes them, through libelf. Program
// memory takes the sections with contents that load below the data space
// (0x800000: .text, the .data initialisers) at their load addresses, as the
// tool chain's own conversion to HEX does; EEPROM takes the .eeprom section.
#include "files.h"

#include <elf.h>
#include <gelf.h>
#include <libelf.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct elf_file {
    const char* name;
    Elf* elf;
    byte_image* bytes;
};

// libelf's reason for the last call that failed.
int damaged(const message_channel& c, const char* name) {
    const char* why = elf_errmsg(0);
    say_err(c, "Bad ELF file %s: %s\n", name, why ? why : "cannot be read");
    return 0;
}

// Whether start..start+size lies within from..from+length.
bool inside(uint64_t start, uint64_t size, uint64_t from, uint64_t length) {
    return start >= from && size <= length && start - from <= length - size;
}

// A section's load address, as the linker's own tools find it: from the
// loadable segment that holds it, or its address when no segment does.
// .data runs at 0x800060 and up but is loaded in program memory after .text.
// Returns 1, 0 when libelf failed, or -1 when the address lies past the end
// of the 64-bit space (a 64-bit file's segment near its top): such a section
// is refused, never folded onto address 0 and up.
int load_address(Elf* elf, const GElf_Shdr& section, uint64_t* address) {
    size_t segments = 0;
    if (elf_getphdrnum(elf, &segments) != 0)
        return 0;
    *address = section.sh_addr;
    for (size_t i = 0; i < segments; i++) {
        GElf_Phdr segment;
        if (!gelf_getphdr(elf, static_cast<int>(i), &segment))
            return 0;
        if (segment.p_type == PT_LOAD &&
            inside(section.sh_offset, section.sh_size, segment.p_offset, segment.p_filesz) &&
            inside(section.sh_addr, section.sh_size, segment.p_vaddr, segment.p_memsz)) {
            if (__builtin_add_overflow(segment.p_paddr, section.sh_offset - segment.p_offset,
                                       address))
                return -1;
            break;
        }
    }
    return 1;
}

int take_section(elf_file* e, Elf_Scn* scn, const char* section, uint64_t address) {
    std::string where = std::string("in ") + e->name + ", section " + section;
    elf_errno(); // no earlier error: the loop below ends on one or at the end
    Elf_Data* data = nullptr;
    while ((data = elf_getdata(scn, data)) != nullptr) {
        if (!data->d_buf)
            continue;
        const uint8_t* p = static_cast<const uint8_t*>(data->d_buf);
        for (size_t i = 0; i < data->d_size; i++)
            if (!place_byte(e->bytes, address + static_cast<uint64_t>(data->d_off) + i, p[i],
                            where.c_str()))
                return 0;
    }
    return elf_errmsg(0) == nullptr ? 1 : damaged(*e->bytes->channel, e->name);
}

// The sections of the memory kind, each at its load address. Sets *found
// when there was one.
int take_sections(elf_file* e, bool* found) {
    const message_channel& c = *e->bytes->channel;
    size_t names = 0;
    if (elf_getshdrstrndx(e->elf, &names) != 0)
        return damaged(*e->bytes->channel, e->name);
    bool eeprom = e->bytes->kind == EEPROM_MEM;
    for (Elf_Scn* scn = elf_nextscn(e->elf, nullptr); scn; scn = elf_nextscn(e->elf, scn)) {
        GElf_Shdr section;
        if (!gelf_getshdr(scn, &section))
            return damaged(*e->bytes->channel, e->name);
        const char* name = elf_strptr(e->elf, names, section.sh_name);
        if (!name)
            return damaged(*e->bytes->channel, e->name);
        bool is_eeprom = strcmp(name, ".eeprom") == 0;
        if (eeprom != is_eeprom)
            continue;
        if (!eeprom && (!(section.sh_flags & SHF_ALLOC) || section.sh_type == SHT_NOBITS ||
                        section.sh_size == 0))
            continue;
        uint64_t address = section.sh_addr;
        int placed = load_address(e->elf, section, &address);
        if (placed == 0)
            return damaged(*e->bytes->channel, e->name);
        if (placed < 0) {
            say_err(c, "Bad ELF file %s: section %s loads past the end of the address space\n",
                    e->name, name);
            return 0;
        }
        if (!eeprom && address >= DATA_SPACE) // fuses, lock bits, signature
            continue;
        *found = true;
        if (section.sh_type != SHT_NOBITS && !take_section(e, scn, name, address))
            return 0;
    }
    return 1;
}

int read_elf(elf_file* e) {
    const message_channel& c = *e->bytes->channel;
    if (elf_kind(e->elf) != ELF_K_ELF) {
        say_err(c, "Bad ELF file %s: no ELF header\n", e->name);
        return 0;
    }
    GElf_Ehdr header;
    if (!gelf_getehdr(e->elf, &header))
        return damaged(*e->bytes->channel, e->name);
    if (header.e_machine != EM_AVR) {
        say_err(c, "ELF file %s is not for AVR (machine %d)\n", e->name, header.e_machine);
        return 0;
    }
    // An object file's addresses are not yet placed by the linker.
    if (header.e_type != ET_EXEC) {
        say_err(c, "ELF file %s is not an executable (type %d)\n", e->name, header.e_type);
        return 0;
    }
    bool found = false;
    if (!take_sections(e, &found))
        return 0;
    if (!found) {
        say_err(c, "ELF file %s has no %s\n", e->name,
                e->bytes->kind == EEPROM_MEM ? ".eeprom section" : "program memory contents");
        return 0;
    }
    return 1;
}

} // namespace

bool read_elf_image(const memory_geometry& g, const message_channel& c, const char* name,
                    const unsigned char* bytes, size_t size, mem_buffer* image) {
    auto placed = std::make_unique<byte_image>();
    begin_byte_image(g, c, placed.get(), image);
    elf_version(EV_CURRENT);
    elf_errno(); // a failure of an earlier file is no failure of this one
    // libelf takes the file as writable memory; it gets a copy of its own.
    std::vector<char> copy(bytes, bytes + size);
    Elf* elf = elf_memory(copy.data(), copy.size());
    if (!elf)
        return damaged(c, name);
    elf_file e = {.name = name, .elf = elf, .bytes = placed.get()};
    int result = read_elf(&e);
    elf_end(elf);
    return result != 0;
}
