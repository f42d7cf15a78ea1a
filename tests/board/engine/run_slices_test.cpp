// The native engine's run loop, which takes shortcuts (runs of plain
// instructions back to back, IT blocks in place, conditions by table),
// against its own single step: seeded random code from the encoding table
// with IT blocks, loads and stores into RAM and onto the bus, and branches,
// run in random slices by run() and instruction by instruction by step().
// An interrupt pended between two runs must be taken where stepping takes
// it. Registers, time, counts, RAM, the exceptions entered and every bus
// access with its PC and cycle must come out the same. A difference names
// the seed, the case and the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "encodings.h"
#include "cycles.h"
#include "machine.h"

namespace enginetest {
namespace {

constexpr uint32_t kSeed = 20261222u;
constexpr int kCases = 4000;

class Code
{
public:
    explicit Code(uint32_t seed) : gen_(seed) {}
    uint32_t any() { return gen_(); }
    uint32_t below(uint32_t n) { return gen_() % n; }

    // A decodable instance of a random row: no exceptions, coprocessors,
    // sleeps or writes to the special registers, which the slices would
    // only make wait.
    uint32_t instruction(unsigned &width, bool branches)
    {
        auto rows = encodings();
        for (;;) {
            const EncodingInfo &e = rows[below(uint32_t(rows.size()))];
            std::string name = e.name;
            if (e.flags & (kEncException | kEncCoprocessor | kEncUnprivileged))
                continue;
            if (((e.flags & kEncSystem) && below(4)) || ((e.flags & kEncBranch) && !branches))
                continue;
            if (name.rfind("WF", 0) == 0 || name.rfind("MSR", 0) == 0 || name.rfind("CPS", 0) == 0)
                continue;
            uint32_t v = any();
            if (e.width == 16)
                v &= 0xFFFF;
            uint32_t insn = (v & ~e.mask) | e.value;
            if (!decodable(insn, e.width))
                continue;
            width = e.width;
            return insn;
        }
    }

    // 20 to 80 instructions, IT blocks more often than the table has them,
    // ending in BKPT.
    std::vector<uint16_t> block()
    {
        std::vector<uint16_t> code;
        int n = 20 + int(below(60));
        bool branches = below(2);
        for (int k = 0; k < n; ++k) {
            unsigned w = 16;
            uint32_t insn;
            if (below(6) == 0) {
                do
                    insn = 0xBF00 | (any() & 0xFF);
                while (!decodable(insn, 16));
            } else {
                insn = instruction(w, branches && below(3) == 0);
            }
            if (w == 32)
                code.push_back(uint16_t(insn >> 16));
            code.push_back(uint16_t(insn));
        }
        code.push_back(0xBE01);
        return code;
    }

private:
    std::mt19937 gen_;
};

struct Case
{
    std::vector<uint16_t> code;
    uint32_t regs[15];
    uint32_t xpsr, ccr;
    std::vector<uint8_t> ram;
    Timing timing;
};

Case makeCase(Code &g)
{
    Case c;
    c.code = g.block();
    // Half the registers point into RAM, so that loads and stores land there.
    for (uint32_t &r : c.regs)
        r = g.below(2) ? kRamBase + (g.any() & 0x7FC) : (g.below(3) ? g.any() & 0xFF : g.any());
    c.regs[13] = kRamBase + 0x1000;
    c.xpsr = (g.any() & 0xF8000000u) | 0x01000000u;
    c.ccr = g.below(2) ? 0x200 : 0x218;  // with the unaligned and divide-by-zero traps, or without
    c.ram.resize(kRamSize);
    for (uint8_t &b : c.ram)
        b = uint8_t(g.any());
    c.timing = g.below(4) ? Timing::Cycles : Timing::Instructions;
    return c;
}

// The case's RAM, registers and a fresh NVIC, the code as it is.
void restart(Machine &m, const Case &c)
{
    m.engine->reset();
    m.port = FakePort{};
    m.port.ccr_ = c.ccr;
    m.bus.words.clear();
    m.bus.log.clear();
    std::copy(c.ram.begin(), c.ram.end(), m.ram.begin());
    for (int r = 0; r < 15; ++r)
        m.set(r, c.regs[r]);
    m.engine->setReg(Reg::XPSR, c.xpsr);
    m.engine->setReg(Reg::PC, kCode);
}

// An instruction's slot is decoded the first time it runs, and only a
// decoded one takes the loop's shortcuts: the case runs once by steps,
// then from the start again for the comparison (a reset keeps the slots).
void load(Machine &m, const Case &c, Cycle budget)
{
    m.code(kCode, c.code);
    restart(m, c);
    for (Stop s = Stop::Limit; s == Stop::Limit && m.engine->now() < budget;)
        s = m.engine->step();
    restart(m, c);
}

std::string state(Machine &m)
{
    std::string s;
    char b[48];
    for (int r = 0; r < int(Reg::Count); ++r) {
        std::snprintf(b, sizeof b, "r%d=%08x ", r, m.engine->reg(Reg(r)));
        s += b;
    }
    std::snprintf(b, sizeof b, "t=%llu n=%llu", (unsigned long long)m.engine->now(),
                  (unsigned long long)m.engine->instructions());
    return s + b;
}

std::string busLog(const Machine &m)
{
    std::string s;
    char b[80];
    for (const BusAccess &a : m.bus.log) {
        std::snprintf(b, sizeof b, "%c%u@%08x=%08x pc %08x cycle %llu; ", a.write ? 'W' : 'R', a.size, a.addr,
                      a.value, a.pc, (unsigned long long)a.cycle);
        s += b;
    }
    return s;
}

// Runs the engine to `until` (or to a stop): in slices by run(), or by
// step() while the time is short of it, as run() promises to stop.
Stop advance(Machine &m, Code &g, int kind, Cycle until)
{
    Stop s = Stop::Limit;
    while (s == Stop::Limit && m.engine->now() < until) {
        if (kind < 0) {
            s = m.engine->step();
            continue;
        }
        // Slices of 1 to 3 cycles, of up to 40, or one run for everything.
        Cycle slice = kind == 0 ? 1 + g.below(3) : kind == 1 ? 1 + g.below(40) : until;
        s = m.engine->run(std::min(m.engine->now() + slice, until));
    }
    return s;
}

TEST(RunSlices, RunInAnySlicesIsStepByStep)
{
    Code g(kSeed);
    constexpr Cycle kBudget = 20000;
    int compared = 0, interrupted = 0, mismatches = 0;
    for (int k = 0; k < kCases && mismatches < 3; ++k) {
        Case c = makeCase(g);
        Machine a(c.timing), b(c.timing);
        load(a, c, kBudget);
        load(b, c, kBudget);
        const Cycle start = a.engine->now();
        // An interrupt pended from outside at a run's end: it is taken at
        // the same instruction boundary however the time before was sliced.
        Cycle pend = g.below(100);
        int kind = int(g.below(3));
        Stop sa = advance(a, g, kind, start + pend), sb = advance(b, g, -1, start + pend);
        if (sa == Stop::Limit && sb == Stop::Limit) {
            for (Machine *m : {&a, &b}) {
                m->port.pending[16] = true;
                m->engine->interruptsChanged();
            }
            sa = advance(a, g, kind, start + kBudget);
            sb = advance(b, g, -1, start + kBudget);
        }
        // A case still running at the budget may have stopped either side
        // of an exception entry; only cases that ended by themselves count.
        if (sa == Stop::Limit || sb == Stop::Limit)
            continue;
        ++compared;
        interrupted += std::count(b.port.entered.begin(), b.port.entered.end(), 16) > 0;
        std::string sta = state(a), stb = state(b), la = busLog(a), lb = busLog(b);
        bool same = sa == sb && sta == stb && a.ram == b.ram && la == lb && a.port.entered == b.port.entered;
        if (!same) {
            ++mismatches;
            std::string code;
            for (uint16_t h : c.code) {
                char w[8];
                std::snprintf(w, sizeof w, " %04x", h);
                code += w;
            }
            ADD_FAILURE() << "seed " << kSeed << ", case " << k << ", slices of kind " << kind
                          << ", interrupt pended at cycle " << pend << "\n stop " << int(sa) << " (run) vs "
                          << int(sb) << " (step)\n run:  " << sta << "\n step: " << stb << "\n RAM "
                          << (a.ram == b.ram ? "same" : "differs") << "\n bus (run):  " << la
                          << "\n bus (step): " << lb << "\n code:" << code;
        }
    }
    // Most cases end at a BKPT (their own, a fault's or the interrupt's);
    // too few, or too few interrupted, would prove nothing.
    EXPECT_GT(compared, kCases * 3 / 4);
    EXPECT_GT(interrupted, compared / 5);
    RecordProperty("compared", compared);
    RecordProperty("interrupted", interrupted);
}

// The run loop's own shortcut for IT blocks: an instruction whose condition
// fails leaves every register it could write, the flags and Q as they were;
// one that passes writes them. Each case once with EQ failing, once passing.
TEST(RunSlices, ConditionalInstructionsInItBlocksAsStepped)
{
    struct ItCase
    {
        const char *name;
        std::vector<uint16_t> code;
    };
    const ItCase cases[] = {
        {"ITT EQ; ands.w r0, r1, r2; adds.w r3, r3, #1", {0xBF04, 0xEA11, 0x0002, 0xF113, 0x0301}},
        {"IT EQ; umull r0, r1, r2, r3", {0xBF08, 0xFBA2, 0x0103}},
        {"IT EQ; smull r0, r1, r2, r3", {0xBF08, 0xFB82, 0x0103}},
        {"IT EQ; umlal r4, r5, r6, r7", {0xBF08, 0xFBE6, 0x4507}},
        {"IT EQ; mla r0, r1, r2, r3", {0xBF08, 0xFB01, 0x3002}},
        {"IT EQ; usat r0, #4, r1", {0xBF08, 0xF381, 0x0004}},
        {"IT EQ; add r0, r1", {0xBF08, 0x4408}},
    };
    for (const ItCase &ic : cases)
        for (bool z : {false, true}) {
            SCOPED_TRACE(std::string(ic.name) + (z ? ", Z set" : ", Z clear"));
            std::vector<uint16_t> code = ic.code;
            code.push_back(0xBE01);
            Case k{};
            k.code = code;
            for (int r = 0; r < 8; ++r)
                k.regs[r] = 0x9E3779B9u * uint32_t(r + 1);
            k.regs[13] = kRamBase + 0x1000;
            k.xpsr = 0x91000000u | (z ? 0x40000000u : 0);  // N and V set, C and Q clear, Z as the case says
            k.ccr = 0x200;
            k.ram.assign(kRamSize, 0);
            Machine a, b, c;
            for (Machine *m : {&a, &b, &c})
                load(*m, k, 1000);
            Stop sa = Stop::Limit, sb = Stop::Limit;
            while (sa == Stop::Limit)
                sa = a.engine->run(a.engine->now() + 1);
            while (sb == Stop::Limit)
                sb = b.engine->step();
            Stop sc = c.run();
            EXPECT_EQ(sa, Stop::Breakpoint);
            EXPECT_EQ(sb, Stop::Breakpoint);
            EXPECT_EQ(sc, Stop::Breakpoint);
            EXPECT_EQ(state(a), state(b)) << "run in 1-cycle slices vs step";
            EXPECT_EQ(state(c), state(b)) << "one run vs step";
        }
}

// What the engine reports of accesses inside the range of watchAccesses().
struct AccessRecorder : Observer
{
    std::string log;
    void exceptionEntered(int, uint32_t, Cycle) override {}
    void exceptionReturned(int, Cycle) override {}
    void ramAccess(uint32_t addr, unsigned size, bool write, uint32_t value, const AccessContext &at) override
    {
        char b[80];
        std::snprintf(b, sizeof b, "%c%u@%08x=%08x pc %08x cycle %llu; ", write ? 'W' : 'R', size, addr, value, at.pc,
                      (unsigned long long)at.cycle);
        log += b;
    }
};

// Registers: r0-r7 from one of two sets (edges of carry, overflow and
// sign; spread bits), then the case's own.
using Regs = std::vector<std::pair<int, uint32_t>>;

Case baseCase(const std::vector<uint16_t> &code, const Regs &regs, int set, bool flagsSet, uint32_t ccr, Timing timing)
{
    static constexpr uint32_t kEdges[8] = {0, 0xFFFFFFFE, 0x80000001, 0x7FFFFF40, 1, 0, 0x80000000, 0xFFFFFFFF};
    Case k{};
    k.code = code;
    k.code.push_back(0xBE01);
    for (int r = 0; r < 15; ++r)
        k.regs[r] = set == 0 && r < 8 ? kEdges[r] : 0x9E3779B9u * uint32_t(r + 1);
    k.regs[13] = kRamBase + 0x800;
    for (auto [r, v] : regs)
        k.regs[r] = v;
    k.xpsr = flagsSet ? 0xF9000000u : 0x01000000u;  // N, Z, C, V and Q all set, or all clear
    k.ccr = ccr;
    k.ram.resize(kRamSize);
    for (uint32_t i = 0; i < kRamSize; ++i)
        k.ram[i] = uint8_t(i * 7 + 3);
    k.timing = timing;
    return k;
}

// Runs a case three ways (in 1-cycle slices, in one run, by steps), with
// stores and accesses watched in parts of RAM, and compares all they leave.
void compareWays(const Case &k)
{
    Machine a(k.timing), b(k.timing), c(k.timing);
    AccessRecorder ra, rb, rc;
    Stop stops[3];
    Machine *ms[3] = {&a, &c, &b};
    AccessRecorder *rs[3] = {&ra, &rc, &rb};
    for (int w = 0; w < 3; ++w) {
        Machine &m = *ms[w];
        load(m, k, 1000);
        m.engine->setObserver(rs[w], false);
        m.engine->watchStores(kRamBase + 0x100, kRamBase + 0x200);
        m.engine->watchAccesses(kRamBase + 0x180, kRamBase + 0x1A0);
        Stop s = Stop::Limit;
        for (int n = 0; s == Stop::Limit && n < 1000; ++n)
            s = w == 0 ? m.engine->run(m.engine->now() + 1) : w == 1 ? m.run(1000) : m.engine->step();
        stops[w] = s;
    }
    EXPECT_EQ(stops[2], Stop::Breakpoint);
    for (int w = 0; w < 2; ++w) {
        const char *way = w == 0 ? "run in 1-cycle slices vs step" : "one run vs step";
        Machine &m = *ms[w];
        EXPECT_EQ(stops[w], stops[2]) << way;
        EXPECT_EQ(state(m), state(b)) << way;
        EXPECT_TRUE(m.ram == b.ram) << way;
        EXPECT_EQ(busLog(m), busLog(b)) << way;
        EXPECT_EQ(rs[w]->log, rb.log) << way;
        EXPECT_EQ(m.engine->lowestStore(), b.engine->lowestStore()) << way;
        EXPECT_EQ(m.engine->ramWrites(), b.engine->ramWrites()) << way;
        EXPECT_EQ(m.port.entered, b.port.entered) << way;
        EXPECT_EQ(m.port.cfsr, b.port.cfsr) << way;
    }
}

// The loop carries the commonest data-processing instructions out in place
// rather than through their executors: each on its own, so that its result
// and flags are what is compared, with the flags clear and set before.
TEST(RunSlices, InPlaceDataProcessingAsStepped)
{
    struct AluCase
    {
        const char *name;
        std::vector<uint16_t> code;
    };
    const AluCase cases[] = {
        {"adds r0, r1, #3", {0x1CC8}},          {"subs r2, #1", {0x3A01}},
        {"adds r3, #200", {0x33C8}},            {"subs r4, #1", {0x3C01}},
        {"cmp r3, #9", {0x2B09}},               {"cmp.w r3, #0x100", {0xF5B3, 0x7F80}},
        {"tst.w r4, #1", {0xF014, 0x0F01}},     {"movs r5, #0", {0x2500}},
        {"add.w r6, r6, #48", {0xF106, 0x0630}}, {"sub.w r7, r7, #1", {0xF1A7, 0x0701}},
        {"add r1, r2", {0x4411}},               {"adds r0, r2, r3", {0x18D0}},
        {"subs r4, r2, r3", {0x1AD4}},          {"cmp r1, r2", {0x4291}},
        {"add.w sp, sp, #6", {0xF10D, 0x0D06}}, {"mov r0, sp; mov sp, r1", {0x4668, 0x468D}},
        {"mov r2, r3", {0x461A}},               {"eor.w r0, r2, r3", {0xEA82, 0x0003}},
        {"eors r1, r2", {0x4051}},              {"ands r4, r2", {0x4014}},
        {"orrs r5, r3", {0x431D}},              {"mov.w r6, r2, lsl #3", {0xEA4F, 0x06C2}},
        {"mov.w r7, r2, lsr #1", {0xEA4F, 0x0752}}, {"lsls r0, r2, #31", {0x07D0}},
        {"lsrs r1, r3, #1", {0x0859}},
        // Plain, through its executor: a multiply, alone and in an IT block.
        {"mul.w r0, r1, r2", {0xFB01, 0xF002}},  {"it ne; mulne.w r0, r1, r2", {0xBF18, 0xFB01, 0xF002}},
    };
    for (const AluCase &ac : cases)
        for (int set : {0, 1})
            for (bool flags : {false, true}) {
                SCOPED_TRACE(std::string(ac.name) + (set ? ", spread registers" : ", edge registers") +
                             (flags ? ", flags set" : ", flags clear"));
                compareWays(baseCase(ac.code, {}, set, flags, 0x200, Timing::Cycles));
            }
}

// Branches to code in the same region are taken in place by the distance
// between slots: B and B.W, B<cond> back round a loop, BL (whose return
// address is compared), CBZ and CBNZ taken and not, BX within the region
// (BX out of Thumb is left to its executor). A skipped "movs rN, #0xEE"
// shows a branch that fell through where it should not.
TEST(RunSlices, InPlaceBranchesAsStepped)
{
    struct BranchCase
    {
        const char *name;
        std::vector<uint16_t> code;
        Regs regs;
    };
    const BranchCase cases[] = {
        {"b, b.w forward", {0xE000, 0x25EE, 0xF000, 0xB801, 0x25EE, 0x2601}, {}},
        {"bl forward, then mov r7, lr", {0xF000, 0xF801, 0x25EE, 0x4677}, {}},
        {"cbz, cbnz on zero", {0xB101, 0x25EE, 0xB901, 0x2601}, {{1, 0}}},
        {"cbz, cbnz on non-zero", {0xB101, 0x2601, 0xB901, 0x25EE}, {{1, 5}}},
        {"bne back round a count-down", {0x2003, 0x3801, 0xD1FD}, {}},
        {"bl inside a loop", {0x2003, 0xF000, 0xF800, 0x3801, 0xD1FB, 0x4677}, {}},
        // bl f; movs r6, #1; b end; f: movs r4, #7; bx lr; end:
        {"bl and bx lr back", {0xF000, 0xF802, 0x2601, 0xE001, 0x2407, 0x4770}, {}},
        // bx r0 to the BKPT after the code, in Thumb and (a fault) out of it
        {"bx to thumb", {0x4700, 0x25EE}, {{0, (kCode + 4) | 1}}},
        {"bx with bit 0 clear", {0x4700, 0x25EE}, {{0, kCode + 4}}},
    };
    for (const BranchCase &bc : cases)
        for (Timing timing : {Timing::Cycles, Timing::Instructions}) {
            SCOPED_TRACE(std::string(bc.name) + (timing == Timing::Cycles ? ", cycles" : ", one per instruction"));
            compareWays(baseCase(bc.code, bc.regs, 1, false, 0x200, timing));
        }
}

// Pushes and pops of RAM are carried out in place, and handed to their
// executors where the stack's watch or an access watch cuts the block, or
// the block leaves RAM; a pop to PC returns in place unless it leaves
// Thumb. The run watches stores in RAM 0x100-0x1FF and accesses in
// 0x180-0x19F.
TEST(RunSlices, InPlacePushAndPopAsStepped)
{
    // push {r4-r7, lr}; movs r4, #9; pop {r4-r7}
    const std::vector<uint16_t> pushPop = {0xB5F0, 0x2409, 0xBCF0};
    // bl f; movs r6, #1; b end; f: push {r4, lr}; movs r4, #7; pop {r4, pc}; end:
    const std::vector<uint16_t> call = {0xF000, 0xF802, 0x2601, 0xE002, 0xB510, 0x2407, 0xBD10};
    // push {r0}; pop {pc}
    const std::vector<uint16_t> popToPc = {0xB401, 0xBD00};
    // pop {r4-r7}
    const std::vector<uint16_t> pop = {0xBCF0};
    constexpr uint32_t kRamEnd = kRamBase + kRamSize;
    struct StackCase
    {
        const char *name;
        const std::vector<uint16_t> &code;
        Regs regs;
    };
    const StackCase cases[] = {
        {"push and pop", pushPop, {{13, kRamBase + 0x800}}},
        {"push and pop inside the stack's watch", pushPop, {{13, kRamBase + 0x170}}},
        {"push across the watch's lower edge", pushPop, {{13, kRamBase + 0x108}}},
        {"push and pop under an access watch", pushPop, {{13, kRamBase + 0x1A8}}},
        {"push below RAM", pushPop, {{13, kRamBase + 8}}},
        {"pop past the end of RAM", pop, {{13, kRamEnd - 8}}},
        {"a call that pushes and pops to PC", call, {{13, kRamBase + 0x800}}},
        // to the BKPT after the code, in Thumb and (a fault) out of it
        {"a pop to PC", popToPc, {{0, (kCode + 4) | 1}, {13, kRamBase + 0x800}}},
        {"a pop to PC with bit 0 clear", popToPc, {{0, kCode + 4}, {13, kRamBase + 0x800}}},
    };
    for (const StackCase &sc : cases)
        for (Timing timing : {Timing::Cycles, Timing::Instructions}) {
            SCOPED_TRACE(std::string(sc.name) + (timing == Timing::Cycles ? ", cycles" : ", one per instruction"));
            compareWays(baseCase(sc.code, sc.regs, 1, false, 0x200, timing));
        }
}

// Loads, stores and divides are carried out in place where they can be, and
// handed to their executors where not: the bus, flash (read-only), an
// unaligned access with the trap off and on, one across the end of RAM,
// accesses and stores under watch, a divisor of 0 with the trap off and on.
TEST(RunSlices, InPlaceMemoryAndDivideAsStepped)
{
    // r0 = [r1, #4]; r3 = [r1, r2]; r4 = h[r1, #2]; r5 = b[r1, #1]; r6 = b[r1, r2]; r7 = [r1, #0x84]; r2 = [sp, #8];
    // r5 = b[r1], #1; r0 = [r1], #4
    const std::vector<uint16_t> loads = {0x6848, 0x588B, 0x884C, 0x784D, 0xF811, 0x6002, 0xF8D1,
                                         0x7084, 0x9A02, 0xF811, 0x5B01, 0xF851, 0x0B04};
    // [r1, #4] = r0; [sp, #-4]! = r0; h[r1, #2] = r3; b[r1, #1] = r4; b[r1], #1 = r5; [r1, r2] = r6; [sp, #8] = r7;
    // b[r1, r2] = r4
    const std::vector<uint16_t> stores = {0x6048, 0xF84D, 0x0D04, 0x804B, 0x704C, 0xF801, 0x5B01, 0x508E, 0x9702, 0x548C};
    // udiv r0, r1, r2; sdiv r3, r4, r5; udiv r6, r4, r2; sdiv r7, r1, r5
    const std::vector<uint16_t> divides = {0xFBB1, 0xF0F2, 0xFB94, 0xF3F5, 0xFBB4, 0xF6F2, 0xFB91, 0xF7F5};
    // ldr r0, [pc, #4]; ldr r1, [pc, #0]; then the words they read
    const std::vector<uint16_t> literals = {0x4801, 0x4900, 0xBE01, 0x0000, 0x1234, 0x5678};
    constexpr uint32_t kNoTrap = 0x200, kUnalignTrap = 0x208, kDivTrap = 0x210;
    constexpr uint32_t kRamEnd = kRamBase + kRamSize;
    struct MemCase
    {
        const char *name;
        const std::vector<uint16_t> &code;
        Regs regs;
        uint32_t ccr;
    };
    const MemCase cases[] = {
        {"loads from RAM", loads, {{1, kRamBase + 0x40}, {2, 8}}, kNoTrap},
        {"loads from flash", loads, {{1, 0x100}, {2, 6}, {13, kRamBase + 0x40}}, kNoTrap},
        {"loads from the bus", loads, {{1, 0x40001000}, {2, 8}, {13, 0x40002000}}, kNoTrap},
        {"loads unaligned", loads, {{1, kRamBase + 0x41}, {2, 3}}, kNoTrap},
        {"loads unaligned, trapped", loads, {{1, kRamBase + 0x41}, {2, 3}}, kUnalignTrap},
        {"loads across the end of RAM", loads, {{1, kRamEnd - 6}, {2, 4}, {13, kRamEnd - 8}}, kNoTrap},
        {"loads watched", loads, {{1, kRamBase + 0x180}, {2, 8}, {13, kRamBase + 0x188}}, kNoTrap},
        {"loads from a literal pool", literals, {}, kNoTrap},
        {"stores to RAM", stores, {{1, kRamBase + 0x40}, {2, 8}}, kNoTrap},
        {"stores where the lowest is kept", stores, {{1, kRamBase + 0x160}, {2, 8}, {13, kRamBase + 0x140}},
         kNoTrap},
        {"stores watched", stores, {{1, kRamBase + 0x184}, {2, 8}, {13, kRamBase + 0x190}}, kNoTrap},
        {"stores to flash", stores, {{1, 0x100}, {2, 8}}, kNoTrap},
        {"stores to the bus", stores, {{1, 0x40001000}, {2, 8}}, kNoTrap},
        {"stores unaligned", stores, {{1, kRamBase + 0x43}, {2, 1}}, kNoTrap},
        {"stores unaligned, trapped", stores, {{1, kRamBase + 0x43}, {2, 1}}, kUnalignTrap},
        {"stores across the end of RAM", stores, {{1, kRamEnd - 6}, {2, 4}, {13, kRamEnd - 4}}, kNoTrap},
        {"divides", divides, {{1, 1000}, {2, 7}, {4, 0xFFFFFF00}, {5, 3}}, kNoTrap},
        {"divides of -2^31 by -1", divides, {{1, 0x80000000}, {2, 1}, {4, 0x80000000}, {5, 0xFFFFFFFF}}, kNoTrap},
        {"divides by 0", divides, {{1, 1000}, {2, 0}, {4, 5}, {5, 0}}, kNoTrap},
        {"divides by 0, trapped", divides, {{1, 1000}, {2, 0}, {4, 5}, {5, 0}}, kDivTrap},
    };
    for (const MemCase &mc : cases)
        for (Timing timing : {Timing::Cycles, Timing::Instructions}) {
            SCOPED_TRACE(std::string(mc.name) + (timing == Timing::Cycles ? ", cycles" : ", one per instruction"));
            compareWays(baseCase(mc.code, mc.regs, 1, false, mc.ccr, timing));
        }
}

// Code in RAM, on its own there. A store in place over an instruction
// already decoded: the slot is decoded again before it runs next ("movs
// r2, #k" runs three times, each pass storing "movs r2, #k+1" over it). A
// B<cond> from RAM to code fetched over the bus, where a B<cond> has no
// slot beside its target: neither is taken by the distance between slots.
TEST(RunSlices, CodeInRamAsStepped)
{
    struct RamCase
    {
        const char *name;
        uint32_t at;
        std::vector<uint16_t> code;
        Regs regs;
        std::vector<std::pair<uint32_t, uint16_t>> busCode;
        uint32_t r2;  // what r2 ends as
    };
    const RamCase cases[] = {
        {"store over decoded code", kRamBase + 0x400,
         // movs r3, #3; movs r2, #0; strh r1, [r0]; adds r1, #1; subs r3, #1; bne the second; bkpt
         {0x2303, 0x2200, 0x8001, 0x3101, 0x3B01, 0xD1FA, 0xBE01},
         {{0, kRamBase + 0x402}, {1, 0x2201}},
         {},
         2},
        {"B<cond> out of RAM and over the bus", kRamBase,
         // subs r1, #1; beq.w 0x1FFFFFF0; b.n back
         {0x3901, 0xF43F, 0xAFF5, 0xE7FB},
         {{1, 3}, {2, 5}},
         // subs r2, #1; bne.n back; bkpt
         {{0x1FFFFFF0, 0x3A01}, {0x1FFFFFF2, 0xD1FD}, {0x1FFFFFF4, 0xBE01}},
         0},
        {"B<cond> over the bus, first after a branch", kRamBase,
         // movs r1, #1; bne.w 0x1FFFFFF0
         {0x2101, 0xF47F, 0xAFF5},
         {},
         // at 0x1FFFFFF0 bne.n 0x1FFFFFE0; there movs r2, #7; bkpt
         {{0x1FFFFFF0, 0xD1F6}, {0x1FFFFFE0, 0x2207}, {0x1FFFFFE2, 0xBE01}},
         7},
    };
    for (const RamCase &rc : cases) {
        SCOPED_TRACE(rc.name);
        std::string states[3];
        for (int w = 0; w < 3; ++w) {
            Machine m;
            m.code(rc.at, rc.code);
            for (auto [r, v] : rc.regs)
                m.set(r, v);
            for (auto [a, h] : rc.busCode)
                m.bus.words[a] = h;
            m.engine->setReg(Reg::PC, rc.at);
            Stop s = Stop::Limit;
            for (int n = 0; s == Stop::Limit && n < 1000; ++n)
                s = w == 0 ? m.engine->run(m.engine->now() + 1) : w == 1 ? m.run(1000) : m.engine->step();
            EXPECT_EQ(s, Stop::Breakpoint) << "way " << w;
            EXPECT_EQ(m.r(2), rc.r2) << "way " << w;
            states[w] = state(m) + " bus " + busLog(m);
        }
        EXPECT_EQ(states[0], states[2]) << "run in 1-cycle slices vs step";
        EXPECT_EQ(states[1], states[2]) << "one run vs step";
    }
}

// One run far longer than any slice: time and count come out as in short
// runs, and as the loop's own count says, even where the instructions run
// outnumber what a run's count may hold (one cycle each, 20 million).
TEST(RunSlices, OneLongRunAsShortOnes)
{
    // movs r0, #0; loop: adds r0, #1; b loop
    const std::initializer_list<uint16_t> loop = {0x2000, 0x3001, 0xE7FD};
    for (Timing timing : {Timing::Cycles, Timing::Instructions}) {
        SCOPED_TRACE(timing == Timing::Cycles ? "cycles" : "one per instruction");
        constexpr Cycle kLong = 20'000'000;
        Machine one(timing), sliced(timing);
        for (Machine *m : {&one, &sliced}) {
            m->code(kCode, loop);
            m->engine->setReg(Reg::PC, kCode);
        }
        const Cycle start = one.engine->now();
        const uint64_t first = one.engine->instructions();
        ASSERT_EQ(one.engine->run(start + kLong), Stop::Limit);
        while (sliced.engine->now() < start + kLong)
            ASSERT_EQ(sliced.engine->run(std::min(sliced.engine->now() + 1000, start + kLong)), Stop::Limit);
        EXPECT_EQ(one.engine->now(), sliced.engine->now());
        EXPECT_EQ(one.engine->instructions(), sliced.engine->instructions());
        EXPECT_EQ(one.engine->reg(Reg::R0), sliced.engine->reg(Reg::R0));
        // The adds run, the branches one fewer or as many, and the MOVS.
        const CycleTable &t = timing == Timing::Cycles ? kCortexM3Cycles : kOneCyclePerInstruction;
        uint64_t adds = one.engine->reg(Reg::R0), n = one.engine->instructions() - first;
        uint64_t branches = n - 1 - adds;
        EXPECT_TRUE(branches == adds || branches + 1 == adds) << n << " instructions, " << adds << " adds";
        EXPECT_EQ(one.engine->now() - start, t.alu * (1 + adds) + (t.branch + t.refill) * branches);
        EXPECT_GE(one.engine->now(), start + kLong);
        EXPECT_LT(one.engine->now(), start + kLong + t.branch + t.refill + t.alu);
    }
}

} // namespace
} // namespace enginetest
