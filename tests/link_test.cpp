// The bit exchange and the delay loop, against a port table that records
// every access and answers MISO from a script.
#include "parisp.h"

#include <gtest/gtest.h>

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

void record_out(uint16_t address, uint8_t value) { accesses.push_back({'W', address, value, 1}); }

uint8_t record_in(uint16_t address) {
    uint8_t v = 0;
    if (address == port_base + status_offset && miso_next < miso_bits.size())
        v = miso_bits[miso_next++] == '1' ? MISO_BIT : 0;
    accesses.push_back({'R', address, v, 1});
    return v;
}

void record_in_repeat(uint16_t address, int32_t count) {
    accesses.push_back({'R', address, 0, count});
}

int record_close(char*, size_t) { return 1; }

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
        port_io = &recording_ports;
        port_base = 0x378;
        delay_factor = 2000;
        debug_mode = 0;
    }
    void TearDown() override {
        port_io = &absent_ports;
        port_base = 0;
        delay_factor = 2000;
        debug_mode = 0;
    }
};

TEST_F(Link, ShiftByteSendsMsbFirstWithOneRisingEdgePerBit) {
    miso_bits = "01100011"; // the chip answers 0x63
    EXPECT_EQ(shift_byte(0xA5), 0x63);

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
    debug_mode = 1;
    testing::internal::CaptureStdout();
    send_instruction(0x1AC, 0x53, 0x00, 0x00); // only the low 8 bits are sent
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r1, 0x00);
    EXPECT_EQ(r2, 0xAC);
    EXPECT_EQ(r3, 0x53);
    EXPECT_EQ(r4, 0xFF);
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
        delay_factor = c.factor;
        port_delay(c.n);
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
