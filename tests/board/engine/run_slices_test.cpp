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

} // namespace
} // namespace enginetest
