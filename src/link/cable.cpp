// SPDX-License-Identifier: GPL-3.0-or-later
// The programming cable on a PC parallel port: where it may be plugged, how
// it is recognised, how its RESET line is driven, and the delay loop that
// every chip sequence waits with.
#include "session.h"

#include <cstdint>
#include <cstdio>
#include <cstring>


namespace {

struct candidate {
    const char* name; // as messages name the port: LPT1, /dev/parport0, 0xd000
    uint16_t base;
};

// Why the ports that could not be used failed, each reason once: a port
// that cannot be opened is never reported as "no cable" alone.
constexpr int REASONS_MAX = LPT_COUNT;
struct search_notes {
    char reasons[REASONS_MAX][512];
    int count = 0;
};

void note_reason(search_notes& notes, const char* why) {
    if (why[0] == '\0')
        return;
    for (int i = 0; i < notes.count; i++)
        if (strcmp(notes.reasons[i], why) == 0)
            return;
    if (notes.count < REASONS_MAX)
        snprintf(notes.reasons[notes.count++], sizeof notes.reasons[0], "%s", why);
}

// The sense loop ties loop_in to loop_out. A port counts as carrying the
// cable only if loop_in reads low with loop_out low and then high with
// loop_out high, so an open port (all ones) or one with a stuck line is
// never taken.
bool loop_answers(const isp_session& s, const candidate& c) {
    const cable_desc& cable = *s.cable;
    uint16_t in_reg = static_cast<uint16_t>(c.base + cable.loop_in.reg);
    uint16_t out_reg = static_cast<uint16_t>(c.base + cable.loop_out.reg);
    uint8_t ctl = s.io.in(out_reg);
    s.io.out(out_reg, with_line(ctl, cable.loop_out, false));
    uint8_t st = s.io.in(in_reg);
    if (s.debug)
        say_out(s, "%s (0x%x): status=0x%02x\n", c.name, c.base, st);
    if (!line_active(st, cable.loop_in)) {
        s.io.out(out_reg, with_line(ctl, cable.loop_out, true));
        st = s.io.in(in_reg);
        if (s.debug)
            say_out(s, "\tstatus=0x%02x\n", st);
        if (line_active(st, cable.loop_in))
            return true; // the control register stays as it is now
    }
    st = s.io.in(in_reg);
    if (s.debug)
        say_out(s, "\tstatus=0x%02x\n", st);
    s.io.out(out_reg, ctl);
    return false;
}

// A cable without a sense loop is taken where a port is: one the kernel
// knows, or one whose status register reads anything but all ones (an
// address with no port behind it reads 0xFF; a port's BUSY input, which the
// port inverts, reads 0 while the line floats high). Programming Enable then
// tells whether the chip is there.
bool port_there(const isp_session& s, const candidate& c, int claim) {
    uint8_t st = s.io.in(static_cast<uint16_t>(c.base + status_offset));
    if (s.debug)
        say_out(s, "%s (0x%x): status=0x%02x\n", c.name, c.base, st);
    return claim == PORT_KNOWN || st != 0xFF;
}

// A port that cannot be claimed is still probed: it reads as an absent port
// does, so the search and its messages are the same whatever kind of port
// stands behind it. A rejected candidate is let go at once; a new selection
// lets go of the port selected before.
uint16_t search(isp_session& s, const candidate* candidates, int count, search_notes& notes) {
    const bool loop = s.cable->loop_in.bit != 0;
    for (int i = 0; i < count; i++) {
        const candidate& c = candidates[i];
        std::string why;
        int claim = port_claim(s.io, c.base, &why);
        if (claim == PORT_NONE)
            note_reason(notes, why.c_str());
        if (loop ? loop_answers(s, c) : port_there(s, c, claim)) {
            say_out(s, "Found %s (I/O base 0x%x)\n", c.name, c.base);
            if (s.port_base != 0 && s.port_base != c.base)
                port_release(s.io, s.port_base);
            return c.base;
        }
        if (claim != PORT_NONE && c.base != s.port_base)
            port_release(s.io, c.base);
    }
    return 0;
}

void say_reasons(const isp_session& s, const search_notes& notes) {
    for (int i = 0; i < notes.count; i++)
        say_err(s, "%s: %s\n", s.program, notes.reasons[i]);
}

// A board is wired for one cable; driving it as another would only fail
// in a puzzling way.
bool wired_as_chosen(const isp_session& s) {
    const char* wiring = port_wiring(s.io);
    if (wiring == nullptr || strcmp(wiring, s.cable->name) == 0)
        return true;
    say_err(s, "The board %s is wired as %s, not %s!\n", s.board.c_str(), wiring, s.cable->name);
    return false;
}

} // namespace

uint16_t find_program_cable(isp_session& s, int16_t lpt) {
    if (!wired_as_chosen(s))
        return 0;
    static const char* const names[LPT_COUNT] = {"LPT0", "LPT1", "LPT2"};
    candidate candidates[LPT_COUNT];
    int count = 0;
    for (int i = 0; i < LPT_COUNT; i++)
        if (lpt < 0 || lpt == i)
            candidates[count++] = {names[i], port_table[i]};
    search_notes notes;
    if (uint16_t base = search(s, candidates, count, notes))
        return base;
    if (lpt >= 0)
        say_err(s, "Can't find the AVR program cable on LPT%d!\n", lpt);
    else
        say_err(s, "Can't find the AVR program cable on any LPT port!\n");
    say_reasons(s, notes);
    return 0;
}

uint16_t find_cable_on(isp_session& s, const char* name, uint16_t base) {
    if (!wired_as_chosen(s))
        return 0;
    candidate c = {name, base};
    search_notes notes;
    if (uint16_t found = search(s, &c, 1, notes))
        return found;
    say_err(s, "Can't find the AVR program cable on %s!\n", name);
    say_reasons(s, notes);
    return 0;
}

namespace {

// "9 (D7)", with " inverted" where the cable turns the line's sense round
// (a RESET asserted high, a data line active low).
void describe(char* out, size_t size, const cable_line& line, cable_polarity natural) {
    if (line.bit == 0) {
        snprintf(out, size, "-");
        return;
    }
    snprintf(out, size, "%d (%s)%s", cable_pin(line), cable_pin_name(line),
             line.polarity != natural ? " inverted" : "");
}

} // namespace

void list_cables(const isp_session& s) {
    say_out(s, "cable    RESET       SCK         MOSI        MISO        also\n");
    for (int i = 0; i < cable_count; i++) {
        const cable_desc& c = cable_table[i];
        char reset[32], sck[32], mosi[32], miso[32];
        describe(reset, sizeof reset, c.reset, ACTIVE_LOW);
        describe(sck, sizeof sck, c.sck, ACTIVE_HIGH);
        describe(mosi, sizeof mosi, c.mosi, ACTIVE_HIGH);
        describe(miso, sizeof miso, c.miso, ACTIVE_HIGH);
        std::string also;
        char part[96];
        for (const cable_line& e : c.enable) {
            if (e.bit == 0)
                continue;
            snprintf(part, sizeof part, "%s%d (%s)", also.empty() ? "buffer enable " : ", ",
                     cable_pin(e), cable_pin_name(e));
            also += part;
        }
        if (!also.empty())
            also += c.enable[0].polarity == ACTIVE_LOW ? " low while programming; "
                                                       : " high while programming; ";
        if (c.loop_in.bit != 0) {
            snprintf(part, sizeof part, "sense loop %d (%s) to %d (%s); ", cable_pin(c.loop_out),
                     cable_pin_name(c.loop_out), cable_pin(c.loop_in), cable_pin_name(c.loop_in));
            also += part;
        }
        also += c.about;
        say_out(s, "%-8s %-11s %-11s %-11s %-11s %s\n", c.name, reset, sck, mosi, miso,
                also.c_str());
    }
}

void drive_reset(isp_session& s, bool asserted) {
    s.io.out(static_cast<uint16_t>(s.port_base + s.drive.reset_reg),
             asserted ? s.drive.asserted : s.drive.released);
}

void drive_final(isp_session& s) {
    if (s.port_base == 0)
        return;
    const uint16_t reset = static_cast<uint16_t>(s.port_base + s.drive.reset_reg);
    if (s.hold_reset) {
        s.io.out(reset, s.drive.asserted);
        return;
    }
    for (int i = 0; i < 1000; i++)
        s.io.out(reset, s.drive.asserted);
    s.io.out(reset, s.drive.let_go);
    if (s.drive.enables_apart)
        s.io.out(static_cast<uint16_t>(s.port_base + s.drive.enable_reg), s.drive.enable_off);
}

// Waits are counted in reads of the control register, so they scale with
// the port's own access time; real ports add a floor by the clock.
void port_delay(const isp_session& s, int16_t n) {
    int32_t count = s.delay_factor * static_cast<int32_t>(n);
    if (count > 0)
        s.io.in_repeat(static_cast<uint16_t>(s.port_base + control_offset), count);
}

void port_wait_us(const isp_session& s, uint32_t us) {
    int32_t factor = s.delay_factor;
    if (s.part->page_words != 0 && factor < UNIT_US)
        factor = UNIT_US;
    int64_t count = static_cast<int64_t>(us) * factor / UNIT_US;
    if (count > INT32_MAX)
        count = INT32_MAX;
    if (count > 0)
        s.io.in_repeat(static_cast<uint16_t>(s.port_base + control_offset),
                       static_cast<int32_t>(count));
}
