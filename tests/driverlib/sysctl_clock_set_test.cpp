/*
 * Checks SysCtlClockSet as an ordered series of bus accesses: bypass, oscillator start where
 * needed, source switch, lock wait if the PLL is wanted, then the closing writes. The fixture's
 * start loads the identity and both clock registers, the call runs, and the log is compared in
 * full or in part. Delays are logged as events beside the reads and writes, so their place in the
 * order is checked too. Some tests also read the result back through SysCtlClockGet or from the
 * final register values.
 */
#include "bus_fixture.h"
#include "driver_cases.h"

#include <algorithm>

#include "sysctl.h"

namespace {

using namespace cases;

constexpr uint32_t FURY = FURY_A0, DUSTDEVIL = DUSTDEVIL_A0;

class ClockSet : public BusTest
{
protected:
    // Clearing the log comes last, so that what the tests compare begins with the first access of
    // the call under test.
    void start(uint32_t did0, uint32_t rcc, uint32_t rcc2)
    {
        bus.set(DID0, did0);
        bus.set(RCC, rcc);
        bus.set(RCC2, rcc2);
        bus.clearLog();
    }

    // The steps between the write of RCC2 in the bypass step and the write
    // of SYSCTL_MISC: the oscillator enable, if any.
    std::vector<Access> oscillatorStep() const
    {
        const std::vector<Access> &log = bus.log();
        auto writeTo = [&log](uint32_t addr) {
            return std::find_if(log.begin(), log.end(), [addr](const Access &a) {
                return a.kind == Access::Write && a.addr == addr;
            });
        };
        // These are the first writes to each address. The first RCC2 write belongs to the bypass
        // step, and the oscillator writes go to RCC, so they fall between the two.
        auto from = writeTo(RCC2), to = writeTo(MISC);
        // An empty list is a valid answer, meaning that no oscillator was started. A missing
        // landmark therefore returns an event that no case expects, so it cannot pass for an empty
        // step.
        if (from == log.end() || to == log.end() || to < from)
            return {E("oscillator step not found")};
        return {from + 1, to};
    }
};

TEST_F(ClockSet, MainWordFromTheInternalOscillator)
{
    for (uint32_t did0 : {FURY, DUSTDEVIL, SANDSTORM}) {
        SCOPED_TRACE(testing::Message() << "DID0 0x" << std::hex << did0);
        start(did0, 0x078E3AD1, 0x07802810);
        SysCtlClockSet(MAIN_WORD);
        EXPECT_TRUE(accesses(MainWordSteps(did0)));
        // Reads back the registers the call has just written: crystal field of the word, bypass
        // set, no divider, hence 6 MHz.
        EXPECT_EQ(SysCtlClockGet(), 6000000u);
    }
}

// The identities have version 0, or version 1 with class 0, and the words have bit 31 set. The
// call must return after the single identity read, leaving RCC and RCC2 untouched; 0x8000FFFF
// shows that DID0 bit 31 does not lift the refusal.
TEST_F(ClockSet, OverrideRefusedOnSandstormWithoutAnyClockAccess)
{
    for (uint32_t did0 : {0x00000000u, 0x00010000u, 0x0FFFFFFFu, 0x10000000u, 0x1F00FFFFu, 0x8000FFFFu}) {
        for (uint32_t word : {0x80000000u, 0x87803AC0u, 0x80000038u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << std::hex << "DID0 0x" << did0 << ", word 0x" << word);
            start(did0, 0x078E3AD1, 0x07802810);
            SysCtlClockSet(word);
            EXPECT_TRUE(accesses({R(DID0, did0)}));
        }
    }
}

// The two runs differ in the source step: with word bit 31 set RCC2 is written before RCC,
// otherwise after it. The closing writes go to RCC first in both. Both oscillators already run in
// 0x078E3AC0, so no enable step appears before the write of SYSCTL_MISC.
TEST_F(ClockSet, SourceStepWritesRCC2FirstUnderTheOverride)
{
    struct Case
    {
        uint32_t did0, word;
        std::vector<Access> steps;
    };
    const Case cases[] = {
        {FURY, 0x87803AC0,
         {R(DID0, FURY), R(RCC, 0x078E3AC0), R(RCC2, 0x07802810),
          W(RCC, 0x078E3AC0), W(RCC2, 0x07802810),
          W(MISC, 0x40), W(RCC2, 0x87802800), W(RCC, 0x078E3AC0), Delay(16),
          W(RCC, 0x078E3AC0), W(RCC2, 0x87802800), Delay(16)}},
        {SANDSTORM, MAIN_WORD,
         {R(DID0, SANDSTORM), R(RCC, 0x078E3AC0), R(RCC2, 0x07802810),
          W(RCC, 0x078E3AC0), W(RCC2, 0x07802810),
          W(MISC, 0x40), W(RCC, 0x078E3AC0), W(RCC2, 0x07802800), Delay(16),
          W(RCC, 0x078E3AC0), W(RCC2, 0x07802800), Delay(16)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
        start(c.did0, 0x078E3AC0, 0x07802810);
        SysCtlClockSet(c.word);
        EXPECT_TRUE(accesses(c.steps));
    }
}

// Word for the PLL: 16 MHz crystal, PLL on, divider 4.
constexpr uint32_t PLL_WORD = 0x01C00540;

// Expected log of a PLL start, with the given SYSCTL_RIS reads between the first delay and the
// closing writes. Bypass (0x800) is still set in both registers during those reads, 0x078E0D40 and
// 0x07800800, and is cleared by the last two writes, after the wait has ended.
std::vector<Access> PllRun(const std::vector<uint32_t> &ris)
{
    std::vector<Access> steps{
        R(DID0, FURY), R(RCC, 0x078E3AC0), R(RCC2, 0x07802800),
        W(RCC, 0x078E3AC0), W(RCC2, 0x07802800),
        W(MISC, 0x40), W(RCC, 0x078E0D40), W(RCC2, 0x07800800), Delay(16),
    };
    for (uint32_t v : ris)
        steps.push_back(R(RIS, v));
    for (const Access &a : {W(RCC, 0x01CE0540), W(RCC2, 0x01800000), Delay(16)})
        steps.push_back(a);
    return steps;
}

TEST_F(ClockSet, PllLockWaitIsBounded)
{
    // 0xFFFFFFBF has every bit set except 0x40, so a wait that looked at another bit would stop
    // too early. The wait makes at most 32768 reads, and a lock seen on the last of them gives the
    // same log as a timeout apart from the value read.
    std::vector<uint32_t> lastChance(32767, 0xFFFFFFBF);   // misses, then the lock at read 32768
    lastChance.push_back(0x40);
    struct Case
    {
        const char *what;
        std::vector<uint32_t> script;   // what SYSCTL_RIS reads, the last repeating
        std::vector<uint32_t> reads;
    };
    const Case cases[] = {
        {"already locked", {0x40}, {0x40}},
        {"locked with other bits", {0xFFFFFFFF}, {0xFFFFFFFF}},
        {"locks at the third read", {0, 0xFFFFFFBF, 0x40}, {0, 0xFFFFFFBF, 0x40}},
        {"locks at the last allowed read", lastChance, lastChance},
        {"never locks", {0xFFFFFFBF}, std::vector<uint32_t>(32768, 0xFFFFFFBF)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(FURY, 0x078E3AC0, 0x07802800);
        bus.sequence(RIS, c.script);
        SysCtlClockSet(PLL_WORD);
        EXPECT_EQ(bus.count(Access::Read, RIS), c.reads.size());
        EXPECT_TRUE(accesses(PllRun(c.reads)));
    }
}

TEST_F(ClockSet, PllRateIsReportedAfterTheLock)
{
    start(FURY, 0x078E3AC0, 0x07802800);
    bus.set(RIS, 0x40);
    bus.set(PLLCFG, 0x0641);   // F 50, R 1: 16 MHz * 50 / 4
    // The PLL gives 200 MHz and the word's divider field holds 3, which divides by 4, so 50 MHz is
    // reported.
    SysCtlClockSet(PLL_WORD);
    EXPECT_EQ(SysCtlClockGet(), 50000000u);
}

// A delay is a loop count, so its length depends on the clock running at the time of the call. The
// 30 kHz and 32768 Hz sources get 4096 loops and the faster ones 524288. The source comes from
// RCC2 when its bit 31 is set and from RCC otherwise, not from the new word.
TEST_F(ClockSet, OscillatorSettleDelayFollowsTheSourceInUse)
{
    struct Case
    {
        const char *what;
        uint32_t rcc, rcc2, word;
        std::vector<Access> step;
    };
    const Case cases[] = {
        {"internal oscillator", 0x078E3AD1, 0x07802810, MAIN_WORD, {W(RCC, 0x078E3AD0), Delay(524288)}},
        {"main oscillator, internal one off", 0x078E3AC2, 0x07802810, MAIN_WORD,
         {W(RCC, 0x078E3AC0), Delay(524288)}},
        {"30 kHz", 0x078E3AF1, 0x07802810, MAIN_WORD, {W(RCC, 0x078E3AF0), Delay(4096)}},
        {"override, 32768 Hz", 0x078E3AD1, 0x80002870, MAIN_WORD, {W(RCC, 0x078E3AD0), Delay(4096)}},
        {"override, 30 kHz", 0x078E3AD1, 0x80002830, MAIN_WORD, {W(RCC, 0x078E3AD0), Delay(4096)}},
        {"override, 4194304 Hz", 0x078E3AD1, 0x80002860, MAIN_WORD, {W(RCC, 0x078E3AD0), Delay(524288)}},
        {"override, main: RCC's 30 kHz ignored", 0x078E3AF1, 0x80002800, MAIN_WORD,
         {W(RCC, 0x078E3AF0), Delay(524288)}},
        {"no override: RCC2's 32768 Hz ignored", 0x078E3AD1, 0x00002870, MAIN_WORD,
         {W(RCC, 0x078E3AD0), Delay(524288)}},
        // Only the oscillators that the word starts are touched here.
        {"both off, word starts the internal one", 0x078E3AD3, 0x07802810, 0x07803AC1,
         {W(RCC, 0x078E3AD1), Delay(524288)}},
        {"main off, word starts it and stops the internal one", 0x078E3AD1, 0x07802810, 0x07803AC2,
         {W(RCC, 0x078E3AD0), Delay(524288)}},
        {"both running", 0x078E3AD0, 0x07802810, MAIN_WORD, {}},
        {"both off and staying off", 0x078E3AD3, 0x07802810, 0x07803AC3, {}},
        {"main off and staying off", 0x078E3AD1, 0x07802810, 0x07803AC1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(FURY, c.rcc, c.rcc2);
        SysCtlClockSet(c.word);
        EXPECT_TRUE(SameAccesses(c.step, oscillatorStep()));
        size_t delays = 0;
        for (const Access &a : bus.log())
            delays += a.kind == Access::Event;
        // A step is either empty or a write with its delay, so size / 2 is 0 or 1 and the total is
        // 2 or 3 events.
        EXPECT_EQ(delays, c.step.size() / 2 + 2) << "the two switch delays of 16 as well";
    }
}

TEST_F(ClockSet, SourceReachesBothRegisters)
{
    struct Case
    {
        uint32_t bits;            // word bits 5:3
        uint32_t rccSource, rcc2Source;
    };
    // Word bits 5:4 go to the same bits of both registers, while bit 3 moves to bit 6 of RCC2
    // alone: 0x28 gives 0x20 in RCC and 0x60 in RCC2.
    for (const Case &c : {Case{0x00, 0x00, 0x00}, Case{0x10, 0x10, 0x10}, Case{0x20, 0x20, 0x20},
                          Case{0x30, 0x30, 0x30}, Case{0x28, 0x20, 0x60}, Case{0x38, 0x30, 0x70},
                          Case{0x08, 0x00, 0x40}, Case{0x18, 0x10, 0x50}}) {
        // Starting from both an empty and a full source field shows that the old value is replaced
        // and not merged with the new one.
        for (uint32_t rcc2 : {0x00000000u, 0x00000070u}) {
            SCOPED_TRACE(testing::Message() << std::hex << "word bits 0x" << c.bits << ", RCC2 0x" << rcc2);
            start(FURY, 0x00000030, rcc2);
            SysCtlClockSet(0x80000800 | c.bits);
            EXPECT_EQ(bus.peek(RCC) & 0x30, c.rccSource);
            EXPECT_EQ(bus.peek(RCC2) & 0x70, c.rcc2Source);
        }
    }
}

TEST_F(ClockSet, SevenBitDividerOption)
{
    struct Case
    {
        uint32_t word, rcc2;
        uint32_t rcc, rcc2After;   // the final writes
    };
    for (const Case &c : {
             // Option set: RCC's divider use forced on, word bit 22 into RCC2 bit 22.
             Case{0xC0000800, 0x00400800, 0x00400800, 0xC0000800},
             Case{0xC0400800, 0x00000800, 0x00400800, 0xC0400800},
             // Option clear: RCC2 bit 30 cleared, its bit 22 kept as read.
             Case{0x80000800, 0x40400800, 0x00000800, 0x80400800},
             Case{0x80400800, 0x00000800, 0x00400800, 0x80000800},
             Case{0x9F800800, 0x00000800, 0x07800800, 0x9F800800},   // six bits to RCC2, four to RCC
         }) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word << ", RCC2 0x" << c.rcc2);
        start(FURY, 0x00000800, c.rcc2);
        SysCtlClockSet(c.word);
        const std::vector<Access> &log = bus.log();
        // Must stop the test on a short log, because end() - 3 below would otherwise point before
        // its beginning.
        ASSERT_GE(log.size(), 3u);
        std::vector<Access> last(log.end() - 3, log.end());
        EXPECT_TRUE(SameAccesses({W(RCC, c.rcc), W(RCC2, c.rcc2After), Delay(16)}, last)) << "the final writes";
    }
}

// Starting from ones shows which bits the call clears and which it preserves: RCC2 bit 29, for
// instance, survives to the closing 0x207FD78F. Word 0 leaves bypass clear, so the lock wait runs.
TEST_F(ClockSet, AllOnesRegistersWordZero)
{
    start(FURY, 0xFFFFFFFF, 0xFFFFFFFF);
    bus.sequence(RIS, {0, 0, 0x40});
    SysCtlClockSet(0);
    EXPECT_TRUE(accesses(AllOnesWordZeroSteps()));
}

// The reverse case shows which word bits get through. Bits 1:0, which stop the oscillators, appear
// in the closing 0x07C03FF3 but not in the earlier 0x00003FF0, so nothing is stopped before the
// source has moved. The word has bypass set, so SYSCTL_RIS is not read.
TEST_F(ClockSet, AllOnesWordZeroRegisters)
{
    start(FURY, 0, 0);
    SysCtlClockSet(0xFFFFFFFF);
    EXPECT_TRUE(accesses({
        R(DID0, FURY), R(RCC, 0), R(RCC2, 0),
        W(RCC, 0x00000800), W(RCC2, 0x00000800),
        W(MISC, 0x40), W(RCC2, 0x80002870), W(RCC, 0x00003FF0), Delay(16),
        W(RCC, 0x07C03FF3), W(RCC2, 0xDFC02870), Delay(16),
    }));
}

TEST_F(ClockSet, IgnoredWordBitsChangeNothing)
{
    constexpr uint32_t IGNORED = 0x203FC004;   // bits 2, 14 to 21 and 29
    for (uint32_t word : {MAIN_WORD, PLL_WORD, 0x80000038u, 0xC2400540u, 0u, ~IGNORED}) {
        for (uint32_t start_rcc : {0x078E3AD1u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word << ", RCC 0x" << start_rcc);
            start(FURY, start_rcc, 0x07802810);
            // The lock bit is ready at once, so words that use the PLL finish their wait on the
            // first read.
            bus.set(RIS, 0x40);
            bus.clearLog();
            SysCtlClockSet(word);
            // A copy is needed, since the second run clears and refills the bus log.
            std::vector<Access> plain = bus.log();

            start(FURY, start_rcc, 0x07802810);
            bus.set(RIS, 0x40);
            bus.clearLog();
            SysCtlClockSet(word | IGNORED);
            EXPECT_TRUE(SameAccesses(plain, bus.log()));
        }
    }
}

// The clock tests depend on this: the call returns at once, even for 0xFFFFFFFF, and leaves its
// count in the log.
TEST(SysCtlDelayOnTheHost, RecordsTheCountWithoutSpinning)
{
    hostbus::Bus bus;
    for (uint32_t n : {1u, 16u, 4096u, 0u, 0xFFFFFFFFu})
        SysCtlDelay(n);
    EXPECT_TRUE(SameAccesses({Delay(1), Delay(16), Delay(4096), Delay(0), Delay(0xFFFFFFFF)}, bus.log()));
}

} // namespace
