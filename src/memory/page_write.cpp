// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a page-mode part's flash: the words of one page loaded into the
// chip's page buffer, the page written at once, the chip waited for, and
// the words read back.
#include "chip_memory.h"

namespace {

constexpr int WRITE_PAGE = 0x4C; // Write Program Memory Page

} // namespace

// The data sheets ask for a word's low byte before its high byte, and leave
// a word whose high byte was loaded alone undefined: a word to write gets
// both, a half not given as 0xFF, which leaves its cells as they are. A load
// takes the word's place within the page in adr_lo (adr_hi is not decoded);
// Write Program Memory Page takes the page's first word address, its block
// above 16 bits from Load Extended Address Byte.
int write_page(isp_session& s, const page_load* page, write_failure* failure) {
    const memory_desc* m = memory_of(s, FLASH_MEM);
    const int words = s.part->page_words;
    select_flash_block(s, page->first);
    for (int i = 0; i < words; i++)
        if (page->halves[i] != 0)
            for (int half = 0; half < 2; half++) {
                int given = page->halves[i] & (1 << half);
                int byte = given ? (page->words[i] >> (8 * half)) & 0xFF : 0xFF;
                send_command(s, m->write_cmd[half], 0x00, i, byte);
            }
    send_command(s, WRITE_PAGE, (page->first >> 8) & m->address_mask, page->first & 0xFF, 0x00);
    wait_for_write(s, s.part->flash_write_us);
    for (int i = 0; i < words; i++)
        for (int half = 0; half < 2; half++) {
            if (!(page->halves[i] & (1 << half)))
                continue;
            uint32_t a = page->first + static_cast<uint32_t>(i);
            int wanted = (page->words[i] >> (8 * half)) & 0xFF;
            send_instruction(s, m->read_cmd[half], (a >> 8) & 0xFF, a & 0xFF, 0x00);
            if (s.r4 != wanted) {
                *failure = {.kind = half ? FLASH_HIGH : FLASH_LOW,
                            .address = a,
                            .read = s.r4,
                            .wanted = wanted};
                return 0;
            }
        }
    return 1;
}
