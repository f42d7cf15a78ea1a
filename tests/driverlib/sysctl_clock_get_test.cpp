/*
 * Runs the device identity macros and SysCtlClockGet against a simulated register bus that logs
 * accesses. A test puts values on the bus, makes the call, then compares both the result and the
 * logged reads, so an extra, missing or reordered access fails even when the rate is right.
 * Scripted sequences give SYSCTL_DID0 a different value on successive reads, which shows which
 * class question consumed which read.
 */
#include "bus_fixture.h"
#include "driver_cases.h"

#include "sysctl.h"

namespace {

using namespace cases;

TEST(DeviceClass, TestsOnTheIdentity)
{
    struct Case
    {
        uint32_t did0;
        bool sandstorm, fury, dustdevil, a0, a2;
    };
    // The revision is matched on the whole low half: 0x10000102 ends in 2 yet is not A2, because
    // 0x0102 differs from 0x0002. The version is bits 30:28, so 0x8FFF0002 has version 0 and
    // counts as Sandstorm whatever its class bits say.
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

// The five macros below consume the five scripted values in order. A macro that cached the
// identity would repeat its first answer and fail on the second line.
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

class ClockGet : public BusTest
{
};

TEST_F(ClockGet, RateFromTheRegisters)
{
    for (const Clock &c : kClocks) {
        SCOPED_TRACE(c.what);
        loadClock(bus, c);

        EXPECT_EQ(SysCtlClockGet(), c.hz);

        // Class tests may read SYSCTL_DID0 in between; nothing else, and no write.
        std::vector<Access> others;
        for (const Access &a : bus.log())
            if (!(a.kind == Access::Read && a.addr == DID0))
                others.push_back(a);
        // RCC2 is read even when its override bit is clear. PLLCFG is expected just where the case
        // says so; crystal 23 must return 0 without reaching it.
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
    // Four reads: Sandstorm no, Fury no, DustDevil yes, A0 yes. The failed Fury test skips its
    // revision test, otherwise there would be a fifth.
    EXPECT_TRUE(accesses({R(RCC, 0x820), R(RCC2, 0), R(DID0, DUSTDEVIL_A0), R(DID0, DUSTDEVIL_A0),
                          R(DID0, DUSTDEVIL_A0), R(DID0, DUSTDEVIL_A0)}));
}

TEST_F(ClockGet, PLLFormulaFollowsAFreshClassTest)
{
    // The main oscillator needs no class test; the PLL needs one, after its read.
    bus.set(RCC, 0x000002C0);
    bus.set(PLLCFG, 0x0100);   // F 8, R 0
    // On Sandstorm 2 is added to F, turning 8 into 10; Fury uses F as it stands. Identical clock
    // registers therefore give two rates, decided by the identity read during that call.
    bus.sequence(DID0, {SANDSTORM, FURY_A0});
    EXPECT_EQ(SysCtlClockGet(), 30000000u);   // 6 MHz * 10 / 2
    EXPECT_EQ(SysCtlClockGet(), 24000000u);   // 6 MHz * 8 / 2
    EXPECT_TRUE(accesses({R(RCC, 0x2C0), R(RCC2, 0), R(PLLCFG, 0x100), R(DID0, SANDSTORM),
                          R(RCC, 0x2C0), R(RCC2, 0), R(PLLCFG, 0x100), R(DID0, FURY_A0)}));
}

} // namespace
