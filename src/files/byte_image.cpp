// Putting the bytes of a byte-addressed file (Intel HEX, ELF, raw binary)
// into a memory image of words or bytes, with the limit of the memory and
// a check that no byte is given two different values.
#include "parisp.h"

void begin_byte_image(byte_image* bytes, int kind, mem_buffer* image) {
    const memory_desc* m = memory_of(kind);
    bytes->kind = kind;
    bytes->image = image;
    bytes->last = kind == FLASH_MEM ? 2u * m->top + 1 : m->top;
    for (uint8_t& h : bytes->halves)
        h = 0;
    erase_image(image);
}

byte_put put_image_byte(byte_image* bytes, uint64_t address, uint8_t value, uint8_t* earlier) {
    bool flash = bytes->kind == FLASH_MEM;
    if (!flash && address >= EEPROM_SPACE)
        address -= EEPROM_SPACE;
    if (address > bytes->last)
        return BYTE_BEYOND;
    uint16_t at = static_cast<uint16_t>(flash ? address / 2 : address);
    int shift = flash && (address & 1) ? 8 : 0;
    uint8_t half = shift ? 2 : 1;
    uint16_t& cell = bytes->image->cells[at];
    uint8_t old = static_cast<uint8_t>(cell >> shift);
    if (bytes->halves[at] & half) {
        if (old == value)
            return BYTE_PUT;
        *earlier = old;
        return BYTE_CONFLICT;
    }
    bytes->halves[at] |= half;
    give_entry(bytes->image, at,
               flash ? static_cast<uint16_t>((cell & ~(0xFF << shift)) | (value << shift)) : value);
    return BYTE_PUT;
}

const char* byte_memory_name(int kind) { return kind == FLASH_MEM ? "program memory" : "EEPROM"; }
