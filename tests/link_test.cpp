// SPDX-License-Identifier: GPL-3.0-or-later
// The bit exchange and the delay loop, against a port table that records
// every access and answers MISO from a script.
#include "parisp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct access {
    char dir; // 'W' or 'R'
    uint16_t address;
    uint8_t value;
    int32_t count; // reads of a delay run
};

std::vector<access> accesses;
std::string miso_bits; // '1'/'0' per status read; '0' once used up
size_t miso_next = 0;
constexpr uint16_t BASE = 0x378;

void record_out(void*, uint16_t address, uint8_t value) {
    accesses.push_back({'W', address, value, 1});
}

uint8_t record_in(void*, uint16_t address) {
    uint8_t v = 0;
    if (address == BASE + status_offset && miso_next < miso_bits.size())
        v = miso_bits[miso_next++] == '1' ? MISO_BIT : 0;
    accesses.push_back({'R', address, v, 1});
    return v;
}

void record_in_repeat(void*, uint16_t address, int32_t count) {
    accesses.push_back({'R', address, 0, count});
}

bool record_close(void*, std::string*) { return true; }

const port_ops recording_ports = {
    .claim = nullptr,
    .release = nullptr,
    .out = record_out,
    .in = record_in,
    .in_repeat = record_in_repeat,
    .close = record_close,
};

class Link : public ::testing::Test {
  protected:
    void SetUp() override {
        accesses.clear();
        miso_bits.clear();
        miso_next = 0;
        s.io = {&recording_ports, nullptr};
        s.port_base = BASE;
    }
    std::unique_ptr<isp_session> session = std::make_unique<isp_session>();
    isp_session& s = *session;
};

TEST_F(Link, ShiftByteSendsMsbFirstWithOneRisingEdgePerBit) {
    miso_bits = "01100011"; // the chip answers 0x63
    EXPECT_EQ(shift_byte(s, 0xA5), 0x63);

    int writes = 0, reads = 0;
    std::string mosi;
    for (size_t i = 0; i < accesses.size(); i++) {
        const access& a = accesses[i];
        if (a.dir == 'R') {
            reads++;
            EXPECT_EQ(a.address, 0x379);
            continue;
        }
        writes++;
        EXPECT_EQ(a.address, 0x378);
        EXPECT_EQ(a.value & RESET_BIT, 0) << "RESET must stay asserted";
        EXPECT_EQ(a.value & ~(MOSI_BIT | SCK_BIT), 0);
    }
    EXPECT_EQ(writes, 24);
    EXPECT_EQ(reads, 8);
    // Per bit: data with SCK low, the rising edge, the MISO read, SCK low.
    ASSERT_EQ(accesses.size(), 32u);
    for (int bit = 0; bit < 8; bit++) {
        const access* a = &accesses[static_cast<size_t>(bit) * 4];
        uint8_t v = a[0].value;
        EXPECT_EQ(a[1].value, v | SCK_BIT);
        EXPECT_EQ(a[2].dir, 'R');
        EXPECT_EQ(a[3].value, v);
        mosi += (v & MOSI_BIT) ? '1' : '0';
    }
    EXPECT_EQ(mosi, "10100101");
}

TEST_F(Link, SendInstructionKeepsTheFourReplies) {
    miso_bits = std::string(8, '0') + "10101100" + "01010011" + "11111111";
    s.debug = 1;
    testing::internal::CaptureStdout();
    send_instruction(s, 0x1AC, 0x53, 0x00, 0x00); // only the low 8 bits are sent
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.r1, 0x00);
    EXPECT_EQ(s.r2, 0xAC);
    EXPECT_EQ(s.r3, 0x53);
    EXPECT_EQ(s.r4, 0xFF);
    EXPECT_EQ(out, "[cmd: ac adr_hi: 53 adr_lo: 00 data: 00 -> 00 ac 53 ff]\n");
    EXPECT_EQ(accesses.size(), 128u);
}

TEST_F(Link, PortDelayReadsTheControlRegisterFactorTimesN) {
    struct {
        int32_t factor;
        int16_t n;
        int32_t reads; // 0: no access at all
    } cases[] = {{1, 20, 20}, {2000, 4, 8000}, {2000, 0, 0}, {2000, -3, 0}, {32767, 100, 3276700}};
    for (const auto& c : cases) {
        accesses.clear();
        s.delay_factor = c.factor;
        port_delay(s, c.n);
        int32_t total = 0;
        for (const access& a : accesses) {
            EXPECT_EQ(a.dir, 'R');
            EXPECT_EQ(a.address, 0x37A);
            total += a.count;
        }
        EXPECT_EQ(total, c.reads) << "factor " << c.factor << " n " << c.n;
    }
}

} // namespace

namespace {

// The page-mode parts' exchange, decoded from the recorded accesses: the
// bits the chip samples (MOSI at each rising SCK edge), and whether SCK is
// low when the instruction ends.
struct lean_trace {
    std::string mosi;
    int writes = 0, status_reads = 0;
    bool ends_low = false;
    bool reset_held = true;
};

lean_trace decode(const std::vector<access>& recorded) {
    lean_trace t;
    uint8_t data = 0;
    for (const access& a : recorded) {
        if (a.dir == 'R') {
            if (a.count == 1) // a hold of -sck is one record of several reads
                t.status_reads++;
            continue;
        }
        t.writes++;
        if (a.value & RESET_BIT)
            t.reset_held = false;
        if (!(data & SCK_BIT) && (a.value & SCK_BIT))
            t.mosi += (a.value & MOSI_BIT) ? '1' : '0';
        data = a.value;
    }
    t.ends_low = !(data & SCK_BIT);
    return t;
}

class LeanLink : public Link {
  protected:
    void SetUp() override {
        Link::SetUp();
        s.part = find_part("atmega8");
        ASSERT_NE(s.part, nullptr);
    }
};

const char* const sent_bits = "01001000"
                              "00000000"
                              "00011111"
                              "10100101"; // 48 00 1f a5

TEST_F(LeanLink, InstructionsWithoutRepliesTakeTwoWritesABitAndOneToEnd) {
    send_command(s, 0x48, 0x00, 0x1F, 0xA5);
    lean_trace t = decode(accesses);
    EXPECT_EQ(t.mosi, sent_bits);
    EXPECT_EQ(t.writes, 65);
    EXPECT_EQ(t.status_reads, 0);
    EXPECT_EQ(accesses.size(), 65u);
    EXPECT_TRUE(t.ends_low);
    EXPECT_TRUE(t.reset_held);
}

// Only the reply byte the program uses is read: Programming Enable's echo
// in the third byte, a read's data in the fourth; 65 writes and 8 reads.
TEST_F(LeanLink, InstructionsWithRepliesReadTheStatusOnlyForTheReplyUsed) {
    struct {
        const char* what;
        uint8_t sent[4];
        const char* bits; // MOSI as sent
        int answer;       // 2: r3, 3: r4
    } cases[] = {
        {"a read", {0x28, 0x00, 0x1F, 0xA5}, "00101000000000000001111110100101", 3},
        {"Poll RDY/BSY", {0xF0, 0x00, 0x00, 0x00}, "11110000000000000000000000000000", 3},
        {"Programming Enable", {0xAC, 0x53, 0x00, 0x00}, "10101100010100110000000000000000", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        accesses.clear();
        miso_bits = "11000011"; // the chip's answer, as the status reads take it
        miso_next = 0;
        s.r1 = s.r2 = s.r3 = s.r4 = 0x55;
        send_instruction(s, c.sent[0], c.sent[1], c.sent[2], c.sent[3]);
        lean_trace t = decode(accesses);
        EXPECT_EQ(t.mosi, c.bits);
        EXPECT_EQ(t.writes, 65);
        EXPECT_EQ(t.status_reads, 8);
        EXPECT_EQ(accesses.size(), 73u);
        EXPECT_TRUE(t.ends_low);
        const uint8_t replies[4] = {s.r1, s.r2, s.r3, s.r4};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(replies[i], i == c.answer ? 0xC3 : 0x00) << "reply " << i + 1;
        // Each read comes right after a rising edge of the reply byte's bits:
        // the 2 writes of each bit before it in the exchange.
        int writes = 0, reads = 0;
        for (size_t i = 0; i < accesses.size(); i++) {
            if (accesses[i].dir == 'W') {
                writes++;
                continue;
            }
            ASSERT_GT(i, 0u);
            EXPECT_TRUE(accesses[i - 1].value & SCK_BIT);
            EXPECT_EQ(writes, 2 * (8 * c.answer + reads) + 2) << "read " << reads;
            reads++;
        }
    }
}

// Each SCK level lasts at least the hold of -sck: between any two writes
// that change SCK, or between a write and the next that sets it again.
TEST_F(LeanLink, EachSckLevelIsHeldAsSckAsks) {
    s.sck_hold_reads = 3;
    send_command(s, 0x48, 0x00, 0x1F, 0xA5);
    lean_trace t = decode(accesses);
    EXPECT_EQ(t.mosi, sent_bits);
    EXPECT_EQ(t.writes, 65);
    int writes_seen = 0;
    bool held_since_write = true;
    for (const access& a : accesses) {
        if (a.dir == 'R') {
            EXPECT_EQ(a.address, 0x379);
            EXPECT_EQ(a.count, 3);
            held_since_write = true;
            continue;
        }
        EXPECT_TRUE(held_since_write) << "write " << writes_seen << " follows the last unheld";
        held_since_write = false;
        writes_seen++;
    }
}

TEST_F(LeanLink, DebugModeAndTheDefaultPartKeepTheFullExchange) {
    s.debug = 1;
    testing::internal::CaptureStdout();
    send_command(s, 0x48, 0x00, 0x1F, 0xA5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[cmd: 48 adr_hi: 00 adr_lo: 1f data: a5 -> 00 00 00 00]\n");
    EXPECT_EQ(accesses.size(), 128u);

    accesses.clear();
    s.debug = 0;
    s.part = default_part;
    send_command(s, 0x48, 0x00, 0x1F, 0xA5);
    EXPECT_EQ(accesses.size(), 128u);
    EXPECT_EQ(decode(accesses).mosi, sent_bits);
}

// The waits of the part table: the AT90S parts' scale with the delay
// factor; a page-mode part's are its data sheet's minimums, which a factor
// above the default lengthens and one below leaves whole.
TEST_F(Link, WaitsInMicrosecondsScaleWithTheDelayFactor) {
    struct {
        const char* part;
        int32_t factor;
        uint32_t us;
        int32_t reads;
    } cases[] = {{"at90s8515", 2000, 4500, 4500},
                 {"at90s8515", 2000, 40000, 40000},
                 {"at90s8515", 1, 4500, 2},
                 {"at90s8515", 1000, 9000, 4500},
                 {"at90s8515", 3000, 9000, 13500},
                 {"at90s8515", 2000, 0, 0},
                 {"at90s8515", 32767, 40000, 655340},
                 {"atmega8", 2000, 4500, 4500},
                 {"atmega8", 1, 4500, 4500},
                 {"atmega8", 1000, 9000, 9000},
                 {"atmega8", 1999, 9000, 9000},
                 {"atmega8", 3000, 9000, 13500},
                 {"atmega8", 1, 0, 0},
                 {"atmega2560", 32767, 40000, 655340}};
    for (const auto& c : cases) {
        accesses.clear();
        s.part = find_part(c.part);
        s.delay_factor = c.factor;
        port_wait_us(s, c.us);
        SCOPED_TRACE(std::string(c.part) + " factor " + std::to_string(c.factor) + " us " +
                     std::to_string(c.us));
        // One run of control register reads, or nothing at all.
        ASSERT_EQ(accesses.size(), c.reads > 0 ? 1u : 0u);
        if (c.reads > 0) {
            EXPECT_EQ(accesses[0].dir, 'R');
            EXPECT_EQ(accesses[0].address, 0x37A);
            EXPECT_EQ(accesses[0].count, c.reads);
        }
    }
}

} // namespace
