// Time as the engine keeps it: short sequences whose cost follows from the
// cycle table's entries, under both timings. The expected counts are
// computed here from the named entries, so a change to the table moves
// both sides.
#include <gtest/gtest.h>

#include "cycles.h"
#include "machine.h"

using namespace enginetest;

namespace {

constexpr uint16_t kBxLr = 0x4770, kBkpt = 0xBE00, kNop = 0xBF00;

struct Timed
{
    Timing timing;
    const CycleTable &t;
};
const Timed kTimings[] = {{Timing::Cycles, kCortexM3Cycles}, {Timing::Instructions, kOneCyclePerInstruction}};

// Runs the code at kCode to its BKPT (which costs nothing: it stops the
// run before it completes) and gives the cycles it took.
Cycle cyclesOf(Machine &m, std::vector<uint16_t> code)
{
    code.push_back(kBkpt);
    m.code(kCode, code);
    Cycle start = m.engine->now();
    EXPECT_EQ(m.run(), Stop::Breakpoint);
    return m.engine->now() - start;
}

} // namespace

TEST(EngineCycles, LoopOfTakenBranches)
{
    for (const Timed &tm : kTimings) {
        Machine m(tm.timing);
        // movs r0, #10; 1: subs r0, #1; bne 1b
        Cycle c = cyclesOf(m, {0x200A, 0x3801, 0xD1FD});
        const CycleTable &t = tm.t;
        EXPECT_EQ(c, t.alu + 10u * t.alu + 9u * (t.branch + t.refill) + t.branch);
        EXPECT_EQ(m.engine->instructions(), 21u);
    }
}

TEST(EngineCycles, LoadAndStoreMultiple)
{
    for (const Timed &tm : kTimings) {
        const CycleTable &t = tm.t;
        Machine m(tm.timing);
        m.set(0, 0x20000100);
        EXPECT_EQ(cyclesOf(m, {0xE890, 0x01FE}), multipleCycles(t, 8)) << "LDM of 8 registers";
        EXPECT_EQ(multipleCycles(t, 8), tm.timing == Timing::Cycles ? 9u : 1u);

        Machine p(tm.timing);
        p.set(int(Reg::SP), 0x20000100);
        p.word(0x20000104, (kCode + 4) | 1);  // pop {r0, pc} returns to the BKPT
        EXPECT_EQ(cyclesOf(p, {0xBD01, kNop}), multipleCycles(t, 2) + t.refill) << "POP with PC";
    }
}

TEST(EngineCycles, SingleInstructions)
{
    struct Row
    {
        const char *what;
        std::vector<uint16_t> code;
        unsigned (*expected)(const CycleTable &);
    } rows[] = {
        {"LDR", {0x6808}, [](const CycleTable &t) -> unsigned { return t.load; }},
        {"STR", {0x6008}, [](const CycleTable &t) -> unsigned { return t.store; }},
        {"MULS", {0x4348}, [](const CycleTable &t) -> unsigned { return t.mul; }},
        {"MLA", {0xFB01, 0x3002}, [](const CycleTable &t) -> unsigned { return t.mla; }},
        {"UMULL", {0xFBA2, 0x0103}, [](const CycleTable &t) -> unsigned { return t.longMul; }},
        {"CMP; IT NE; MOVNE skipped", {0x4280, 0xBF18, 0x2101},
         [](const CycleTable &t) -> unsigned { return t.alu + t.system + t.conditionFailed; }},
        {"BNE not taken after CMP", {0x4280, 0xD100},
         [](const CycleTable &t) -> unsigned { return t.alu + t.branch; }},
    };
    for (const Timed &tm : kTimings)
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            Machine m(tm.timing);
            m.set(1, 0x20000100);
            EXPECT_EQ(cyclesOf(m, row.code), row.expected(tm.t));
        }
}

TEST(EngineCycles, DivideFinishesEarlyByTheOperands)
{
    struct Row
    {
        uint32_t n, m;
    } rows[] = {{100, 0}, {3, 7}, {7, 7}, {0xFFFFFFFF, 1}, {0x10000, 0x100}, {1000000, 3}};
    for (const Timed &tm : kTimings)
        for (const Row &row : rows) {
            SCOPED_TRACE(row.n);
            Machine m(tm.timing);
            m.set(1, row.n);
            m.set(2, row.m);
            Cycle c = cyclesOf(m, {0xFBB1, 0xF0F2});  // udiv r0, r1, r2
            EXPECT_EQ(c, divideCycles(tm.t, row.n, row.m));
            EXPECT_GE(c, tm.t.divMin);
            EXPECT_LE(c, tm.t.divMax);
        }
    EXPECT_EQ(divideCycles(kCortexM3Cycles, 0xFFFFFFFF, 1), kCortexM3Cycles.divMax);
    EXPECT_EQ(divideCycles(kCortexM3Cycles, 3, 7), kCortexM3Cycles.divMin);
}

TEST(EngineCycles, InterruptEntryAndReturn)
{
    for (const Timed &tm : kTimings) {
        const CycleTable &t = tm.t;
        Machine m(tm.timing);
        m.code(m.handler(16), {kBxLr});
        m.set(int(Reg::SP), 0x20001000);
        m.port.pending[16] = true;
        // nop: the interrupt is taken before it, then returns to it.
        Cycle c = cyclesOf(m, {kNop});
        EXPECT_EQ(c, t.exceptionEntry + t.branch + t.exceptionReturn + t.system);
    }
}

TEST(EngineCycles, TailChaining)
{
    for (const Timed &tm : kTimings) {
        const CycleTable &t = tm.t;
        Machine m(tm.timing);
        m.code(m.handler(16), {kBxLr});
        m.code(m.handler(17), {kBxLr});
        m.set(int(Reg::SP), 0x20001000);
        m.port.priority[17] = 0x20;
        m.port.pending[16] = m.port.pending[17] = true;
        Cycle c = cyclesOf(m, {kNop});
        EXPECT_EQ(c, t.exceptionEntry + t.branch + t.tailChain + t.branch + t.exceptionReturn + t.system);
        EXPECT_EQ(m.port.entered, (std::vector<int>{16, 17}));
    }
}

TEST(EngineCycles, BusSeesTheCycleOfTheAccessingInstruction)
{
    Machine m;
    const CycleTable &t = kCortexM3Cycles;
    // nop; ldr r0, [r1]; ldr r0, [r1]
    m.set(1, 0x40004000);
    cyclesOf(m, {kNop, 0x6808, 0x6808});
    ASSERT_EQ(m.bus.log.size(), 2u);
    EXPECT_EQ(m.bus.log[0].cycle, Cycle(t.system));
    EXPECT_EQ(m.bus.log[0].pc, kCode + 2);
    EXPECT_EQ(m.bus.log[1].cycle, Cycle(t.system + t.load));
    EXPECT_EQ(m.bus.log[1].pc, kCode + 4);
}

TEST(EngineCycles, RunStopsAtTheLimitAndSkipAddsTime)
{
    Machine m;
    // 1: b 1b
    m.code(kCode, {0xE7FE});
    const CycleTable &t = kCortexM3Cycles;
    Cycle per = t.branch + t.refill;
    EXPECT_EQ(m.engine->run(10 * per), Stop::Limit);
    EXPECT_EQ(m.engine->now(), 10 * per);
    EXPECT_EQ(m.engine->instructions(), 10u);
    m.engine->skip(1000, 7);
    EXPECT_EQ(m.engine->now(), 10 * per + 1000);
    EXPECT_EQ(m.engine->instructions(), 17u);
    // A limit inside an instruction: the instruction completes past it.
    EXPECT_EQ(m.engine->run(m.engine->now() + 1), Stop::Limit);
    EXPECT_EQ(m.engine->now(), 11 * per + 1000);
}
