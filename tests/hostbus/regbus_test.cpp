// The register bus is what every sequence test stands on: proxies must turn
// into exactly the accesses the source spells, and a mismatch must point at
// the step that differs.
#include "bus_fixture.h"
#include "hw_types.h"
#include "primitives.h"

namespace {

constexpr uint32_t kReg = 0x40001000;
constexpr uint32_t kOther = 0x40001004;

TEST_F(BusTest, CompoundAssignmentsAreOneReadAndOneWrite)
{
    struct Case
    {
        const char *what;
        uint32_t before;
        // A plain function pointer is enough because the lambdas capture nothing; kReg is a
        // namespace constant.
        void (*apply)();
        uint32_t after;
    };
    // Worked values: 0xFF0 & ~0xF00 leaves 0x0F0, and 0xF00 + 0xFFFFF100 is 0x100000000, which
    // wraps to 0.
    const Case cases[] = {
        {"or", 0xF00, [] { HWREG(kReg) |= 0x0F; }, 0xF0F},
        {"and with an inverted mask", 0xFF0, [] { HWREG(kReg) &= ~0xF00u; }, 0x0F0},
        {"xor", 0xFF0, [] { HWREG(kReg) ^= 0x0FF; }, 0xF0F},
        {"add", 0xF00, [] { HWREG(kReg) += 0x010; }, 0xF10},
        {"add wraps at 32 bits", 0xF00, [] { HWREG(kReg) += 0xFFFFF100u; }, 0x000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bus.set(kReg, c.before);
        bus.clearLog();
        c.apply();
        // Comparing the whole log catches a proxy that reads twice or writes twice even when the
        // final value is right.
        EXPECT_TRUE(accesses({R(kReg, c.before), W(kReg, c.after)}));
    }
}

TEST_F(BusTest, PlainReadsAndWritesAndRegisterToRegisterCopy)
{
    bus.set(kOther, 0x1234);
    HWREG(kReg) = 7;
    uint32_t v = HWREG(kReg);
    // Both sides are proxies. If assignment merely copied the proxy object, neither register would
    // be accessed; the log must show the read of kOther, then the write to kReg.
    HWREG(kReg) = HWREG(kOther);
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(accesses({W(kReg, 7), R(kReg, 7), R(kOther, 0x1234), W(kReg, 0x1234)}));
}

TEST_F(BusTest, ScriptedReadsTakePrecedenceOverStorage)
{
    bus.sequence(kReg, {1, 2, 3});
    // Four reads against three scripted values: the last value repeats, so d is 3 as well. The
    // declarators are evaluated left to right, which fixes the order.
    uint32_t a = HWREG(kReg), b = HWREG(kReg), c = HWREG(kReg), d = HWREG(kReg);
    EXPECT_EQ((std::vector<uint32_t>{a, b, c, d}), (std::vector<uint32_t>{1, 2, 3, 3}));

    int calls = 0;
    bus.onRead(kOther, [&](uint32_t) { return static_cast<uint32_t>(++calls * 10); });
    HWREG(kOther) = 99;   // stored, but the callback answers reads
    // The cast forces the proxy to perform a read, and each read runs the callback once, giving 10
    // and then 20.
    EXPECT_EQ(static_cast<uint32_t>(HWREG(kOther)), 10u);
    EXPECT_EQ(static_cast<uint32_t>(HWREG(kOther)), 20u);
    // peek looks at storage and so returns the written 99, not a further callback result.
    EXPECT_EQ(bus.peek(kOther), 99u);
}

TEST_F(BusTest, WriteCallbackSeesTheValueAfterItIsRecorded)
{
    std::vector<uint32_t> seen;
    // The callback adds its own event to the log, so the order of the two entries below shows that
    // the write is recorded before the callback runs.
    bus.onWrite(kReg, [&](uint32_t, uint32_t v) { seen.push_back(v); bus.event("seen", v); });
    HWREG(kReg) = 5;
    EXPECT_EQ(seen, std::vector<uint32_t>{5});
    EXPECT_TRUE(accesses({W(kReg, 5), E("seen", 5)}));
}

TEST(Mismatch, NamesTheFirstDifferingStepInHex)
{
    std::vector<Access> want = {W(0x400FE060, 0x078E3AD1), R(0x400FE050, 0x40)};
    std::vector<Access> got = {W(0x400FE060, 0x078E3AD1), W(0x400FE070, 0x07802810)};
    // The expected list comes first and the actual list second. Steps are counted from 1, so the
    // difference at index 1 is reported as step 2.
    std::string m = hostbus::mismatch(want, got);
    EXPECT_NE(m.find("step 2 differs"), std::string::npos) << m;
    EXPECT_NE(m.find("expected read  0x400FE050 -> 0x00000040"), std::string::npos) << m;
    EXPECT_NE(m.find("actual   write 0x400FE070 <- 0x07802810"), std::string::npos) << m;
}

TEST(Mismatch, ReportsMissingAndExtraSteps)
{
    std::vector<Access> two = {W(1, 1), W(2, 2)};
    std::vector<Access> one = {W(1, 1)};
    EXPECT_NE(hostbus::mismatch(two, one).find("step 2 is missing"), std::string::npos);
    EXPECT_NE(hostbus::mismatch(one, two).find("step 2 is extra"), std::string::npos);
    EXPECT_TRUE(hostbus::mismatch(two, two).empty());
    // Events with the same name but different values must count as different.
    EXPECT_FALSE(hostbus::mismatch({E("a", 1)}, {E("a", 2)}).empty());
}

TEST_F(BusTest, PrimitivesActOnTheModelledMask)
{
    EXPECT_EQ(bus.primask, 0u);
    // StartCritical returns the mask as it was, 0 and then 1. Handing 1 back for the inner section
    // keeps interrupts masked until the outer section restores 0.
    uint32_t outer = StartCritical();
    uint32_t inner = StartCritical();
    EXPECT_EQ(outer, 0u);
    EXPECT_EQ(inner, 1u);
    EndCritical(inner);
    EXPECT_EQ(bus.primask, 1u);
    EndCritical(outer);
    EXPECT_EQ(bus.primask, 0u);

    DisableInterrupts();
    DisableInterrupts();
    EnableInterrupts();
    EXPECT_EQ(bus.primask, 0u) << "Disable/Enable do not nest";

    int woke = 0;
    bus.onWaitForInterrupt = [&] { ++woke; };
    WaitForInterrupt();
    EXPECT_EQ(woke, 1);
    EXPECT_TRUE(accesses({E("StartCritical", 0), E("StartCritical", 1), E("EndCritical", 1), E("EndCritical", 0),
                          E("DisableInterrupts"), E("DisableInterrupts"), E("EnableInterrupts"),
                          E("WaitForInterrupt")}));
}

} // namespace
