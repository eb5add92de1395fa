// SPDX-License-Identifier: GPL-3.0-or-later
// The serial programming interface: bytes shifted MSB first on MOSI while
// the chip answers on MISO, four-byte instructions, and the chip-level
// sequences that stand on their own.
#include "parisp.h"

#include <cstdio>
#include <cstdlib>

int16_t chip_enabled = 0;
int16_t sck_hold_reads = 0;
uint8_t r1 = 0, r2 = 0, r3 = 0, r4 = 0;

namespace {

// A chip clocked slowly misses SCK levels shorter than two of its clock
// cycles: with -sck N each level is held for N reads of the status register
// (on real ports also N microseconds) before SCK changes again.
void hold_sck_level() {
    if (sck_hold_reads > 0)
        port_io->in_repeat(static_cast<uint16_t>(port_base + status_offset), sck_hold_reads);
}

// The exchange of shift_byte with each SCK level held: MOSI is set up and
// held with SCK low, MISO is read once SCK is high, and the high level is
// held in turn.
uint8_t shift_byte_held(uint8_t b) {
    const uint16_t data = port_base + DATA_REG;
    const uint16_t status = static_cast<uint16_t>(port_base + status_offset);
    uint8_t received = 0;
    for (uint8_t m = 0x80; m != 0; m >>= 1) {
        uint8_t v = (b & m) ? MOSI_BIT : 0;
        port_out(data, v);
        hold_sck_level();
        port_out(data, static_cast<uint8_t>(v + SCK_BIT));
        if (port_in(status) & MISO_BIT)
            received |= m;
        hold_sck_level();
        port_out(data, v);
    }
    return received;
}

// The exchange of the page-mode parts, which move a page's words and read
// them back in thousands of instructions: each write that sets MOSI for a
// bit also ends the bit before (SCK falling, when the chip shifts), the
// status is read only when the replies are wanted, and one write at the end
// lets SCK fall after the last bit. Each SCK level is held as -sck asks.
void exchange_lean(const uint8_t sent[4], uint8_t* replies) {
    const uint16_t data = port_base + DATA_REG;
    const uint16_t status = static_cast<uint16_t>(port_base + status_offset);
    auto* const out = port_io->out;
    auto* const in = port_io->in;
    uint8_t v = 0;
    for (int i = 0; i < 4; i++) {
        uint8_t received = 0;
        for (uint8_t m = 0x80; m != 0; m >>= 1) {
            v = (sent[i] & m) ? MOSI_BIT : 0;
            out(data, v);
            hold_sck_level();
            out(data, static_cast<uint8_t>(v + SCK_BIT));
            if (replies && (in(status)&MISO_BIT))
                received |= m;
            hold_sck_level();
        }
        if (replies)
            replies[i] = received;
    }
    out(data, v);
}

// The default part and debug mode (whose trace shows every reply) keep the
// exchange of shift_byte.
bool lean() { return current_part->page_words != 0 && !debug_mode; }

// The 64K-word block of flash the chip holds from Load Extended Address
// Byte; -1 while it is not known (after a reset or an erase).
long flash_block = -1;

constexpr int LOAD_EXTENDED_ADDRESS = 0x4D;

} // namespace

void forget_flash_block() { flash_block = -1; }

void select_flash_block(uint32_t word) {
    if (current_part->flash_words <= 0x10000)
        return;
    long block = static_cast<long>(word >> 16);
    if (block == flash_block)
        return;
    send_command(LOAD_EXTENDED_ADDRESS, 0x00, static_cast<int>(block), 0x00);
    flash_block = block;
}

// RESET stays 0 in every write, so the chip stays in programming mode. No
// waits unless -sck asks for them: the clock runs as fast as the port takes
// the writes.
uint8_t shift_byte(uint8_t b) {
    if (sck_hold_reads > 0)
        return shift_byte_held(b);
    const uint16_t data = port_base + DATA_REG;
    const uint16_t status = static_cast<uint16_t>(port_base + status_offset);
    auto* const out = port_io->out;
    auto* const in = port_io->in;
    uint8_t received = 0;
    for (uint8_t m = 0x80; m != 0; m >>= 1) {
        uint8_t v = (b & m) ? MOSI_BIT : 0;
        out(data, v);
        out(data, static_cast<uint8_t>(v + SCK_BIT));
        if (in(status)&MISO_BIT)
            received |= m;
        out(data, v);
    }
    return received;
}

void send_instruction(int cmd, int adr_hi, int adr_lo, int data) {
    check_signals();
    if (lean()) {
        const uint8_t sent[4] = {static_cast<uint8_t>(cmd), static_cast<uint8_t>(adr_hi),
                                 static_cast<uint8_t>(adr_lo), static_cast<uint8_t>(data)};
        uint8_t replies[4];
        exchange_lean(sent, replies);
        r1 = replies[0], r2 = replies[1], r3 = replies[2], r4 = replies[3];
        return;
    }
    if (debug_mode)
        printf("[cmd: %02x adr_hi: %02x adr_lo: %02x data: %02x", cmd & 0xFF, adr_hi & 0xFF,
               adr_lo & 0xFF, data & 0xFF);
    r1 = shift_byte(static_cast<uint8_t>(cmd));
    r2 = shift_byte(static_cast<uint8_t>(adr_hi));
    r3 = shift_byte(static_cast<uint8_t>(adr_lo));
    r4 = shift_byte(static_cast<uint8_t>(data));
    if (debug_mode)
        printf(" -> %02x %02x %02x %02x]\n", r1, r2, r3, r4);
}

void send_command(int cmd, int adr_hi, int adr_lo, int data) {
    if (!lean()) {
        send_instruction(cmd, adr_hi, adr_lo, data);
        return;
    }
    check_signals();
    const uint8_t sent[4] = {static_cast<uint8_t>(cmd), static_cast<uint8_t>(adr_hi),
                             static_cast<uint8_t>(adr_lo), static_cast<uint8_t>(data)};
    exchange_lean(sent, nullptr);
}

// Poll RDY/BSY answers with bit 0 of r4 set while a write is under way.
// Debug mode waits the time instead, which keeps its trace short.
void wait_for_write(uint32_t us) {
    if (!current_part->ready_poll || debug_mode) {
        port_wait_us(us);
        return;
    }
    for (int i = 0; i < READY_POLLS; i++) {
        send_instruction(0xF0, 0x00, 0x00, 0x00);
        if (!(r4 & 0x01))
            return;
    }
}

int enable_programming() {
    if (port_base == 0)
        port_base = find_program_cable(lpt_index);
    if (chip_enabled)
        return 1;
    if (debug_mode)
        printf("Sending the programming enable command\n");
    r3 = 0;
    forget_flash_block();

    // Reset pulse: the chip starts listening with RESET held low.
    data_out(0x00);
    port_delay(20);
    data_out(RESET_BIT);
    port_delay(20);
    data_out(0x00);
    port_delay(20);

    // A chip out of step with our byte framing does not echo 0x53; one
    // extra SCK pulse per attempt walks it back into step.
    for (int attempt = 0; attempt < 10; attempt++) {
        send_instruction(0xAC, 0x53, 0x00, 0x00);
        port_delay(4);
        if (debug_mode)
            printf("r3=%x \n", r3);
        if (r3 == 0x53)
            break;
        hold_sck_level();
        data_out(SCK_BIT);
        port_delay(4);
        hold_sck_level();
        data_out(0x00);
        port_delay(4);
    }
    if (r3 != 0x53) {
        printf("Chip can not be enabled...\n");
        data_out(0x00);
        exit(1);
    }
    if (debug_mode)
        printf("Chip enabled \n");
    chip_enabled = 1;
    check_device_codes();
    return 1;
}

// The classic parts must leave programming mode after an erase and enter
// it again; the page-mode parts go on once the erase time is over.
void erase_chip() {
    printf("Sending the chip ERASE command\n");
    send_command(0xAC, 0x80, 0x00, 0x00);
    port_wait_us(current_part->erase_us);
    forget_flash_block();
    if (current_part->page_words != 0)
        return;
    data_out(RESET_BIT);
    port_delay(20);
    chip_enabled = 0;
    enable_programming();
}

// Mode 1 programs LB1 (no more writing), mode 2 LB1 and LB2 (no more
// reading either). The classic parts take them in adr_hi; the parts with a
// lock byte take it in data, with their boot lock bits and unused bits left
// unprogrammed (1).
void write_lock_bits(int mode) {
    if (current_part->lock == LOCK_BYTE) {
        send_command(0xAC, 0xE0, 0x00, mode == 1 ? 0xFE : 0xFC);
        wait_for_write(current_part->lock_write_us);
        return;
    }
    send_command(0xAC, mode == 1 ? 0xFD : 0xF9, 0x00, 0x00);
    port_wait_us(current_part->lock_write_us);
}

void show_device_codes() {
    printf("Device codes:");
    for (int i = 0; i < 3; i++) {
        send_instruction(0x30, 0x00, i, 0x00);
        port_delay(4);
        printf(" %02x", r4);
    }
    printf("\n");
}
