// The chip on the simulated board: a 4096-word flash / 512-byte EEPROM AVR as
// seen through its serial programming interface. The memories, lock and
// settings live in the board state (they outlast the run); this file keeps
// what a power cycle forgets.
#include "board.h"

constexpr uint64_t NEVER = UINT64_MAX;

enum busy_kind { BUSY_NONE, BUSY_FLASH, BUSY_EEPROM, BUSY_ERASE };

static uint8_t latch;          // the lines as last driven (RESET_BIT, SCK_BIT, MOSI_BIT)
static uint8_t sck_seen;       // SCK as the chip takes it (SCK_BIT or 0)
static uint64_t sck_since;     // tick SCK last changed on the line; NEVER: not since power-up
static uint64_t listen_from;   // first tick the serial interface listens (NEVER: it does not)
static uint8_t shift;          // the serial shift register
static uint8_t mosi;           // MOSI as latched at the last rising SCK edge
static int bit_count;          // bits into the current byte
static bool programming;       // Programming Enable has taken since RESET went low
static int previous_byte;      // last byte before programming mode; -1: none
static int byte_index;         // instruction byte being received
static uint8_t instruction[4]; // bytes of the instruction being received
// The line: MISO = bit 7 of ((shift | miso_or) & miso_and).
static uint8_t miso_or, miso_and;
// The write or erase in progress, if now < busy_until.
static busy_kind busy;
static uint64_t busy_until;
static uint16_t busy_address;
static bool busy_high;

static uint64_t later(uint64_t now, uint32_t ticks) {
    return now > NEVER - ticks ? NEVER : now + ticks;
}

static void update_miso() {
    bool driven = programming && board.chip_present;
    miso_or = (driven && board.miso != SIM_MISO_HIGH) ? 0x00 : 0x80;
    miso_and = board.miso == SIM_MISO_LOW ? 0x00 : 0xFF;
}

static void reset_changed(uint8_t value, uint64_t now) {
    programming = false;
    if (value & RESET_BIT) {
        listen_from = NEVER;
    } else {
        listen_from = board.chip_present ? later(now, board.reset_ticks) : NEVER;
        shift = 0;
        mosi = 0;
        // Counting from here is how the chip comes up out of step with the host.
        bit_count = (8 - board.out_of_step) % 8;
        byte_index = 0;
        previous_byte = -1;
    }
    update_miso();
}

void chip_power_up(uint64_t now) {
    latch = 0;
    sck_seen = 0;
    sck_since = NEVER;
    busy = BUSY_NONE;
    busy_until = 0;
    reset_changed(0, now);
}

static bool busy_with(busy_kind kind, uint64_t now) { return busy == kind && now < busy_until; }

// The byte a read instruction puts in the shift register, or -1 if it is not
// a read or is ignored.
static int read_result(uint64_t now) {
    if (busy_with(BUSY_ERASE, now))
        return -1;
    uint8_t op = instruction[0];
    if (op == 0x20 || op == 0x28) {
        if (board.lock >= 2)
            return 0xFF;
        uint16_t word = ((instruction[1] & 0x0F) << 8) | instruction[2];
        bool high = op == 0x28;
        if (busy_with(BUSY_FLASH, now) && busy_address == word && busy_high == high)
            return 0x7F;
        return high ? board.flash[word] >> 8 : board.flash[word] & 0xFF;
    }
    if (op == 0xA0) {
        if (board.lock >= 2)
            return 0xFF;
        uint16_t address = ((instruction[1] & 0x01) << 8) | instruction[2];
        if (busy_with(BUSY_EEPROM, now) && busy_address == address)
            return 0xFF;
        return board.eeprom[address];
    }
    if (op == 0x30) {
        if (board.lock >= 2)
            return 0xFF;
        int index = instruction[2] & 3;
        return index < 3 ? board.signature[index] : 0xFF;
    }
    return -1;
}

static void start_busy(busy_kind kind, uint64_t now, uint32_t ticks, uint16_t address, bool high) {
    busy = kind;
    busy_until = later(now, ticks);
    busy_address = address;
    busy_high = high;
}

static void write_flash(uint64_t now) {
    if (board.lock >= 1)
        return;
    uint16_t word = ((instruction[1] & 0x0F) << 8) | instruction[2];
    bool high = instruction[0] == 0x48;
    uint16_t data = instruction[3];
    // Programming only turns bits from 1 to 0.
    if (!board.bad_flash[word])
        board.flash[word] &= high ? (data << 8) | 0x00FF : data | 0xFF00;
    start_busy(BUSY_FLASH, now, board.flash_ticks, word, high);
}

static void write_eeprom(uint64_t now) {
    if (board.lock >= 1)
        return;
    uint16_t address = ((instruction[1] & 0x01) << 8) | instruction[2];
    if (!board.bad_eeprom[address])
        board.eeprom[address] = instruction[3];
    start_busy(BUSY_EEPROM, now, board.eeprom_ticks, address, false);
}

static void erase(uint64_t now) {
    for (int i = 0; i < SIM_FLASH_WORDS; ++i)
        if (!board.bad_flash[i])
            board.flash[i] = 0xFFFF;
    for (int i = 0; i < SIM_EEPROM_BYTES; ++i)
        if (!board.bad_eeprom[i])
            board.eeprom[i] = 0xFF;
    board.lock = 0;
    start_busy(BUSY_ERASE, now, board.erase_ticks, 0, false);
}

static void write_lock_bits() {
    uint8_t b1 = instruction[1];
    int level = (b1 & 0x04) == 0 ? 2 : (b1 & 0x02) == 0 ? 1 : 0;
    if (level > board.lock)
        board.lock = level; // lock bits are only ever cleared by an erase
}

static void execute(uint64_t now) {
    if (now < busy_until)
        return; // only reads get through while a write or erase runs
    switch (instruction[0]) {
    case 0x40:
    case 0x48:
        write_flash(now);
        break;
    case 0xC0:
        write_eeprom(now);
        break;
    case 0xAC:
        if (instruction[1] == 0x53)
            break;
        if ((instruction[1] & 0xE0) == 0x80)
            erase(now);
        else if ((instruction[1] & 0xE0) == 0xE0)
            write_lock_bits();
        break;
    default:
        break;
    }
}

static void byte_complete(uint64_t now) {
    if (!programming) {
        if (previous_byte == 0xAC && shift == 0x53) {
            // The register still holds 0x53: the host reads it back as the third reply byte.
            programming = true;
            instruction[0] = 0xAC;
            instruction[1] = 0x53;
            byte_index = 2;
            update_miso();
        } else {
            previous_byte = shift;
        }
        return;
    }
    instruction[byte_index++] = shift;
    if (byte_index == 3) {
        int data = read_result(now);
        if (data >= 0)
            shift = static_cast<uint8_t>(data);
    } else if (byte_index == 4) {
        execute(now);
        byte_index = 0;
    }
}

// A slow chip misses a level of SCK that does not last sck-min-ticks: the edge
// that ends too short a level goes unseen, and the chip keeps the level it had.
static bool sck_edge_seen(uint64_t now) {
    bool seen = sck_since == NEVER || now - sck_since >= board.sck_min_ticks;
    sck_since = now;
    return seen;
}

void chip_data_write(uint8_t lines, uint64_t now) {
    uint8_t changed = latch ^ lines;
    latch = lines;
    if (changed & RESET_BIT)
        reset_changed(lines, now);
    if (!(changed & SCK_BIT) || !sck_edge_seen(now) || (lines & SCK_BIT) == sck_seen)
        return;
    sck_seen = lines & SCK_BIT;
    if (now < listen_from)
        return;
    if (sck_seen) {
        mosi = (lines & MOSI_BIT) ? 1 : 0;
        return;
    }
    shift = static_cast<uint8_t>((shift << 1) | mosi);
    if (++bit_count == 8) {
        bit_count = 0;
        byte_complete(now);
    }
}

uint8_t chip_miso() { return (((shift | miso_or) & miso_and) >> 3) & MISO_BIT; }

void chip_miso_setting_changed() { update_miso(); }

int chip_in_programming_mode() { return programming ? 1 : 0; }
