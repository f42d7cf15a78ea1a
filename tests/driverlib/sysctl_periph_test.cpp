/*
 * Checks how a peripheral identifier is split into a register index and a bit mask, and how
 * SysCtlPeripheralPresent and SysCtlPeripheralEnable use the two. The index picks a register from
 * a table; presence tests the mask against a capability register, and enabling ORs it into a clock
 * gating register. The bus log confirms that one register is touched per call, or none when the
 * index lies beyond the table.
 */
#include "bus_fixture.h"

#include "sysctl.h"

namespace {

constexpr uint32_t DC1 = 0x400FE010, DC2 = 0x400FE014, DC4 = 0x400FE01C, DCEXT = 0x400FE024;
constexpr uint32_t RCGC0 = 0x400FE100, RCGC1 = 0x400FE104, RCGC2 = 0x400FE108;

using Periph = BusTest;

TEST(PeriphIdentifier, FieldsAndMask)
{
    struct Case
    {
        uint32_t id, index, mask;
    };
    // The index is bits 31:28, and the mask is the low 16 bits shifted left by bits 20:16. For
    // 0x20100001 the shift is 16, giving index 2 and mask 0x00010000.
    for (const Case &c : {
             Case{0x10000001, 1, 0x00000001},
             Case{0x10000004, 1, 0x00000004},
             Case{0x20100001, 2, 0x00010000},
             Case{0x001F0003, 0, 0x80000000},   // pattern bit 1 pushed past bit 31
             Case{0x001FFFFF, 0, 0x80000000},
             Case{0x0010FFFF, 0, 0xFFFF0000},
             Case{0x1FE00001, 1, 0x00000001},   // bits 27:21 ignored
             Case{0xFFFFFFFF, 15, 0x80000000},
             Case{0x30000010, 3, 0x00000010},
         }) {
        SCOPED_TRACE(testing::Message() << "identifier 0x" << std::hex << c.id);
        uint32_t id = c.id;
        EXPECT_EQ(SYSCTL_PERIPH_INDEX(id), c.index);
        EXPECT_EQ(SYSCTL_PERIPH_MASK(id), c.mask);
    }
}

TEST_F(Periph, PresenceReadsOneCapabilityRegister)
{
    struct Case
    {
        uint32_t id;
        uint32_t reg, value;
        tBoolean present;
    };
    // Groups 0 to 3 select DC1, DC2, DC4 and DC1. The result is normalized to 0 or 1, and one
    // matching bit of the pattern is enough: 0x6 against 0x4 is present.
    for (const Case &c : {
             Case{0x10000001, DC2, 0x00000003, 1},
             Case{0x10000002, DC2, 0x00000003, 1},   // 1, not the bit itself
             Case{0x10000004, DC2, 0x00000003, 0},
             Case{0x10000004, DC2, 0x01071013, 0},   // UART2 absent on the emulated part
             Case{0x10000006, DC2, 0x00000004, 1},   // any bit of a pattern
             Case{0x10000006, DC2, 0xFFFFFFF9, 0},
             Case{0x10000000, DC2, 0xFFFFFFFF, 0},   // empty pattern
             Case{0x001F0003, DC1, 0x80000000, 1},
             Case{0x001F0003, DC1, 0x7FFFFFFF, 0},
             Case{0x0010FF00, DC1, 0x01000000, 1},
             Case{0x1FE00001, DC2, 0x00000001, 1},
             Case{0x1FE00001, DC2, 0xFFFFFFFE, 0},
             Case{0x00000001, DC1, 0x00000001, 1},
             Case{0x20000100, DC4, 0x00000100, 1},
             Case{0x30000010, DC1, 0x00000010, 1},   // group 3 is DC1 again
             Case{0x30000010, DC1, 0xFFFFFFEF, 0},
             // Its own rule: DCEXT bits 1:0, whatever DC4 holds.
             Case{0x20100001, DCEXT, 0x00000002, 1},
             Case{0x20100001, DCEXT, 0x00000001, 1},
             Case{0x20100001, DCEXT, 0x00000004, 0},
             Case{0x20100001, DCEXT, 0xFFFFFFFC, 0},
         }) {
        SCOPED_TRACE(testing::Message() << "identifier 0x" << std::hex << c.id << ", register 0x" << c.value);
        bus.set(DC1, 0);
        bus.set(DC2, 0);
        // DC4 is full while the others are empty, so the DCEXT cases that expect 0 would fail if
        // DC4 were consulted.
        bus.set(DC4, 0xFFFFFFFF);
        bus.set(DCEXT, 0);
        // Has to follow the defaults, because it overwrites one of those four registers.
        bus.set(c.reg, c.value);
        bus.clearLog();
        EXPECT_EQ(SysCtlPeripheralPresent(c.id), c.present);
        EXPECT_TRUE(accesses({R(c.reg, c.value)}));
    }
}

TEST_F(Periph, PresenceBeyondTheTableIsNoWithoutAnyAccess)
{
    for (uint32_t group = 4; group <= 15; group++) {
        for (uint32_t low : {0x00000001u, 0x001F0003u, 0x0000FFFFu}) {
            // The group fills the top four bits, so 15 is the highest value that fits and the loop
            // covers the remaining indices.
            uint32_t id = (group << 28) | low;
            SCOPED_TRACE(testing::Message() << "identifier 0x" << std::hex << id);
            bus.clearLog();
            EXPECT_EQ(SysCtlPeripheralPresent(id), 0);
            EXPECT_TRUE(accesses({}));
        }
    }
}

TEST_F(Periph, EnableIsOneReadAndOneWrite)
{
    struct Case
    {
        uint32_t id;
        uint32_t reg, before, after;
    };
    // Bits already set must survive: 0x20000004 turns 0x00000001 into 0x00000005. The write
    // happens even when it changes nothing, as with an empty pattern or a bit that is already on.
    for (const Case &c : {
             Case{0x10000001, RCGC1, 0x00010000, 0x00010001},
             Case{0x10000002, RCGC1, 0x00000000, 0x00000002},
             Case{0x10000004, RCGC1, 0xFFFFFFFB, 0xFFFFFFFF},
             Case{0x10000006, RCGC1, 0x00000000, 0x00000006},   // every bit of the pattern
             Case{0x10000000, RCGC1, 0x00001234, 0x00001234},   // still read and written
             Case{0x10000001, RCGC1, 0x00000001, 0x00000001},
             Case{0x001F0003, RCGC0, 0x00000000, 0x80000000},
             Case{0x00000001, RCGC0, 0x00010000, 0x00010001},
             Case{0x1FE00001, RCGC1, 0x00000000, 0x00000001},
             Case{0x20100001, RCGC2, 0x00000005, 0x00010005},   // no special case here
             Case{0x20000004, RCGC2, 0x00000001, 0x00000005},
         }) {
        SCOPED_TRACE(testing::Message() << "identifier 0x" << std::hex << c.id);
        bus.set(c.reg, c.before);
        bus.clearLog();
        SysCtlPeripheralEnable(c.id);
        EXPECT_TRUE(accesses({R(c.reg, c.before), W(c.reg, c.after)}));
    }
}

TEST_F(Periph, EnableBeyondTheTableDoesNothing)
{
    // Starts at 3, not 4: the enable table has three entries, so group 3, which the presence check
    // maps to DC1, has no clock register and must cause no access.
    for (uint32_t group = 3; group <= 15; group++) {
        for (uint32_t low : {0x00000001u, 0x00000010u, 0x001F0003u}) {
            uint32_t id = (group << 28) | low;
            SCOPED_TRACE(testing::Message() << "identifier 0x" << std::hex << id);
            bus.clearLog();
            SysCtlPeripheralEnable(id);
            EXPECT_TRUE(accesses({}));
        }
    }
}

} // namespace
