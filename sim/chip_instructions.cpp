// SPDX-License-Identifier: GPL-3.0-or-later
// What the chip's serial programming instructions do, for the board's part:
// reads of the memories, device codes, calibration bytes, fuses and lock
// bits; byte writes (classic flash, every EEPROM), the page buffer and page
// writes, fuse and lock writes, chip erase; the time each write keeps the
// chip busy, and what the chips' data sheets forbid: a high byte loaded into
// the page buffer before its low byte, and an instruction sent while a write
// is under way.
// The cells live in the board state; the work under way is the board's
// work_under_way, forgotten at a power cycle, reset whole.
#include "board.h"

#include <cstdio>

void cells_power_up(sim_board& board) { board.work = work_under_way{}; }

static bool programmed(const sim_board_state& board, sim_fuse_bit fuse) {
    return fuse.byte >= 0 && !((board.fuses[fuse.byte] >> fuse.bit) & 1);
}

static void erase_cells(sim_board& board) {
    const sim_part* part = board.part;
    for (int i = 0; i < part->flash_words; ++i)
        if (!board.bad_flash[i])
            board.flash[i] = 0xFFFF;
    bool keep_eeprom = programmed(board, part->eesave);
    for (int i = 0; i < part->eeprom_bytes && !keep_eeprom; ++i)
        if (!board.bad_eeprom[i])
            board.eeprom[i] = 0xFF;
    board.lock = 0;
    board.boot_lock = 0xFF;
}

void cells_settle(sim_board& board, uint64_t now) {
    work_under_way& work = board.work;
    if (work.erase_due && now >= work.busy_until) {
        work.erase_due = false;
        erase_cells(board);
    }
}

// The extended address goes with the programming session: a new one starts
// in block 0.
void cells_reset(sim_board& board, uint64_t now) {
    cells_settle(board, now);
    work_under_way& work = board.work;
    work.extended = 0;
    if (work.erase_due) {
        work.erase_due = false;
        work.busy = BUSY_NONE;
        work.busy_until = 0;
    }
}

static bool busy_with(const work_under_way& work, busy_kind kind, uint64_t now) {
    return work.busy == kind && now < work.busy_until;
}

static void start_busy(work_under_way& work, busy_kind kind, uint64_t now, uint32_t ticks,
                       uint32_t address, bool high) {
    work.busy = kind;
    work.busy_until = sim_later(now, ticks);
    work.busy_address = address;
    work.busy_high = high;
    work.spoiled = false;
}

bool cells_serial_enabled(const sim_board& board) {
    const sim_part* part = board.part;
    return (part->spien.byte < 0 || programmed(board, part->spien)) &&
           !programmed(board, part->rstdisbl) && !programmed(board, part->dwen);
}

// The chip decodes only the address bits its memory has; those above 16
// come from Load Extended Address Byte.
static uint32_t flash_word(const sim_board& board, const uint8_t* in) {
    uint32_t word = static_cast<uint32_t>(board.work.extended) << 16 | in[1] << 8 | in[2];
    return word & static_cast<uint32_t>(board.part->flash_words - 1);
}

static uint16_t eeprom_address(const sim_board_state& board, const uint8_t* in) {
    return static_cast<uint16_t>(((in[1] << 8) | in[2]) & (board.part->eeprom_bytes - 1));
}

// ------------------------------------------------------------------ reads

static int read_flash(const sim_board& board, const uint8_t* in, uint64_t now) {
    const work_under_way& work = board.work;
    if (board.lock >= 2)
        return 0xFF;
    uint32_t word = flash_word(board, in);
    bool high = in[0] == 0x28;
    if (busy_with(work, BUSY_FLASH, now) && work.busy_address == word && work.busy_high == high)
        return board.part->flash_busy_read;
    if (busy_with(work, BUSY_PAGE, now) &&
        (word & ~(board.part->page_words - 1)) == work.busy_address)
        return board.part->flash_busy_read;
    return high ? board.flash[word] >> 8 : board.flash[word] & 0xFF;
}

static int read_eeprom(const sim_board& board, const uint8_t* in, uint64_t now) {
    if (board.lock >= 2)
        return 0xFF;
    uint16_t address = eeprom_address(board, in);
    if (busy_with(board.work, BUSY_EEPROM, now) && board.work.busy_address == address)
        return 0xFF;
    return board.eeprom[address];
}

static int read_device_code(const sim_board_state& board, const uint8_t* in) {
    // The classic parts hide their codes in the highest lock mode.
    if (board.lock >= 2 && board.part->family != SIM_PAGED)
        return 0xFF;
    int index = in[2] & 3;
    return index < 3 ? board.signature[index] : 0xFF;
}

// Read Calibration Byte: the chip decodes only the bits of b that its bytes
// need (none where it has one); a part without calibration bytes does not
// know the instruction. The lock bits leave them readable.
static int read_calibration(const sim_board_state& board, const uint8_t* in) {
    int count = board.part->calibration_bytes;
    return count > 0 ? board.calibration[in[2] & (count - 1)] : -1;
}

// The lock byte as the page-mode parts read it: 0 = programmed, absent bits
// 1 (the boot lock bits of a part without them are never programmed).
uint8_t cells_lock_byte(const sim_board_state& board) {
    uint8_t lock = board.boot_lock | 0x03;
    if (board.lock >= 1)
        lock &= ~0x01;
    if (board.lock >= 2)
        lock &= ~0x02;
    return lock;
}

// 0x50 / 0x58: the fuse and lock reads, which the families decode apart.
static int read_fuses(const sim_board_state& board, const uint8_t* in) {
    if (board.part->family == SIM_AT90S_FUSE) {
        if (in[0] != 0x58)
            return -1;
        // Lock bit 1 in bit 7, lock bit 2 in bit 6, with the fuse byte.
        uint8_t lock = static_cast<uint8_t>((board.lock >= 1 ? 0x00 : 0x80) |
                                            (board.lock >= 2 ? 0x00 : 0x40) | 0x3F);
        return lock & board.fuses[0];
    }
    if (board.part->family != SIM_PAGED)
        return -1;
    if (in[0] == 0x50 && in[1] == 0x00)
        return board.fuses[0];
    if (in[0] == 0x58 && in[1] == 0x08)
        return board.fuses[1];
    if (in[0] == 0x50 && in[1] == 0x08 && board.part->fuse_bytes == 3)
        return board.fuses[2];
    if (in[0] == 0x58 && in[1] == 0x00)
        return cells_lock_byte(board);
    return -1;
}

static void spoil(sim_board& board, const uint8_t* in);

int cells_read(sim_board& board, const uint8_t* in, uint64_t now) {
    const work_under_way& work = board.work;
    if (in[0] == 0xF0 && in[1] == 0x00 && board.part->polls)
        return now < work.busy_until ? 0x01 : 0x00; // bit 0: busy
    if (busy_with(work, BUSY_ERASE, now))
        return -1;
    // A fuse or lock read in the middle of their write stops it, as any
    // instruction does, and shows the bytes as they stay: as before.
    if (busy_with(work, BUSY_FUSE, now) && (in[0] == 0x50 || in[0] == 0x58))
        spoil(board, in);
    switch (in[0]) {
    case 0x20:
    case 0x28:
        return read_flash(board, in, now);
    case 0xA0:
        return read_eeprom(board, in, now);
    case 0x30:
        return read_device_code(board, in);
    case 0x38:
        return read_calibration(board, in);
    case 0x50:
    case 0x58:
        return read_fuses(board, in);
    default:
        return -1;
    }
}

// ----------------------------------------------------------------- writes

// A classic part programs the byte at once (0x40 low, 0x48 high).
static void write_flash_byte(sim_board& board, const uint8_t* in, uint64_t now) {
    if (board.lock >= 1)
        return;
    uint32_t word = flash_word(board, in);
    bool high = in[0] == 0x48;
    uint16_t data = in[3];
    // Programming only turns bits from 1 to 0.
    if (!board.bad_flash[word])
        board.flash[word] &= high ? (data << 8) | 0x00FF : data | 0xFF00;
    start_busy(board.work, BUSY_FLASH, now, board.flash_ticks, word, high);
}

// A page-mode part loads the byte into its page buffer, at the word the low
// bits of adr_lo give. The data sheets ask for a word's low byte before its
// high byte: a high byte loaded alone since the last page write leaves the
// word undefined, which the board makes 0x0000 (every bit programmed) until
// the next page write, and notes in the trace.
static void load_page(sim_board& board, const uint8_t* in) {
    work_under_way& work = board.work;
    int i = in[2] & (board.part->page_words - 1);
    uint16_t& word = work.page[i];
    if (in[0] == 0x40) {
        work.low_loaded[i] = true;
        if (!work.undefined[i])
            word = static_cast<uint16_t>((word & 0xFF00) | in[3]);
        return;
    }
    if (work.low_loaded[i] && !work.undefined[i]) {
        word = static_cast<uint16_t>((word & 0x00FF) | (in[3] << 8));
        return;
    }
    word = 0x0000;
    work.undefined[i] = true;
    ++work.lone_highs;
    char note[80];
    snprintf(note, sizeof note, "lone high byte: page word %d stored as 0000 (%llu so far)", i,
             static_cast<unsigned long long>(work.lone_highs));
    trace_note(board.tracer, note);
}

// Write Program Memory Page: the buffer goes into the page that holds the
// word address (its bits within the page ignored), and is left erased.
static void write_page(sim_board& board, const uint8_t* in, uint64_t now) {
    work_under_way& work = board.work;
    if (board.lock >= 1)
        return;
    int page_words = board.part->page_words;
    uint32_t first = flash_word(board, in) & ~static_cast<uint32_t>(page_words - 1);
    for (int i = 0; i < page_words; ++i) {
        work.old_page[i] = board.flash[first + i];
        if (!board.bad_flash[first + i])
            board.flash[first + i] &= work.page[i];
    }
    work.page = erased_page();
    work.low_loaded = {};
    work.undefined = {};
    ++work.page_writes;
    start_busy(work, BUSY_PAGE, now, board.flash_ticks, first, false);
}

static void write_eeprom(sim_board& board, const uint8_t* in, uint64_t now) {
    if (board.lock >= 1)
        return;
    uint16_t address = eeprom_address(board, in);
    board.work.old_eeprom = board.eeprom[address];
    if (!board.bad_eeprom[address])
        board.eeprom[address] = in[3];
    start_busy(board.work, BUSY_EEPROM, now, board.eeprom_ticks, address, false);
}

static void erase(sim_board& board, uint64_t now) {
    board.work.erase_due = true;
    start_busy(board.work, BUSY_ERASE, now, board.erase_ticks, 0, false);
}

// What a fuse or lock byte write replaces, kept until it is over.
static void keep_old_fuses(sim_board& board) {
    work_under_way& work = board.work;
    for (int i = 0; i < SIM_FUSE_BYTES; ++i)
        work.old_fuses[i] = board.fuses[i];
    work.old_lock = board.lock;
    work.old_boot_lock = board.boot_lock;
}

// The classic parts: lock bit 2 in bit 2, lock bit 1 in bit 1 of adr_hi.
static void write_classic_lock(sim_board_state& board, uint8_t b1) {
    int level = (b1 & 0x04) == 0 ? 2 : (b1 & 0x02) == 0 ? 1 : 0;
    if (level > board.lock)
        board.lock = level; // lock bits are only ever cleared by an erase
}

// The page-mode parts: the lock byte in data; a 0 programs a bit. LB2 alone
// counts as LB1 and LB2 (the highest lock mode).
static void write_lock_byte(sim_board& board, uint8_t data, uint64_t now) {
    keep_old_fuses(board);
    uint8_t programs = static_cast<uint8_t>(~data & board.part->lock_mask);
    int level = (programs & 0x02) ? 2 : (programs & 0x01) ? 1 : 0;
    if (level > board.lock)
        board.lock = level;
    board.boot_lock &= static_cast<uint8_t>(~(programs & 0x3C));
    start_busy(board.work, BUSY_FUSE, now, board.fuse_ticks, 0, false);
}

// Fuse bytes cannot change once lock bit 1 is programmed.
static void write_fuse_byte(sim_board& board, int index, uint8_t data, uint64_t now) {
    if (index >= board.part->fuse_bytes || board.lock >= 1)
        return;
    keep_old_fuses(board);
    board.fuses[index] = static_cast<uint8_t>(data | ~board.part->fuse_mask[index]);
    start_busy(board.work, BUSY_FUSE, now, board.fuse_ticks, 0, false);
}

// AC BE programs FSTRT / RCEN (bit 0 of the classic fuse byte), AC BF unprograms it.
static void write_classic_fuse(sim_board& board, uint8_t b1, uint64_t now) {
    keep_old_fuses(board);
    board.fuses[0] = static_cast<uint8_t>((board.fuses[0] & ~0x01) | (b1 & 0x01));
    start_busy(board.work, BUSY_FUSE, now, board.fuse_ticks, 0, false);
}

static void write_ac(sim_board& board, const uint8_t* in, uint64_t now) {
    uint8_t b1 = in[1];
    sim_family family = board.part->family;
    if (b1 == 0x53)
        return;
    if ((b1 & 0xE0) == 0x80)
        erase(board, now);
    else if ((b1 & 0xE0) == 0xE0 && family == SIM_PAGED)
        write_lock_byte(board, in[3], now);
    else if ((b1 & 0xE0) == 0xE0)
        write_classic_lock(board, b1);
    else if ((b1 & 0xFE) == 0xBE && family == SIM_AT90S_FUSE)
        write_classic_fuse(board, b1, now);
    else if (family == SIM_PAGED && (b1 == 0xA0 || b1 == 0xA8 || b1 == 0xA4))
        write_fuse_byte(board, b1 == 0xA0 ? 0 : b1 == 0xA8 ? 1 : 2, in[3], now);
}

// The instructions a chip takes while it writes: the reads and Poll RDY/BSY.
static bool read_instruction(const sim_board_state& board, uint8_t op) {
    switch (op) {
    case 0x20:
    case 0x28:
    case 0xA0:
    case 0x30:
    case 0x50:
    case 0x58:
    case 0xF0:
        return true;
    case 0x38:
        return board.part->calibration_bytes > 0;
    default:
        return false;
    }
}

// Any other instruction while a page, EEPROM, fuse or lock write or an erase
// is under way spoils it: its cells keep what they held before (a classic
// part's flash byte still takes). The chip stays busy for the write's time
// and ignores the instruction.
static void spoil(sim_board& board, const uint8_t* in) {
    work_under_way& work = board.work;
    switch (work.busy) {
    case BUSY_PAGE:
        for (int i = 0; i < board.part->page_words; ++i)
            board.flash[work.busy_address + i] = work.old_page[i];
        break;
    case BUSY_EEPROM:
        board.eeprom[work.busy_address] = work.old_eeprom;
        break;
    case BUSY_FUSE:
        for (int i = 0; i < SIM_FUSE_BYTES; ++i)
            board.fuses[i] = work.old_fuses[i];
        board.lock = work.old_lock;
        board.boot_lock = work.old_boot_lock;
        break;
    case BUSY_ERASE:
        work.erase_due = false;
        break;
    default:
        return;
    }
    if (work.spoiled)
        return;
    work.spoiled = true;
    ++work.spoiled_writes;
    static const char* const names[] = {
        "", "", "page write", "EEPROM write", "fuse or lock write", "erase"};
    char note[96];
    snprintf(note, sizeof note, "spoiled: %s by %02x %02x %02x %02x, its cells kept (%llu so far)",
             names[work.busy], in[0], in[1], in[2], in[3],
             static_cast<unsigned long long>(work.spoiled_writes));
    trace_note(board.tracer, note);
}

void cells_execute(sim_board& board, const uint8_t* in, uint64_t now) {
    work_under_way& work = board.work;
    if (now < work.busy_until) {
        if (!read_instruction(board, in[0]))
            spoil(board, in);
        return; // only reads get through while a write or erase runs
    }
    bool paged = board.part->family == SIM_PAGED;
    switch (in[0]) {
    case 0x40:
    case 0x48:
        if (paged)
            load_page(board, in);
        else
            write_flash_byte(board, in, now);
        break;
    case 0x4C:
        if (paged)
            write_page(board, in, now);
        break;
    case 0x4D:
        if (paged)
            work.extended = in[2];
        break;
    case 0xC0:
        write_eeprom(board, in, now);
        break;
    case 0xAC:
        write_ac(board, in, now);
        break;
    default:
        break;
    }
}
