#include "bus_fixture.h"

#include "sysctl.h"

namespace {

constexpr uint32_t DID0 = 0x400FE000, RCC = 0x400FE060, PLLCFG = 0x400FE064, RCC2 = 0x400FE070;

// Device identities.
constexpr uint32_t SANDSTORM = 0x00000000, SANDSTORM_V1 = 0x10000000, FURY_A0 = 0x10010000,
                   FURY_A2 = 0x10010002, DUSTDEVIL_A0 = 0x10030000, DUSTDEVIL_A2 = 0x10030002,
                   TEMPEST = 0x10040000;

TEST(DeviceClass, TestsOnTheIdentity)
{
    struct Case
    {
        uint32_t did0;
        bool sandstorm, fury, dustdevil, a0, a2;
    };
    for (const Case &c : {
             Case{0x00000000, true, false, false, true, false},
             Case{0x00010000, true, false, false, true, false},    // version 0: class ignored
             Case{0x0FFFFFFF, true, false, false, false, false},
             Case{0x8FFF0002, true, false, false, false, true},    // bit 31 is not version
             Case{0x10000000, true, false, false, true, false},
             Case{0x10000102, true, false, false, false, false},   // B2
             Case{0x10010000, false, true, false, true, false},
             Case{0x10010002, false, true, false, false, true},
             Case{0x1F01FF02, false, true, false, false, false},   // only the masked bits count
             Case{0x10030000, false, false, true, true, false},
             Case{0x10030002, false, false, true, false, true},
             Case{0x10040000, false, false, false, true, false},
             Case{0x20010000, false, false, false, true, false},   // a later version
             Case{0x10020000, false, false, false, true, false},
             Case{0x10010200, false, true, false, false, false},   // C0
         }) {
        SCOPED_TRACE(testing::Message() << "DID0 0x" << std::hex << c.did0);
        hostbus::Bus bus;
        bus.set(DID0, c.did0);
        EXPECT_EQ(CLASS_IS_SANDSTORM, c.sandstorm);
        EXPECT_EQ(CLASS_IS_FURY, c.fury);
        EXPECT_EQ(CLASS_IS_DUSTDEVIL, c.dustdevil);
        EXPECT_EQ(REVISION_IS_A0, c.a0);
        EXPECT_EQ(REVISION_IS_A2, c.a2);
        EXPECT_EQ(bus.count(Access::Read, DID0), 5u) << "one read per evaluation";
        EXPECT_EQ(bus.log().size(), 5u);
    }
}

TEST(DeviceClass, EveryEvaluationReadsAfresh)
{
    hostbus::Bus bus;
    bus.sequence(DID0, {FURY_A0, SANDSTORM, FURY_A0, FURY_A2, FURY_A0});
    EXPECT_FALSE(CLASS_IS_SANDSTORM);
    EXPECT_TRUE(CLASS_IS_SANDSTORM);
    EXPECT_FALSE(REVISION_IS_A2);
    EXPECT_TRUE(REVISION_IS_A2);
    EXPECT_FALSE(REVISION_IS_A2);
    EXPECT_TRUE(SameAccesses({R(DID0, FURY_A0), R(DID0, SANDSTORM), R(DID0, FURY_A0), R(DID0, FURY_A2),
                              R(DID0, FURY_A0)},
                             bus.log()));
}

struct Clock
{
    const char *what;
    uint32_t did0, rcc, rcc2, pllcfg;
    bool pll;   // SYSCTL_PLLCFG is read
    uint32_t hz;
};

const Clock kClocks[] = {
    // Main oscillator, bypassed.
    {"main's configuration, Sandstorm", SANDSTORM, 0x078E3AC0, 0, 0, false, 6000000},
    {"main's configuration, Fury", FURY_A2, 0x078E3AC0, 0, 0, false, 6000000},
    {"main's configuration, DustDevil", DUSTDEVIL_A0, 0x078E3AC0, 0, 0, false, 6000000},
    {"main's configuration, unnamed class", TEMPEST, 0x078E3AC0, 0, 0, false, 6000000},
    {"crystal 0", FURY_A0, 0x00000800, 0, 0, false, 1000000},
    {"crystal 22", FURY_A0, 0x00000D80, 0, 0, false, 16384000},
    {"4-bit divider 4", FURY_A0, 0x01C00AC0, 0, 0, false, 1500000},
    {"4-bit divider 16", FURY_A0, 0x07C00AC0, 0, 0, false, 375000},
    {"RCC2 ignored without the override", FURY_A0, 0x078E3AC0, 0x40000070, 0, false, 6000000},
    {"RCC2 ignored without the override, divider", FURY_A0, 0x01C00AC0, 0x7FFFFFFF, 0, false, 1500000},
    // Crystal index without a table entry: 0, before any PLL read.
    {"crystal 23", FURY_A0, 0x000005C0, 0, 0x0641, false, 0},
    {"crystal 31, bypassed", FURY_A0, 0x00000FC0, 0, 0, false, 0},
    {"crystal 31 under the override", FURY_A0, 0x000007C0, 0x80000000, 0x0641, false, 0},

    // Internal oscillator by device, bypassed, divider off.
    {"internal, Sandstorm", SANDSTORM, 0x00000810, 0, 0, false, 15000000},
    {"internal, Sandstorm of version 1", SANDSTORM_V1, 0x00000810, 0, 0, false, 15000000},
    {"internal, version 0 of class 1", 0x00010000, 0x00000810, 0, 0, false, 15000000},
    {"internal, Fury A0", FURY_A0, 0x00000810, 0, 0, false, 16000000},
    {"internal, Fury A2", FURY_A2, 0x00000810, 0, 0, false, 12000000},
    {"internal, DustDevil A0", DUSTDEVIL_A0, 0x00000810, 0, 0, false, 12000000},
    {"internal, DustDevil A2", DUSTDEVIL_A2, 0x00000810, 0, 0, false, 16000000},
    {"internal, unnamed class", TEMPEST, 0x00000810, 0, 0, false, 16000000},
    {"internal / 4, Sandstorm", SANDSTORM, 0x00000820, 0, 0, false, 3750000},
    {"internal / 4, Fury A2", FURY_A2, 0x00000820, 0, 0, false, 3000000},
    {"internal / 4, Fury A0", FURY_A0, 0x00000820, 0, 0, false, 4000000},
    {"internal / 4, DustDevil A0", DUSTDEVIL_A0, 0x00000820, 0, 0, false, 3000000},
    {"30 kHz", FURY_A0, 0x00000830, 0, 0, false, 30000},

    // Sources under the override.
    {"override 0x60", FURY_A0, 0x00000AC0, 0x80000860, 0, false, 4194304},
    {"override 0x70", FURY_A0, 0x00000AC0, 0x80000870, 0, false, 32768},
    {"override 0x40", FURY_A0, 0x00000AC0, 0x80000040, 0x0641, false, 0},
    {"override 0x50", FURY_A0, 0x00000AC0, 0x80000050, 0x0641, false, 0},
    {"override 0x40, bypassed", FURY_A0, 0x00000AC0, 0x80000840, 0, false, 0},
    {"override: RCC2's source, not RCC's", FURY_A0, 0x00000AC0, 0x80000810, 0, false, 16000000},
    {"override: the crystal from RCC", FURY_A0, 0x00000D40, 0x80000800, 0, false, 16000000},
    {"override: RCC2's bypass set, RCC's clear", FURY_A0, 0x00000540, 0x80000800, 0x0641, false, 16000000},

    // PLL.
    {"PLL, Fury, F 50 R 1, divider 4", FURY_A0, 0x01800540, 0, 0x0641, true, 50000000},
    {"PLL, Fury, F 0", FURY_A0, 0x01800540, 0, 0x0001, true, 0},
    {"PLL, Sandstorm, both output dividers", SANDSTORM, 0x000002C0, 0, 0xC100, true, 3750000},
    {"PLL, Sandstorm, divide by 2", SANDSTORM, 0x000002C0, 0, 0x4100, true, 15000000},
    {"PLL, Sandstorm, divide by 4", SANDSTORM, 0x000002C0, 0, 0x8100, true, 7500000},
    {"PLL, Sandstorm, 30 kHz source", SANDSTORM, 0x00000030, 0, 0, true, 30000},
    {"PLL, Fury, F 511: the product wraps at 32 bits", FURY_A0, 0x00000540, 0, 0x3FE0, true, 1940516352},
    {"PLL, Sandstorm, F 511: the product wraps", SANDSTORM, 0x00000540, 0, 0x3FE0, true, 1956516352},
    {"PLL, Fury, R 31, divider 2", FURY_A0, 0x00800540, 0, 0x001F | (256 << 5), true, 32000000},
    {"PLL, override: RCC2's bypass clear, RCC's set", FURY_A0, 0x00000D40, 0x80000000, 0x0641, true,
     200000000},
    {"PLL, DustDevil, 7-bit divider 10", DUSTDEVIL_A0, 0x00000540, 0xC2400000, 0x0320, true, 40000000},
    {"PLL, DustDevil, 7-bit divider 128", DUSTDEVIL_A0, 0x00000540, 0xDFC00000, 0x0320, true, 3125000},
    {"PLL, override without the 7-bit option: 6-bit divider", DUSTDEVIL_A0, 0x00000540, 0x82000000, 0x0320,
     true, 40000000},

    // Bypassed under the override.
    {"6-bit divider 5 despite the 7-bit option", DUSTDEVIL_A0, 0x00400540, 0xC2400800, 0, false, 3200000},
    {"6-bit divider 5 with the low bit clear", DUSTDEVIL_A0, 0x00400540, 0xC2000800, 0, false,
     3200000},
    {"no divider without RCC's bit 22", DUSTDEVIL_A0, 0x00000540, 0xC2400800, 0, false, 16000000},
    {"6-bit divider 64", DUSTDEVIL_A0, 0x00400540, 0x9F800800, 0, false, 250000},
};

class ClockGet : public BusTest
{
};

TEST_F(ClockGet, RateFromTheRegisters)
{
    for (const Clock &c : kClocks) {
        SCOPED_TRACE(c.what);
        bus.set(DID0, c.did0);
        bus.set(RCC, c.rcc);
        bus.set(RCC2, c.rcc2);
        bus.set(PLLCFG, c.pllcfg);
        bus.clearLog();

        EXPECT_EQ(SysCtlClockGet(), c.hz);

        // Class tests may read SYSCTL_DID0 in between; nothing else, and no write.
        std::vector<Access> others;
        for (const Access &a : bus.log())
            if (!(a.kind == Access::Read && a.addr == DID0))
                others.push_back(a);
        std::vector<Access> expected{R(RCC, c.rcc), R(RCC2, c.rcc2)};
        if (c.pll)
            expected.push_back(R(PLLCFG, c.pllcfg));
        EXPECT_TRUE(SameAccesses(expected, others));
    }
}

TEST_F(ClockGet, InternalOscillatorAsksTheDeviceClassEachTime)
{
    // Fury A2: Sandstorm? no. Fury? yes. A2? yes.
    bus.set(RCC, 0x00000810);
    bus.sequence(DID0, {FURY_A0, FURY_A2, FURY_A2});
    EXPECT_EQ(SysCtlClockGet(), 12000000u);
    EXPECT_TRUE(accesses({R(RCC, 0x810), R(RCC2, 0), R(DID0, FURY_A0), R(DID0, FURY_A2), R(DID0, FURY_A2)}));
}

TEST_F(ClockGet, DustDevilIsAskedAfterFury)
{
    bus.set(RCC, 0x00000820);
    bus.set(DID0, DUSTDEVIL_A0);
    EXPECT_EQ(SysCtlClockGet(), 3000000u);
    EXPECT_TRUE(accesses({R(RCC, 0x820), R(RCC2, 0), R(DID0, DUSTDEVIL_A0), R(DID0, DUSTDEVIL_A0),
                          R(DID0, DUSTDEVIL_A0), R(DID0, DUSTDEVIL_A0)}));
}

TEST_F(ClockGet, PLLFormulaFollowsAFreshClassTest)
{
    // The main oscillator needs no class test; the PLL needs one, after its read.
    bus.set(RCC, 0x000002C0);
    bus.set(PLLCFG, 0x0100);   // F 8, R 0
    bus.sequence(DID0, {SANDSTORM, FURY_A0});
    EXPECT_EQ(SysCtlClockGet(), 30000000u);   // 6 MHz * 10 / 2
    EXPECT_EQ(SysCtlClockGet(), 24000000u);   // 6 MHz * 8 / 2
    EXPECT_TRUE(accesses({R(RCC, 0x2C0), R(RCC2, 0), R(PLLCFG, 0x100), R(DID0, SANDSTORM),
                          R(RCC, 0x2C0), R(RCC2, 0), R(PLLCFG, 0x100), R(DID0, FURY_A0)}));
}

} // namespace
