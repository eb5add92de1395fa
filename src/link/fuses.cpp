// SPDX-License-Identifier: GPL-3.0-or-later
// The fuse bytes and the lock byte of the parts that have them: reading,
// showing and writing them, and refusing the values that would shut this
// cable out of the chip for good and the chips that do not show which part
// they are.
#include "session.h"

#include <cstdio>

namespace {

// Read Fuse Bits and Read Lock Bits share their opcodes; adr_hi tells the
// bytes apart. Writes are Write Fuse Bits (0xAC) with the byte in adr_hi.
struct fuse_access {
    const char* name;
    uint8_t read_cmd, read_select, write_select;
};
const fuse_access fuse_accesses[FUSE_BYTES] = {
    {"low", 0x50, 0x00, 0xA0},
    {"high", 0x58, 0x08, 0xA8},
    {"extended", 0x50, 0x08, 0xA4},
};

// Why a bit of the value would end serial programming: the bit, what it
// does, and what becomes of the chip.
struct guard {
    fuse_bit fuse_layout::*bit;
    bool refused_when_set; // unprogrammed (1) is the danger, else programmed (0)
    const char* name;
    const char* effect;
};
const guard guards[] = {
    {&fuse_layout::spien, true, "unprogram SPIEN (serial programming enable)",
     "the chip would no longer take serial programming instructions"},
    {&fuse_layout::rstdisbl, false, "program RSTDISBL (external reset disable)",
     "RESET would no longer put the chip into programming mode"},
    {&fuse_layout::dwen, false, "program DWEN (debugWIRE enable)",
     "RESET would become the debugWIRE line and no longer enter programming mode"},
};

} // namespace

const char* fuse_name(int byte) { return fuse_accesses[byte].name; }

int has_fuse_byte(const isp_session& s, int byte) {
    const fuse_layout* f = s.part->fuses;
    if (!f) {
        say_err(s, "The %s has no fuse bytes!\n", s.part->name);
        return 0;
    }
    if (byte >= f->bytes) {
        say_err(s, "The %s has no %s fuse byte!\n", s.part->name, fuse_name(byte));
        return 0;
    }
    return 1;
}

namespace {

// The AT90S parts with a fuse bit read it with their lock bits (bits 7 and
// 6) in one byte; each is shown apart, the other's bits as 1.
constexpr uint8_t CLASSIC_LOCK_BITS = 0xC0;

bool classic_fuse(const isp_session& s) { return s.part->fuses && s.part->fuses->classic; }

} // namespace

uint8_t read_fuse(isp_session& s, int byte) {
    if (classic_fuse(s)) {
        send_instruction(s, 0x58, 0x00, 0x00, 0x00);
        return static_cast<uint8_t>(s.r4 | CLASSIC_LOCK_BITS);
    }
    send_instruction(s, fuse_accesses[byte].read_cmd, fuse_accesses[byte].read_select, 0x00, 0x00);
    return s.r4;
}

uint8_t read_lock_byte(isp_session& s) {
    send_instruction(s, 0x58, 0x00, 0x00, 0x00);
    return classic_fuse(s) ? static_cast<uint8_t>(s.r4 | ~CLASSIC_LOCK_BITS) : s.r4;
}

int show_fuses(isp_session& s) {
    if (!has_fuse_byte(s, FUSE_LOW))
        return 0;
    uint8_t lock = read_lock_byte(s);
    say_out(s, "Lock bits: %02x  Fuse low: %02x", lock, read_fuse(s, FUSE_LOW));
    if (s.part->fuses->bytes > FUSE_HIGH)
        say_out(s, "  high: %02x", read_fuse(s, FUSE_HIGH));
    if (s.part->fuses->bytes > FUSE_EXTENDED)
        say_out(s, "  extended: %02x", read_fuse(s, FUSE_EXTENDED));
    say_out(s, "\n");
    return 1;
}

// A byte meant for one part's fuse layout programs other bits on another
// chip, and a locked or silent chip (ff ff ff, 00 00 00) could be any chip:
// RSTDISBL of the chip that is really there may sit where the byte looks
// harmless. The codes are read again at each write, so a chip that stopped
// answering since the run began is caught too.
int fuse_write_confirmed(isp_session& s) {
    uint8_t codes[3];
    read_device_codes(s, codes);
    const uint8_t* own = s.part->codes;
    if (codes[0] == own[0] && codes[1] == own[1] && codes[2] == own[2])
        return 1;
    say_err(s,
            "Refused: device codes %02x %02x %02x do not confirm %s; fuses are written only to a "
            "chip that identifies itself\n",
            codes[0], codes[1], codes[2], s.part->name);
    return 0;
}

int fuse_refused(const isp_session& s, int byte, uint8_t value) {
    const fuse_layout* f = s.part->fuses;
    for (const guard& g : guards) {
        const fuse_bit& bit = f->*g.bit;
        if (bit.mask == 0 || bit.byte != byte || ((value & bit.mask) != 0) != g.refused_when_set)
            continue;
        say_err(s,
                "Refused: fuse %s byte %02x would %s: %s, and that could not be undone through "
                "this cable.\n",
                fuse_name(byte), value, g.name, g.effect);
        return 1;
    }
    return 0;
}

// Bits the byte does not have are written unprogrammed (1) and not compared.
// The fuses take effect when the chip next enters programming mode; a new
// clock source then has to be there for this cable to reach the chip. The
// AT90S fuse bit is programmed by AC BE and unprogrammed by AC BF; the
// other bits of its byte are read only.
int write_fuse(isp_session& s, int byte, uint8_t value) {
    const fuse_layout* f = s.part->fuses;
    const uint8_t valid = f->valid[byte];
    const uint8_t sent = static_cast<uint8_t>(value | ~valid);
    uint8_t old = read_fuse(s, byte);
    if (f->classic) {
        send_command(s, 0xAC, (sent & 0x01) ? 0xBF : 0xBE, 0x00, 0x00);
        port_wait_us(s, s.part->lock_write_us);
    } else {
        send_command(s, 0xAC, fuse_accesses[byte].write_select, 0x00, sent);
        wait_for_write(s, s.part->lock_write_us);
    }
    uint8_t now = read_fuse(s, byte);
    if ((now & valid) != (sent & valid)) {
        say_err(s, "Error! Write to fuse %s byte failed! (0x%x!=0x%x)\n", fuse_name(byte), now,
                sent);
        explain_lock_after_failure(s);
        return 0;
    }
    say_out(s, "Fuse %s byte written: %02x\n", fuse_name(byte), now);
    if (byte == f->clock.byte && ((old ^ now) & f->clock.mask))
        say_out(s,
                "Note: the clock source changed (%s %x, was %x): the chip will need that clock to "
                "be programmed again.\n",
                f->classic ? "RCEN" : "CKSEL", now & f->clock.mask, old & f->clock.mask);
    return 1;
}

// The page-mode parts read their lock byte as they take it; the AT90S parts
// with a fuse bit read lock bit 1 in bit 7 and lock bit 2 in bit 6, and the
// other classic parts do not show their lock bits at all.
bool lock_shown(const isp_session& s) { return s.part->lock == LOCK_BYTE || classic_fuse(s); }

int lock_readable(const isp_session& s) {
    if (lock_shown(s))
        return 1;
    say_err(s, "The %s does not show its lock bits to a read!\n", s.part->name);
    return 0;
}

// A page-mode part has the lock bits its row names; a classic part two.
uint8_t lock_bits_of(const isp_session& s) {
    return s.part->lock == LOCK_BYTE ? s.part->lock_bits : 0x03;
}

// Lock bits 1 and 2 are what keep serial programming from a chip's
// memories (the boot lock bits guard them from the chip's own program).
// A burn or verify of a locked chip fails on cells that read 0xff; the lock
// bits say why.
void explain_lock_after_failure(isp_session& s) {
    constexpr uint8_t PROGRAMMING_LOCK = 0x03;
    if (s.lock_read_after_failure || !s.chip_enabled || !lock_shown(s))
        return;
    s.lock_read_after_failure = true;
    uint8_t lock = read_lock_value(s);
    if ((lock & PROGRAMMING_LOCK) != PROGRAMMING_LOCK)
        say_err(s, "The chip is locked (lock bits %02x): erase it first, -ce\n", lock);
}

uint8_t read_lock_value(isp_session& s) {
    uint8_t lock = read_lock_byte(s);
    if (s.part->lock == LOCK_BYTE)
        return lock;
    return static_cast<uint8_t>(0xFC | ((lock >> 7) & 1) | (((lock >> 6) & 1) << 1));
}
