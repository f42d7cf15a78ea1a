// The exception model against a plain NVIC (FakePort), on both engines
// (the Unicorn engine takes its exceptions by the same model): entry frames and
// their alignment, return, tail-chaining, late arrival, the process stack,
// the masks, escalation, lockup, faults on stacking and unstacking, and
// the faults instructions raise. Each handler is a BKPT unless a test puts
// code there.
#include <gtest/gtest.h>

#include "machine.h"

using namespace enginetest;

namespace {

constexpr uint16_t kBxLr = 0x4770, kBkpt = 0xBE00, kNop = 0xBF00;
constexpr uint32_t kPeripheral = 0x40004000;

// CFSR / HFSR bits as the architecture places them.
constexpr uint32_t kStkErr = 1u << 12, kUnstkErr = 1u << 11, kPreciseErr = 1u << 9, kBfarValid = 1u << 15;
constexpr uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18, kNoCp = 1u << 19;
constexpr uint32_t kUnaligned = 1u << 24, kDivByZero = 1u << 25, kForced = 1u << 30;

void pend(Machine &m, int exc, int priority)
{
    m.port.priority[exc] = priority;
    m.port.pending[exc] = true;
    m.engine->interruptsChanged();
}

uint32_t sp(Machine &m) { return m.r(int(Reg::SP)); }

// What the engine says of a fault when it is taken (the board quotes it).
struct Words : Observer
{
    explicit Words(Engine &e) : engine(e) { e.setObserver(this, false); }
    void exceptionEntered(int, uint32_t, Cycle) override { said = engine.diagnostic(); }
    void exceptionReturned(int, Cycle) override {}
    Engine &engine;
    std::string said;
};
uint32_t ipsr(Machine &m) { return m.r(int(Reg::XPSR)) & 0x1FF; }

} // namespace

class EngineExceptions : public ::testing::TestWithParam<Machine::Maker>
{
};

TEST_P(EngineExceptions, EntryPushesTheFrameAndReturnRestoresIt)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {kNop, kNop, kBkpt});
    m.code(m.handler(16), {0x2000 /* movs r0, #0 */, 0x2100 /* movs r1, #0 */, kBxLr});
    for (int r = 0; r < 4; ++r)
        m.set(r, 0x100 + r);
    m.set(12, 0x112);
    m.set(14, 0x1234567);
    m.set(int(Reg::SP), 0x20001000);
    m.set(int(Reg::XPSR), 0xF0000000u | 1u << 24);
    ASSERT_EQ(m.engine->step(), Stop::Limit);  // the NOP
    pend(m, 16, 0x40);
    ASSERT_EQ(m.engine->step(), Stop::Limit);  // the entry is the step
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(16));
    EXPECT_EQ(ipsr(m), 16u);
    EXPECT_EQ(m.r(14), 0xFFFFFFF9u);
    uint32_t f = 0x20001000 - 0x20;
    EXPECT_EQ(sp(m), f);
    const uint32_t frame[8] = {0x100, 0x101, 0x102, 0x103, 0x112, 0x1234567, kCode + 2, 0xF1000000};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(m.word(f + 4 * k), frame[k]) << "frame word " << k;
    EXPECT_TRUE(m.port.active[16]);
    EXPECT_FALSE(m.port.pending[16]);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), kCode + 4);
    EXPECT_EQ(m.r(0), 0x100u) << "restored from the frame";
    EXPECT_EQ(m.r(1), 0x101u);
    EXPECT_EQ(m.r(14), 0x1234567u);
    EXPECT_EQ(sp(m), 0x20001000u);
    EXPECT_EQ(m.r(int(Reg::XPSR)) >> 28, 0xFu);
    EXPECT_EQ(ipsr(m), 0u);
    EXPECT_FALSE(m.port.active[16]);
}

TEST_P(EngineExceptions, FramePaddingFollowsStkAlign)
{
    struct Row
    {
        uint32_t ccr, sp, frame;
        bool padded;
    } rows[] = {
        {0x200, 0x20001004, 0x20000FE0, true},
        {0x200, 0x20001000, 0x20000FE0, false},
        {0x000, 0x20001004, 0x20000FE4, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.sp);
        Machine m(Timing::Cycles, GetParam());
        m.port.ccr_ = row.ccr;
        m.code(kCode, {kNop, kBkpt});
        m.code(m.handler(16), {kBxLr});
        m.set(int(Reg::SP), row.sp);
        pend(m, 16, 0);
        ASSERT_EQ(m.engine->step(), Stop::Limit);
        EXPECT_EQ(sp(m), row.frame);
        EXPECT_EQ(bool(m.word(row.frame + 28) & 0x200), row.padded) << "xPSR bit 9";
        ASSERT_EQ(m.run(), Stop::Breakpoint);
        EXPECT_EQ(sp(m), row.sp) << "the return undoes the padding";
    }
}

TEST_P(EngineExceptions, TailChainingTakesTheNextWithoutUnstacking)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {kNop, kBkpt});
    m.code(m.handler(16), {kBxLr});
    m.set(int(Reg::SP), 0x20001000);
    m.port.priority[17] = 0x80;
    m.port.pending[17] = true;
    pend(m, 16, 0x40);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(17));
    EXPECT_EQ(m.port.entered, (std::vector<int>{16, 17}));
    EXPECT_EQ(sp(m), 0x20001000u - 0x20) << "the first frame is kept";
    EXPECT_EQ(m.r(14), 0xFFFFFFF9u);
    EXPECT_EQ(m.word(0x20001000 - 0x20 + 24), kCode) << "the thread's return address";
}

TEST_P(EngineExceptions, LateArrivalTakesTheHigherPriorityOne)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {kNop, kBkpt});
    m.code(m.handler(16), {kBxLr});
    m.set(int(Reg::SP), 0x20001000);
    pend(m, 17, 0x80);
    // Stacking for 17 starts and the run ends inside it.
    ASSERT_EQ(m.engine->run(m.engine->now() + 1), Stop::Limit);
    EXPECT_TRUE(m.port.entered.empty());
    pend(m, 16, 0x40);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.port.entered, (std::vector<int>{16, 17})) << "16 arrived late, 17 tail-chained after it";
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(17));
}

TEST_P(EngineExceptions, ThreadOnTheProcessStack)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {kNop, kBkpt});
    m.code(m.handler(16), {0x466C /* mov r4, sp */, kBxLr});
    m.set(int(Reg::MSP), 0x20001800);
    m.set(int(Reg::PSP), 0x20001000);
    m.set(int(Reg::CONTROL), 2);
    EXPECT_EQ(sp(m), 0x20001000u);
    pend(m, 16, 0);
    ASSERT_EQ(m.engine->step(), Stop::Limit);
    EXPECT_EQ(m.r(14), 0xFFFFFFFDu);
    EXPECT_EQ(m.r(int(Reg::PSP)), 0x20001000u - 0x20) << "frame on the process stack";
    EXPECT_EQ(sp(m), 0x20001800u) << "the handler runs on the main stack";
    EXPECT_EQ(m.r(int(Reg::CONTROL)), 0u);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(4), 0x20001800u);
    EXPECT_EQ(m.r(int(Reg::CONTROL)), 2u);
    EXPECT_EQ(sp(m), 0x20001000u);
    EXPECT_EQ(m.r(int(Reg::MSP)), 0x20001800u);
}

TEST_P(EngineExceptions, MasksHoldInterruptsBack)
{
    struct Row
    {
        const char *what;
        Reg mask;
        uint32_t value;
        int priority;
        bool taken;
    } rows[] = {
        {"PRIMASK holds priority 0", Reg::PRIMASK, 1, 0x00, false},
        {"FAULTMASK holds priority 0", Reg::FAULTMASK, 1, 0x00, false},
        {"BASEPRI 0x40 holds 0x40", Reg::BASEPRI, 0x40, 0x40, false},
        {"BASEPRI 0x40 holds 0x60", Reg::BASEPRI, 0x40, 0x60, false},
        {"BASEPRI 0x40 lets 0x20 in", Reg::BASEPRI, 0x40, 0x20, true},
        {"BASEPRI keeps three bits: 0x5F is 0x40", Reg::BASEPRI, 0x5F, 0x40, false},
        {"BASEPRI 0 masks nothing", Reg::BASEPRI, 0, 0xE0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Machine m(Timing::Cycles, GetParam());
        m.code(kCode, {kNop, kBkpt});
        m.set(int(Reg::SP), 0x20001000);
        m.set(int(row.mask), row.value);
        pend(m, 16, row.priority);
        ASSERT_EQ(m.run(), Stop::Breakpoint);
        EXPECT_EQ(m.r(int(Reg::PC)), row.taken ? m.handler(16) : kCode + 2);
    }
}

TEST_P(EngineExceptions, BasepriGroupFollowsPrigroup)
{
    // PRIGROUP 6: bits 7 group, bits 6:0 subpriority; BASEPRI 0x60 masks
    // group 0 then, so priority 0x20 (group 0) is held back.
    Machine m(Timing::Cycles, GetParam());
    m.port.aircr_ = 6 << 8;
    m.code(kCode, {kNop, kBkpt});
    m.set(int(Reg::SP), 0x20001000);
    m.set(int(Reg::BASEPRI), 0x60);
    pend(m, 16, 0x20);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), kCode + 2);
}

TEST_P(EngineExceptions, UnmaskingTakesThePendingInterruptAtOnce)
{
    struct Row
    {
        const char *what;
        std::vector<uint16_t> unmask;
        Reg mask;
    } rows[] = {
        {"CPSIE i", {0xB662}, Reg::PRIMASK},
        {"CPSIE f", {0xB661}, Reg::FAULTMASK},
        {"MSR BASEPRI, r0 (r0 = 0)", {0xF380, 0x8811}, Reg::BASEPRI},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Machine m(Timing::Cycles, GetParam());
        std::vector<uint16_t> code = row.unmask;
        code.push_back(0x2101);  // movs r1, #1
        code.push_back(kBkpt);
        m.code(kCode, code);
        m.set(int(Reg::SP), 0x20001000);
        m.set(0, 0);
        m.set(1, 0);
        m.set(int(row.mask), row.mask == Reg::BASEPRI ? 0x20 : 1);
        pend(m, 16, 0x20);
        ASSERT_EQ(m.run(), Stop::Breakpoint);
        EXPECT_EQ(m.r(int(Reg::PC)), m.handler(16));
        EXPECT_EQ(m.r(1), 0u) << "not a further instruction before the entry";
        EXPECT_EQ(m.word(sp(m) + 24), kCode + 2 * row.unmask.size()) << "returns to the next instruction";
    }
}

TEST_P(EngineExceptions, InterruptPendedByAStoreIsTakenAfterThatStore)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0x6008 /* str r0, [r1] */, 0x2201 /* movs r2, #1 */, kBkpt});
    m.set(int(Reg::SP), 0x20001000);
    m.set(1, kPeripheral);
    m.set(2, 0);
    m.port.priority[16] = 0;
    m.bus.onWrite = [&](uint32_t, uint32_t) {
        m.port.pending[16] = true;
        m.engine->interruptsChanged();
    };
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(16));
    EXPECT_EQ(m.r(2), 0u);
    EXPECT_EQ(m.word(sp(m) + 24), kCode + 2);
    ASSERT_EQ(m.bus.log.size(), 1u);
    EXPECT_EQ(m.bus.log[0].pc, kCode) << "the bus sees the storing instruction's PC";
}

// Faults raised by instructions: the fault taken, its status, the stacked
// PC (the faulting instruction, or the next one for SVC).
TEST_P(EngineExceptions, InstructionFaults)
{
    struct Row
    {
        const char *what;
        std::vector<uint16_t> code;
        uint32_t r1;
        int enable;        // the configurable fault enabled, 0 for none
        uint32_t ccr;
        int taken;
        uint32_t cfsr, hfsr;
        std::optional<uint32_t> bfar;
        uint32_t stackedPc;
        const char *words;
        bool unicornDiffers = false;  // one of the lockstep's exclusions: the chip's rule on the native engine only
    } rows[] = {
        {"UDF, UsageFault disabled", {0xDE00}, 0, 0, 0x200, 3, kUndefInstr, kForced, {}, kCode, "undefined instruction"},
        {"UDF, UsageFault enabled", {0xDE00}, 0, 6, 0x200, 6, kUndefInstr, 0, {}, kCode, "undefined instruction"},
        {"coprocessor", {0xEE00, 0x0100}, 0, 6, 0x200, 6, kNoCp, 0, {}, kCode, "coprocessor instruction (there is no coprocessor)"},
        {"CDP2 on CP10, no such space", {0xFE00, 0x0A00}, 0, 6, 0x200, 6, kUndefInstr, 0, {}, kCode, "undefined instruction", true},
        {"store to flash", {0x6008}, 0x100, 5, 0x200, 5, kPreciseErr | kBfarValid, 0, 0x100u, kCode, "write to flash at 0x100"},
        {"load the bus refuses", {0x6808}, 0xE0100000, 5, 0x200, 5, kPreciseErr | kBfarValid, 0, 0xE0100000u, kCode, "bus error on a read of 0xe0100000"},
        {"LDRD unaligned", {kNop, 0xE9D1, 0x2300}, 0x20000102, 6, 0x200, 6, kUnaligned, 0, {}, kCode + 2, "unaligned access", true},
        {"LDM unaligned", {0xE891, 0x000C}, 0x20000102, 6, 0x200, 6, kUnaligned, 0, {}, kCode, "unaligned access", true},
        {"LDR unaligned, UNALIGN_TRP", {0xF8D1, 0x0001}, 0x20000100, 6, 0x208, 6, kUnaligned, 0, {}, kCode, "unaligned access", true},
        {"UDIV by 0, DIV_0_TRP", {0xFBB1, 0xF0F2}, 5, 6, 0x210, 6, kDivByZero, 0, {}, kCode, "divide by zero", true},
        {"SVC", {0xDF05}, 0, 0, 0x200, 11, 0, 0, {}, kCode + 2, ""},
    };
    for (const Row &row : rows) {
        if (row.unicornDiffers && GetParam() == &makeUnicornEngine)
            continue;
        SCOPED_TRACE(row.what);
        Machine m(Timing::Cycles, GetParam());
        std::vector<uint16_t> code = row.code;
        code.push_back(kBkpt);
        m.code(kCode, code);
        m.port.ccr_ = row.ccr;
        if (row.enable)
            m.port.enabled[row.enable] = true;
        m.bus.faultRanges = {{0xE0100000, 0xFFFFFFFF}};
        m.set(int(Reg::SP), 0x20001000);
        m.set(1, row.r1);
        m.set(2, 0);
        Words words(*m.engine);
        ASSERT_EQ(m.run(), Stop::Breakpoint);
        EXPECT_EQ(words.said, row.words);
        EXPECT_EQ(m.r(int(Reg::PC)), m.handler(row.taken));
        EXPECT_EQ(m.port.cfsr, row.cfsr);
        EXPECT_EQ(m.port.hfsr, row.hfsr);
        EXPECT_EQ(m.port.bfar, row.bfar);
        EXPECT_EQ(m.word(sp(m) + 24), row.stackedPc);
    }
}

TEST_P(EngineExceptions, UnalignedWordAccessIsAllowedWithoutTrap)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0xF8D1, 0x0001 /* ldr.w r0, [r1, #1] */, kBkpt});
    m.word(0x20000100, 0x33221100);
    m.word(0x20000104, 0x77665544);
    m.set(1, 0x20000100);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(0), 0x44332211u);
}

TEST_P(EngineExceptions, BranchToAnEvenAddressFaultsInvState)
{
    Machine m(Timing::Cycles, GetParam());
    m.port.enabled[6] = true;
    m.code(kCode, {0x4798 /* blx r3 */, kBkpt});
    m.set(int(Reg::SP), 0x20001000);
    m.set(3, 0x300);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(6));
    EXPECT_EQ(m.port.cfsr, kInvState);
    EXPECT_EQ(m.word(sp(m) + 24), 0x300u) << "stacked PC is the target";
    EXPECT_EQ(m.word(sp(m) + 28) & (1u << 24), 0u) << "stacked T bit is 0";
}

// Peripheral, device and system space are Execute Never in the default
// memory map: a branch there faults MemManage IACCVIOL before any fetch.
TEST_P(EngineExceptions, FetchFromAnExecuteNeverRegionFaultsIaccViol)
{
    for (uint32_t target : {0x40001000u, 0xA0000000u, 0xE0001000u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(target);
        // Unicorn takes BX to 0xFFFFFFFF in Thread mode for an exception
        // return (INVPC); the chip branches there and faults on the fetch.
        if (target == 0xFFFFFFFEu && GetParam() == &makeUnicornEngine)
            continue;
        Machine m(Timing::Cycles, GetParam());
        m.port.enabled[4] = true;
        m.code(kCode, {0x4718 /* bx r3 */});
        m.set(int(Reg::SP), 0x20001000);
        m.set(3, target | 1);
        ASSERT_EQ(m.run(), Stop::Breakpoint);
        EXPECT_EQ(m.r(int(Reg::PC)), m.handler(4));
        EXPECT_EQ(m.port.cfsr, 1u) << "IACCVIOL";
        EXPECT_TRUE(m.bus.log.empty()) << "no fetch reached the bus";
    }
}

TEST_P(EngineExceptions, FaultEscalatesWhenNotAboveTheCurrentPriority)
{
    // A UsageFault at priority 0x40 inside a handler at 0x20 becomes a
    // HardFault.
    Machine m(Timing::Cycles, GetParam());
    m.port.enabled[6] = true;
    m.port.priority[6] = 0x40;
    m.code(kCode, {kNop, kBkpt});
    m.code(m.handler(16), {0xDE00});
    m.set(int(Reg::SP), 0x20001000);
    pend(m, 16, 0x20);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(3));
    EXPECT_EQ(m.port.hfsr, kForced);
    EXPECT_EQ(m.port.cfsr, kUndefInstr);
}

TEST_P(EngineExceptions, SvcUnderPrimaskEscalates)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0xDF05, kBkpt});
    m.set(int(Reg::SP), 0x20001000);
    m.set(int(Reg::PRIMASK), 1);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(3));
    EXPECT_EQ(m.port.hfsr, kForced);
}

TEST_P(EngineExceptions, FaultInHardFaultLocksUp)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0xDE00, kBkpt});
    m.code(m.handler(3), {0xDE00});
    m.set(int(Reg::SP), 0x20001000);
    ASSERT_EQ(m.run(), Stop::Lockup);
    EXPECT_FALSE(m.engine->diagnostic().empty());
    EXPECT_EQ(m.run(), Stop::Lockup) << "stays locked up";
}

TEST_P(EngineExceptions, StackingWithSpZeroFaultsStkErr)
{
    Machine m(Timing::Cycles, GetParam());
    m.bus.faultRanges = {{0xE0100000, 0xFFFFFFFF}};
    m.code(kCode, {kNop, kBkpt});
    m.set(int(Reg::SP), 0);
    pend(m, 16, 0x40);
    Words words(*m.engine);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(words.said, "bus error while stacking at 0xffffffe0");
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(3)) << "the derived BusFault, escalated, arrives late";
    EXPECT_EQ(m.port.cfsr, kStkErr);
    EXPECT_EQ(m.port.hfsr, kForced);
    EXPECT_EQ(sp(m), 0xFFFFFFE0u);
}

TEST_P(EngineExceptions, ReturnToAFrameAtTheTopOfMemoryFaultsUnstkErr)
{
    Machine m(Timing::Cycles, GetParam());
    m.bus.faultRanges = {{0xE0100000, 0xFFFFFFFF}};
    m.code(kCode, {kNop, kBkpt});
    m.code(m.handler(16), {0x468D /* mov sp, r1 */, kBxLr});
    m.set(int(Reg::SP), 0x20001000);
    m.set(1, 0xFFFFFFF0);
    pend(m, 16, 0x40);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(3));
    EXPECT_EQ(m.port.cfsr, kUnstkErr);
    EXPECT_EQ(m.port.entered, (std::vector<int>{16, 3}));
}

TEST_P(EngineExceptions, InvalidExcReturnFaultsInvPc)
{
    Machine m(Timing::Cycles, GetParam());
    m.port.enabled[6] = true;
    m.code(kCode, {kNop, kBkpt});
    m.code(m.handler(16), {0xF06F, 0x000A /* mvn r0, #10: 0xFFFFFFF5 */, 0x4700 /* bx r0 */});
    m.set(int(Reg::SP), 0x20001000);
    pend(m, 16, 0x40);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(6));
    EXPECT_EQ(m.port.cfsr, kInvPc);
}

TEST_P(EngineExceptions, WfiSleepsUntilAnInterruptIsPending)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0xBF30 /* wfi */, 0x2001 /* movs r0, #1 */, kBkpt});
    m.set(int(Reg::SP), 0x20001000);
    m.set(0, 0);
    ASSERT_EQ(m.run(), Stop::Sleep);
    EXPECT_TRUE(m.engine->sleeping());
    EXPECT_EQ(m.run(), Stop::Sleep) << "nothing pending: still asleep";
    pend(m, 16, 0x40);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(16));
    EXPECT_EQ(m.word(sp(m) + 24), kCode + 2);

    // With PRIMASK set, a pending interrupt wakes the core without being taken.
    Machine n;
    n.code(kCode, {0xBF30, 0x2001, kBkpt});
    n.set(int(Reg::PRIMASK), 1);
    ASSERT_EQ(n.run(), Stop::Sleep);
    pend(n, 16, 0x40);
    ASSERT_EQ(n.run(), Stop::Breakpoint);
    EXPECT_EQ(n.r(int(Reg::PC)), kCode + 4);
    EXPECT_EQ(n.r(0), 1u);
}

TEST_P(EngineExceptions, WfeWaitsForTheEventRegister)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0xBF20 /* wfe */, 0xBF20, 0x2001, kBkpt});
    m.set(0, 0);
    m.set(int(Reg::PRIMASK), 1);
    ASSERT_EQ(m.run(), Stop::Sleep) << "the event register starts clear";
    EXPECT_EQ(m.r(int(Reg::PC)), kCode + 2);
}

TEST_P(EngineExceptions, PeripheralBitBandIsAReadModifyWriteOfTheWord)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0x6008 /* str r0, [r1] */, 0x680A /* ldr r2, [r1] */, kBkpt});
    m.bus.words[0x40000100] = 0x0000F000;
    m.set(0, 1);
    m.set(1, 0x42000000 + 0x102 * 32 + 5 * 4);  // byte 0x40000102, bit 5: bit 21 of the word
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.bus.words[0x40000100], 0x0020F000u);
    EXPECT_EQ(m.r(2), 1u);
    ASSERT_GE(m.bus.log.size(), 3u);
    EXPECT_FALSE(m.bus.log[0].write);
    EXPECT_TRUE(m.bus.log[1].write);
    EXPECT_EQ(m.bus.log[1].addr, 0x40000100u);
    EXPECT_EQ(m.bus.log[1].size, 4u);
}

TEST_P(EngineExceptions, RequestStopHaltsAtTheNextBoundary)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0x6808 /* ldr r0, [r1] */, 0x2201, kBkpt});
    m.set(1, kPeripheral);
    m.set(2, 0);
    m.bus.onRead = [&](uint32_t) { m.engine->requestStop(); };
    ASSERT_EQ(m.run(), Stop::Halt);
    EXPECT_EQ(m.r(int(Reg::PC)), kCode + 2) << "the load completed";
    EXPECT_EQ(m.r(2), 0u);
}

// A halt asked for while an exception is taken (the board asks for one
// at every return, to look at the code returned to) must not lose what the
// core still has to do: here the INVSTATE fault of a vector without the
// Thumb bit, due before the handler's first instruction.
struct HaltAtEntries : Observer
{
    Engine *engine = nullptr;
    void exceptionEntered(int, uint32_t, Cycle) override { engine->requestStop(); }
    void exceptionReturned(int, Cycle) override { engine->requestStop(); }
};

TEST_P(EngineExceptions, HaltAtAnEntryKeepsTheFaultOfAVectorWithoutTheThumbBit)
{
    Machine m(Timing::Cycles, GetParam());
    m.port.enabled[6] = true;
    m.port.priority[16] = 0x40;  // below UsageFault's 0, which may then preempt it
    m.word(4 * 16, m.handler(16));  // IRQ 0's vector, Thumb bit clear
    m.code(kCode, {0xBF00 /* nop */, 0xBF00, kBkpt});
    m.set(int(Reg::SP), 0x20001000);
    m.port.pending[16] = true;
    HaltAtEntries h;
    h.engine = m.engine.get();
    m.engine->setObserver(&h, false);
    Stop s = Stop::Halt;
    for (int runs = 0; s == Stop::Halt && runs < 4; ++runs)
        s = m.run();
    EXPECT_EQ(s, Stop::Breakpoint);
    EXPECT_EQ(m.r(int(Reg::PC)), m.handler(6)) << "UsageFault's handler, stopped at its BKPT";
    EXPECT_EQ(m.port.cfsr, kInvState);
    EXPECT_EQ(m.port.entered, (std::vector<int>{16, 6}));
}

// An aligned transfer that ends at the top of the address space does not
// wrap: it reaches the bus whole, as one transfer.
TEST_P(EngineExceptions, AlignedAccessAtTheTopOfTheAddressSpaceIsOneTransfer)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0x6808 /* ldr r0, [r1] */, 0x881A /* ldrh r2, [r3] */, 0x6008 /* str r0, [r1] */,
                   0x801A /* strh r2, [r3] */, kBkpt});
    m.set(1, 0xFFFFFFFC);
    m.set(3, 0xFFFFFFFE);
    m.bus.words[0xFFFFFFFC] = 0x12345678;
    m.bus.words[0xFFFFFFFE] = 0xBEEF;
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    ASSERT_EQ(m.bus.log.size(), 4u);
    const struct
    {
        bool write;
        uint32_t addr;
        unsigned size;
    } want[] = {{false, 0xFFFFFFFC, 4}, {false, 0xFFFFFFFE, 2}, {true, 0xFFFFFFFC, 4}, {true, 0xFFFFFFFE, 2}};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(m.bus.log[i].write, want[i].write) << i;
        EXPECT_EQ(m.bus.log[i].addr, want[i].addr) << i;
        EXPECT_EQ(m.bus.log[i].size, want[i].size) << i;
    }
    EXPECT_EQ(m.r(0), 0x12345678u);
    EXPECT_EQ(m.r(2), 0xBEEFu);
}

// The waiting-loop detector reads the registers in one go; it must see
// what reading them one by one gives, in a handler on the process stack too.
TEST_P(EngineExceptions, LoopStateIsTheRegistersReadOneByOne)
{
    Machine m(Timing::Cycles, GetParam());
    m.code(kCode, {0xBF00, kBkpt});
    for (int r = 0; r <= 12; ++r)
        m.set(r, 0x01010101u * uint32_t(r + 1));
    m.set(int(Reg::LR), 0xCAFEF00D);
    m.set(int(Reg::PSP), 0x20000800);
    m.engine->setReg(Reg::CONTROL, 2);  // thread mode on PSP
    m.engine->setReg(Reg::PRIMASK, 1);
    m.engine->setReg(Reg::BASEPRI, 0x40);
    m.engine->setReg(Reg::XPSR, 0xA1000000u);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    Engine::LoopState s = m.engine->loopState();
    for (int r = 0; r <= int(Reg::LR); ++r)
        EXPECT_EQ(s[size_t(r)], m.r(r)) << "r" << r;
    EXPECT_EQ(s[13], 0x20000800u) << "the stack pointer in use";
    EXPECT_EQ(s[15], m.r(int(Reg::XPSR)));
    EXPECT_EQ(s[16], 1u);
    EXPECT_EQ(s[17], 0x40u);
}

TEST_P(EngineExceptions, CodeWrittenToRamRunsAsWritten)
{
    Machine m(Timing::Cycles, GetParam());
    // Thread code in RAM rewrites its own next instruction.
    uint32_t at = 0x20000200;
    m.code(kCode, {0x4718 /* bx r3 */});
    m.code(at, {0x8008 /* strh r0, [r1] */, 0x2205 /* movs r2, #5 */, kBkpt});
    m.set(3, at | 1);
    m.set(0, 0x2207);  // movs r2, #7
    m.set(1, at + 2);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(2), 7u);
    // Run it again after the store: the cache holds the new instruction.
    m.set(int(Reg::PC), at + 2);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    EXPECT_EQ(m.r(2), 7u);
}

// Cases where the chip's rule is plain and both engines must keep it (the
// Unicorn engine is the lockstep's reference, so a difference there hides
// a native defect or reports a false one).

TEST_P(EngineExceptions, CoprocessorSpaceRaisesNocpOnlyForCoprocessorInstructions)
{
    struct Row
    {
        const char *what;
        uint16_t hw1, hw2;
        uint32_t cfsr;
    } rows[] = {
        {"CDP p1", 0xEE00, 0x0100, kNoCp},
        {"LDC p1", 0xED91, 0x2100, kNoCp},
        {"MCRR p1", 0xEC41, 0x0100, kNoCp},
        {"op1 000000", 0xEC01, 0x0100, kUndefInstr},
        {"op1 000001", 0xEC13, 0x81CF, kUndefInstr},
        {"op1 11xxxx", 0xEF00, 0x0100, kUndefInstr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Machine m(Timing::Cycles, GetParam());
        m.code(kCode, {row.hw1, row.hw2, kBkpt});
        m.port.enabled[6] = true;
        m.set(int(Reg::SP), 0x20001000);
        ASSERT_EQ(m.run(), Stop::Breakpoint);
        EXPECT_EQ(m.r(int(Reg::PC)), m.handler(6));
        EXPECT_EQ(m.port.cfsr, row.cfsr);
        EXPECT_EQ(m.word(sp(m) + 24), kCode);
    }
}

TEST_P(EngineExceptions, MaskChangesNeedPrivilegeWhateverRanBefore)
{
    // One machine, the same code run in turn unprivileged and privileged:
    // the privilege is the one CONTROL holds now.
    struct Row
    {
        const char *what;
        std::vector<uint16_t> code;
        uint32_t control, primask;
    } rows[] = {
        {"cpsid i unprivileged", {0xB672}, 1, 0},
        {"cpsid i privileged", {0xB672}, 0, 1},
        {"cpsid i unprivileged again", {0xB672}, 1, 0},
        {"msr primask unprivileged", {0xF380, 0x8810}, 1, 0},
        {"msr primask privileged", {0xF380, 0x8810}, 0, 1},
    };
    Machine m(Timing::Cycles, GetParam());
    uint32_t at = kCode;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint16_t> code = row.code;
        code.push_back(kBkpt);
        m.code(at, code);
        m.set(int(Reg::CONTROL), row.control);
        m.set(int(Reg::PRIMASK), 0);
        m.set(0, 1);
        m.set(int(Reg::PC), at);
        ASSERT_EQ(m.run(), Stop::Breakpoint);
        EXPECT_EQ(m.r(int(Reg::PRIMASK)), row.primask);
        at += 0x20;
    }
}

TEST_P(EngineExceptions, SvcThatCannotBeTakenEscalatesOrLocksUp)
{
    struct Row
    {
        const char *what;
        Reg mask;
        Stop stop;
        uint32_t pc;  // where the run ends
        uint32_t hfsr;
    } rows[] = {
        {"PRIMASK: HardFault", Reg::PRIMASK, Stop::Breakpoint, 0, kForced},
        {"FAULTMASK: lockup on the SVC", Reg::FAULTMASK, Stop::Lockup, kCode, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Machine m(Timing::Cycles, GetParam());
        m.code(kCode, {0xDF05, kBkpt});
        m.set(int(Reg::SP), 0x20001000);
        m.set(int(row.mask), 1);
        ASSERT_EQ(m.run(), row.stop);
        EXPECT_EQ(m.r(int(Reg::PC)), row.pc ? row.pc : m.handler(3));
        EXPECT_EQ(m.port.hfsr, row.hfsr);
        if (row.stop == Stop::Breakpoint) {
            EXPECT_EQ(m.word(sp(m) + 24), kCode + 2) << "SVC returns to the next instruction";
        }
    }
}


INSTANTIATE_TEST_SUITE_P(Engines, EngineExceptions, ::testing::ValuesIn(kEngines), EngineName());
