// SPDX-License-Identifier: GPL-3.0-or-later
// The serial programming interface: bytes shifted MSB first on MOSI while
// the chip answers on MISO, four-byte instructions, and the chip-level
// sequences that stand on their own. Every line is driven through the
// register values the session's cable drive worked out, so that each cable
// takes as few port accesses as the program's own.
#include "session.h"

#include <cstdio>

namespace {

// A chip clocked slowly misses SCK levels shorter than two of its clock
// cycles: with -sck N each level is held for N reads of the status register
// (on real ports also N microseconds) before SCK changes again.
void hold_sck_level(const isp_session& s) {
    if (s.sck_hold_reads > 0)
        s.io.in_repeat(static_cast<uint16_t>(s.port_base + status_offset), s.sck_hold_reads);
}

// The addresses of the registers the exchange uses.
struct exchange_ports {
    uint16_t setup, clock, status;
};

exchange_ports ports_of(const isp_session& s) {
    return {static_cast<uint16_t>(s.port_base + s.drive.setup_reg),
            static_cast<uint16_t>(s.port_base + s.drive.clock_reg),
            static_cast<uint16_t>(s.port_base + status_offset)};
}

// The exchange of shift_byte with each SCK level held: MOSI is set up and
// held with SCK low, MISO is read once SCK is high, and the high level is
// held in turn.
uint8_t shift_byte_held(isp_session& s, uint8_t b) {
    const cable_drive d = s.drive;
    const exchange_ports p = ports_of(s);
    uint8_t received = 0;
    for (uint8_t m = 0x80; m != 0; m >>= 1) {
        const int bit = (b & m) != 0;
        s.io.out(p.setup, d.setup[bit]);
        hold_sck_level(s);
        s.io.out(p.clock, d.high[bit]);
        if ((s.io.in(p.status) ^ d.miso_flip) & d.miso_bit)
            received |= m;
        hold_sck_level(s);
        s.io.out(p.clock, d.low[bit]);
    }
    return received;
}

// The exchange of the page-mode parts, which move a page's words and read
// them back in thousands of instructions: where MOSI and SCK share a
// register, each write that sets MOSI for a bit also ends the bit before
// (SCK falling, when the chip shifts), and one write at the end lets SCK
// fall after the last bit; where they do not, MOSI is written only when it
// changes. The status is read only while the reply byte answer (0 to 3; -1:
// none) arrives, into *reply. Each SCK level is held as -sck asks (or the
// search found).
void exchange_lean(isp_session& s, const uint8_t sent[4], int answer, uint8_t* reply) {
    const cable_drive d = s.drive;
    const exchange_ports p = ports_of(s);
    auto* const out = s.io.ops->out;
    auto* const in = s.io.ops->in;
    void* const port = s.io.self;
    int bit = 0, last = -1;
    for (int i = 0; i < 4; i++) {
        uint8_t received = 0;
        for (uint8_t m = 0x80; m != 0; m >>= 1) {
            bit = (sent[i] & m) != 0;
            if (!d.split) {
                out(port, p.clock, d.setup[bit]);
            } else {
                if (last >= 0)
                    out(port, p.clock, d.low[last]);
                if (bit != last)
                    out(port, p.setup, d.setup[bit]);
                last = bit;
            }
            hold_sck_level(s);
            out(port, p.clock, d.high[bit]);
            if (i != answer) {
                hold_sck_level(s);
                continue;
            }
            // The read of MISO is the last of the reads that hold SCK high,
            // so that a held level of the reply lasts no longer than another.
            if (s.sck_hold_reads > 1)
                s.io.in_repeat(p.status, s.sck_hold_reads - 1);
            if ((in(port, p.status) ^ d.miso_flip) & d.miso_bit)
                received |= m;
        }
        if (i == answer)
            *reply = received;
    }
    out(port, p.clock, d.low[bit]);
}

// The one reply byte whose value the program uses: Programming Enable's
// echo of its second byte comes back in the third, every read's data (and
// Poll RDY/BSY's answer) in the fourth.
int answer_byte(int cmd, int adr_hi) {
    return (cmd & 0xFF) == 0xAC && (adr_hi & 0xFF) == 0x53 ? 2 : 3;
}

// The default part and debug mode (whose trace shows every reply) keep the
// exchange of shift_byte. A part still to be found by its codes takes the
// lean exchange, whose SCK levels are the shorter: an SCK hold found with it
// serves whichever part the codes name.
bool lean(const isp_session& s) { return (s.part->page_words != 0 || part_pending(s)) && !s.debug; }

constexpr int LOAD_EXTENDED_ADDRESS = 0x4D;

} // namespace

void forget_flash_block(isp_session& s) { s.flash_block = -1; }

void select_flash_block(isp_session& s, uint32_t word) {
    if (s.part->flash_words <= 0x10000)
        return;
    long block = static_cast<long>(word >> 16);
    if (block == s.flash_block)
        return;
    send_command(s, LOAD_EXTENDED_ADDRESS, 0x00, static_cast<int>(block), 0x00);
    s.flash_block = block;
}

// RESET stays asserted in every write, so the chip stays in programming
// mode. No waits unless -sck asks for them: the clock runs as fast as the
// port takes the writes.
uint8_t shift_byte(isp_session& s, uint8_t b) {
    if (s.sck_hold_reads > 0)
        return shift_byte_held(s, b);
    const cable_drive d = s.drive;
    const exchange_ports p = ports_of(s);
    auto* const out = s.io.ops->out;
    auto* const in = s.io.ops->in;
    void* const port = s.io.self;
    uint8_t received = 0;
    for (uint8_t m = 0x80; m != 0; m >>= 1) {
        const int bit = (b & m) != 0;
        out(port, p.setup, d.setup[bit]);
        out(port, p.clock, d.high[bit]);
        if ((in(port, p.status) ^ d.miso_flip) & d.miso_bit)
            received |= m;
        out(port, p.clock, d.low[bit]);
    }
    return received;
}

namespace {

void look_at_stop(const isp_session& s) {
    if (s.stop && *s.stop && s.on_stop)
        s.on_stop();
}

} // namespace

void send_instruction(isp_session& s, int cmd, int adr_hi, int adr_lo, int data) {
    look_at_stop(s);
    if (lean(s)) {
        // The replies not read are 0.
        const uint8_t sent[4] = {static_cast<uint8_t>(cmd), static_cast<uint8_t>(adr_hi),
                                 static_cast<uint8_t>(adr_lo), static_cast<uint8_t>(data)};
        s.r1 = s.r2 = s.r3 = s.r4 = 0;
        int answer = answer_byte(cmd, adr_hi);
        exchange_lean(s, sent, answer, answer == 2 ? &s.r3 : &s.r4);
        return;
    }
    if (s.debug)
        say_out(s, "[cmd: %02x adr_hi: %02x adr_lo: %02x data: %02x", cmd & 0xFF, adr_hi & 0xFF,
                adr_lo & 0xFF, data & 0xFF);
    s.r1 = shift_byte(s, static_cast<uint8_t>(cmd));
    s.r2 = shift_byte(s, static_cast<uint8_t>(adr_hi));
    s.r3 = shift_byte(s, static_cast<uint8_t>(adr_lo));
    s.r4 = shift_byte(s, static_cast<uint8_t>(data));
    if (s.debug)
        say_out(s, " -> %02x %02x %02x %02x]\n", s.r1, s.r2, s.r3, s.r4);
}

void send_command(isp_session& s, int cmd, int adr_hi, int adr_lo, int data) {
    if (!lean(s)) {
        send_instruction(s, cmd, adr_hi, adr_lo, data);
        return;
    }
    look_at_stop(s);
    const uint8_t sent[4] = {static_cast<uint8_t>(cmd), static_cast<uint8_t>(adr_hi),
                             static_cast<uint8_t>(adr_lo), static_cast<uint8_t>(data)};
    exchange_lean(s, sent, -1, nullptr);
}

// Poll RDY/BSY answers with bit 0 of r4 set while a write is under way.
// Debug mode waits the time instead, which keeps its trace short.
void wait_for_write(isp_session& s, uint32_t us) {
    if (!s.part->ready_poll || s.debug) {
        port_wait_us(s, us);
        return;
    }
    for (int i = 0; i < READY_POLLS; i++) {
        send_instruction(s, 0xF0, 0x00, 0x00, 0x00);
        if (!(s.r4 & 0x01))
            return;
    }
}

namespace {

// Attempts at Programming Enable after one reset pulse, with an extra SCK
// pulse between two.
constexpr int ENABLE_ATTEMPTS = 10;
// The data sheets' wait from the reset pulse to Programming Enable.
constexpr uint32_t RESET_WAIT_US = 20000;

// The page-mode parts, and a part still to be found by its codes, may run
// on a slow clock; the classic parts run from the board's crystal.
bool may_run_slowly(const isp_session& s) { return s.part->page_words != 0 || part_pending(s); }

// The page-mode parts leave the factory running from their internal
// oscillator at about 1 MHz, too slow for the unheld exchange; with the part
// still to be found from its codes, the chip may be one of them.
bool searches_sck_hold(const isp_session& s) { return !s.sck_hold_given && may_run_slowly(s); }

// The data sheets' power-up sequence: with SCK low, RESET given a positive
// pulse of at least two chip cycles (as long as an SCK level at the hold
// tried, which is that hold's own measure of two cycles), then 20 ms before
// Programming Enable; the wait is the data sheet's, which -x does not
// shorten on the page-mode parts. The classic parts keep the three waits of
// 20 delay units they always had.
void pulse_reset(isp_session& s) {
    drive_reset(s, true);
    if (!may_run_slowly(s)) {
        port_delay(s, 20);
        drive_reset(s, false);
        port_delay(s, 20);
        drive_reset(s, true);
        port_delay(s, 20);
        return;
    }
    drive_reset(s, false);
    hold_sck_level(s);
    drive_reset(s, true);
    port_wait_us(s, RESET_WAIT_US);
}

// One try at the session's SCK hold: the reset pulse, then Programming
// Enable until the chip echoes it, at most attempts times. The attempt that
// was answered (0 the first), or -1.
int try_enable(isp_session& s, int attempts) {
    if (s.debug)
        say_out(s, "Sending the programming enable command\n");
    s.r3 = 0;
    pulse_reset(s);

    // A chip out of step with our byte framing does not echo 0x53; one
    // extra SCK pulse per attempt walks it back into step. A try of a single
    // attempt leaves that to the next try's reset pulse.
    const uint16_t clock = static_cast<uint16_t>(s.port_base + s.drive.clock_reg);
    for (int attempt = 0; attempt < attempts; attempt++) {
        send_instruction(s, 0xAC, 0x53, 0x00, 0x00);
        // The echo comes within the instruction; the classic parts keep the
        // wait they always had after it.
        if (!may_run_slowly(s))
            port_delay(s, 4);
        if (s.debug)
            say_out(s, "r3=%x \n", s.r3);
        if (s.r3 == 0x53)
            return attempt;
        if (attempts == 1)
            break;
        hold_sck_level(s);
        s.io.out(clock, s.drive.high[0]);
        port_delay(s, 4);
        hold_sck_level(s);
        s.io.out(clock, s.drive.low[0]);
        port_delay(s, 4);
    }
    return -1;
}

// Between failed, the longest hold that got no echo, and the session's hold
// that answered, bisection finds the shortest hold that answers, each probe a
// try of the given attempts: doubling may overshoot by half the hold, and
// every SCK level of the run would last that much longer than the two chip
// cycles it needs. The chip is left in programming mode at the hold found.
// false only when that hold no longer answers.
bool refine_sck_hold(isp_session& s, int failed, int attempts) {
    int answered = s.sck_hold_reads;
    bool enabled = true;
    while (answered - failed > 1) {
        s.sck_hold_reads = static_cast<int16_t>(failed + (answered - failed) / 2);
        enabled = try_enable(s, attempts) >= 0;
        if (enabled)
            answered = s.sck_hold_reads;
        else
            failed = s.sck_hold_reads;
    }
    s.sck_hold_reads = static_cast<int16_t>(answered);
    return enabled || try_enable(s, ENABLE_ATTEMPTS) >= 0;
}

// From the session's hold up, each hold twice the one before, to
// SCK_HOLD_MAX; a hold that gets no echo in attempts is left, the last has
// all ENABLE_ATTEMPTS. Where the chip answered after doubling, the hold is
// refined. The attempt that was answered at the hold kept, or -1.
int double_sck_hold(isp_session& s, int attempts) {
    int failed = -1;
    for (;;) {
        const bool last = s.sck_hold_reads >= SCK_HOLD_MAX;
        const int answered = try_enable(s, last ? ENABLE_ATTEMPTS : attempts);
        // Answered only after extra pulses, where the shorter holds had one
        // attempt each: no telling what hold the clock needs (see
        // search_sck_hold).
        if (answered > 0 && attempts == 1)
            return answered;
        if (answered >= 0)
            return failed < 0 || refine_sck_hold(s, failed, attempts) ? answered : -1;
        if (last)
            return -1;
        failed = s.sck_hold_reads;
        s.sck_hold_reads = static_cast<int16_t>(s.sck_hold_reads == 0 ? 1 : s.sck_hold_reads * 2);
        if (s.sck_hold_reads > SCK_HOLD_MAX)
            s.sck_hold_reads = SCK_HOLD_MAX;
    }
}

// The search tries each hold once, which finds a slow chip quickly. A chip
// that answered only after extra SCK pulses was out of step with the byte
// framing, which each reset pulse may bring back: its shorter holds failed
// for that and not for its clock, so the search is made again with every
// attempt at each hold.
bool search_sck_hold(isp_session& s) {
    const int16_t first_hold = s.sck_hold_reads;
    int answered = double_sck_hold(s, 1);
    if (answered > 0 && s.sck_hold_reads > first_hold) {
        s.sck_hold_reads = first_hold;
        answered = double_sck_hold(s, ENABLE_ATTEMPTS);
    }
    return answered >= 0;
}

} // namespace

int enable_programming(isp_session& s) {
    if (s.port_base == 0) {
        s.port_base = find_program_cable(s, s.lpt_index);
        if (s.port_base == 0)
            return 0;
    }
    if (s.chip_enabled)
        return 1;
    forget_flash_block(s);

    // A chip that does not answer may run on a slow clock: the search holds
    // every SCK level longer until it does. The hold found serves the rest
    // of the run.
    const int16_t first_hold = s.sck_hold_reads;
    const bool searched = searches_sck_hold(s);
    if (!(searched ? search_sck_hold(s) : try_enable(s, ENABLE_ATTEMPTS) >= 0)) {
        s.sck_hold_reads = first_hold;
        say_out(s, "Chip can not be enabled...\n");
        if (searched)
            say_err(s,
                    "(no answer with SCK held 1 to %d: check the cable, the chip's power, and "
                    "that its clock fuses name a clock it has)\n",
                    SCK_HOLD_MAX);
        else if (!part_named(s))
            say_err(s, "(a new ATmega or ATtiny runs on a slow clock and answers only when "
                       "named: add -part NAME, or -part auto)\n");
        drive_reset(s, true);
        return 0;
    }
    if (s.sck_hold_reads != first_hold)
        say_out(s, "Chip answered with SCK held %d\n", s.sck_hold_reads);
    if (s.debug)
        say_out(s, "Chip enabled \n");
    s.chip_enabled = 1;
    return check_device_codes(s);
}

// The classic parts must leave programming mode after an erase and enter
// it again; the page-mode parts go on once the erase time is over.
int erase_chip(isp_session& s) {
    say_out(s, "Sending the chip ERASE command\n");
    send_command(s, 0xAC, 0x80, 0x00, 0x00);
    port_wait_us(s, s.part->erase_us);
    forget_flash_block(s);
    if (s.part->page_words != 0)
        return 1;
    drive_reset(s, false);
    port_delay(s, 20);
    s.chip_enabled = 0;
    return enable_programming(s);
}

// Mode 1 programs LB1 (no more writing), mode 2 LB1 and LB2 (no more
// reading either). The classic parts take them in adr_hi; the parts with a
// lock byte take it in data, with their boot lock bits and unused bits left
// unprogrammed (1).
void write_lock_bits(isp_session& s, int mode) { write_lock_byte(s, mode == 1 ? 0xFE : 0xFC); }

// The classic parts take lock bit 1 in bit 1 and lock bit 2 in bit 2 of
// adr_hi (1111 1 LB2 LB1 1).
void write_lock_byte(isp_session& s, uint8_t value) {
    if (s.part->lock == LOCK_BYTE) {
        send_command(s, 0xAC, 0xE0, 0x00, value);
        wait_for_write(s, s.part->lock_write_us);
        return;
    }
    send_command(s, 0xAC, 0xF9 | ((value & 0x03) << 1), 0x00, 0x00);
    port_wait_us(s, s.part->lock_write_us);
}

void show_device_codes(isp_session& s) {
    say_out(s, "Device codes:");
    for (int i = 0; i < 3; i++) {
        send_instruction(s, 0x30, 0x00, i, 0x00);
        port_delay(s, 4);
        say_out(s, " %02x", s.r4);
    }
    say_out(s, "\n");
}
