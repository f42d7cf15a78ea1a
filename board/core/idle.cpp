#include "idle.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace board {

using engine::Reg;

void IdleDetector::reset()
{
    armed_ = false;
    round_ = {};
    loops_ = {};
    skipped_ = 0;
    last_ = {};
}

IdleDetector::Regs IdleDetector::snapshot(const engine::Engine &cpu) { return cpu.loopState(); }

void IdleDetector::skip(engine::Engine &cpu, Cycle cycles, uint64_t instructions)
{
    if (!cycles)
        return;
    cpu.skip(cycles, instructions);
    skipped_ += instructions;
}

bool IdleDetector::skipAgain(engine::Engine &cpu, Cycle limit)
{
    // Wherever on the round the core now is, a whole pass brings it back there.
    Cycle now = cpu.now();
    uint64_t k = limit != kNever && limit > now + 1 ? (limit - now - 1) / round_.period.cycles : 0;
    skip(cpu, k * round_.period.cycles, k * round_.period.instructions);
    return k != 0;
}

namespace {

// The 16-bit instructions a poll may test with: each reads and writes low
// registers only, reads no flag, and writes none but the flags.
enum : uint8_t { kN = 8, kZ = 4, kC = 2, kV = 1 };
struct Test
{
    uint8_t reads, writes;  // register masks
    uint8_t flags;          // the flags it sets
};
bool pollTest(uint16_t t, Test &x)
{
    auto r = [](unsigned n) { return uint8_t(1u << (n & 7)); };
    if ((t >> 11) <= 0b00001) {  // LSLS / LSRS rd, rm, #imm (MOVS rd, rm, which keeps C)
        bool movs = (t >> 6) == 0;
        x = {r(t >> 3), r(t), uint8_t(movs ? kN | kZ : kN | kZ | kC)};
    } else if ((t & 0xFF00) == 0xB200) {  // SXTH, SXTB, UXTH, UXTB rd, rm
        x = {r(t >> 3), r(t), 0};
    } else if ((t & 0xFFC0) == 0x4200) {  // TST (register): C as it was
        x = {uint8_t(r(t) | r(t >> 3)), 0, kN | kZ};
    } else if ((t & 0xFFC0) == 0x4280) {  // CMP (register)
        x = {uint8_t(r(t) | r(t >> 3)), 0, kN | kZ | kC | kV};
    } else if ((t >> 11) == 0b00101) {  // CMP rn, #imm
        x = {r(t >> 8), 0, kN | kZ | kC | kV};
    } else {
        return false;
    }
    return true;
}

// The flags a condition reads (EQ/NE, CS/CC, MI/PL, VS/VC, HI/LS, GE/LT, GT/LE).
uint8_t flagsRead(unsigned cond)
{
    static const uint8_t kRead[7] = {kZ, kC, kN, kV, kC | kZ, kN | kV, kN | kZ | kV};
    return kRead[(cond >> 1) % 7];
}

// LDR, LDRB, LDRH (immediate), 16-bit: the loads a poll starts with.
bool pollLoad(uint16_t hw)
{
    unsigned op = hw >> 11;
    return op == 0b01101 || op == 0b01111 || op == 0b10001;
}

} // namespace

unsigned IdleDetector::purePollLength(const uint8_t *flash, uint32_t flashSize, uint32_t pc, bool *valueOnly)
{
    if (valueOnly)
        *valueOnly = false;
    constexpr unsigned kTests = kPollTests;
    if ((pc & 1) || pc >= flashSize)
        return 0;
    uint16_t hw[kTests + 2];
    std::fill(std::begin(hw), std::end(hw), 0xFFFF);  // past the end: neither a test nor a branch
    std::memcpy(hw, flash + pc, std::min<size_t>(sizeof hw, (flashSize - pc) & ~1u));
    // The base is not the destination.
    if (!pollLoad(hw[0]))
        return 0;
    unsigned rt = hw[0] & 7, rn = (hw[0] >> 3) & 7;
    if (rt == rn)
        return 0;
    // The tests, then B<cond> to the load (16-bit: the tests cannot be in an
    // IT block, which would hold the branch too).
    Test tests[kTests];
    unsigned n = 0;
    for (; n < kTests && pollTest(hw[1 + n], tests[n]); ++n) {
    }
    uint16_t b = hw[1 + n];
    unsigned cond = (b >> 8) & 0xF;
    if (n == 0 || (b & 0xF000) != 0xD000 || cond >= 14 || int8_t(b & 0xFF) != -int(n + 3))
        return 0;
    // Each register a test reads was written earlier in the pass (from the
    // value read) or is written nowhere in the loop; the base stays.
    uint8_t written = 0;
    for (unsigned k = 0; k < n; ++k)
        written |= tests[k].writes;
    if (written & (1u << rn))
        return 0;
    uint8_t fresh = uint8_t(1u << rt), flags = 0;
    bool onlyFresh = true;
    for (unsigned k = 0; k < n; ++k) {
        if (tests[k].reads & written & ~fresh)
            return 0;
        onlyFresh = onlyFresh && !(tests[k].reads & ~fresh);
        fresh |= tests[k].writes;
        flags |= tests[k].flags;
    }
    if (valueOnly)
        *valueOnly = onlyFresh && (flagsRead(cond) & ~flags) == 0;
    return n + 2;
}

// Whether a loop at pc is kept: the longest poll fits before the end of flash.
bool IdleDetector::kept(uint32_t flashSize, uint32_t pc) { return pc < flashSize && flashSize - pc >= sizeof KnownLoop::code; }

unsigned IdleDetector::pollLengthAt(const uint8_t *flash, uint32_t flashSize, uint32_t pc)
{
    if (!kept(flashSize, pc))
        return purePollLength(flash, flashSize, pc);
    const KnownLoop *l = loopAt(flash, flashSize, pc);
    return l ? l->length : 0;
}

IdleDetector::KnownLoop *IdleDetector::loopAt(const uint8_t *flash, uint32_t flashSize, uint32_t pc)
{
    if (!pollLoad(uint16_t(flash[pc + 1] << 8)))
        return nullptr;  // not a load of the kind a poll starts with: the commonest answer, and the cheapest
    for (KnownLoop &l : loops_)
        if (l.pc == pc && std::memcmp(l.code, flash + pc, sizeof l.code) == 0)
            return &l;
    KnownLoop &l = loops_[nextLoop_++ % loops_.size()];
    l = {};
    l.pc = pc;
    std::memcpy(l.code, flash + pc, sizeof l.code);
    l.length = purePollLength(flash, flashSize, pc, &l.valueOnly);
    return &l;
}

bool IdleDetector::noteRead(const engine::Engine &cpu, uint32_t addr, uint32_t value, uint64_t seq,
                            const engine::AccessContext &access, const uint8_t *flash, uint32_t flashSize,
                            Period &period, bool steady)
{
    uint32_t pc = access.pc;
    Cycle at = access.cycle;
    uint64_t n = cpu.instructions();
    // A pass that stored to RAM may be counting: only a pass that stored
    // nothing is sure to be the same pass again.
    uint64_t writes = cpu.ramWrites();
    bool same = last_.seq + 1 == seq && last_.pc == pc && last_.addr == addr && last_.value == value &&
                last_.ramWrites == writes && at > last_.at && n > last_.instructions &&
                n - last_.instructions <= 64;
    period = {at - last_.at, n - last_.instructions};
    bool hadRegs = last_.regsValid;
    last_.pc = pc;
    last_.addr = addr;
    last_.value = value;
    last_.seq = seq;
    last_.at = at;
    last_.instructions = n;
    last_.ramWrites = writes;
    last_.regsValid = false;
    if (!steady && !same)
        return false;
    KnownLoop *l = kept(flashSize, pc) ? loopAt(flash, flashSize, pc) : nullptr;
    unsigned length = l ? l->length : purePollLength(flash, flashSize, pc);
    // A poll whose pass follows from the value alone, seen waiting on this
    // value of this steady register before: this pass waits as that one
    // did, and so does every pass until the register can change. Not in an
    // IT block, which would make the tests conditional.
    if (steady && l && l->length && l->valueOnly && l->waited && l->addr == addr && l->value == value &&
        !(cpu.reg(Reg::XPSR) & 0x0600FC00)) {
        period = l->period;
        return true;
    }
    if (!same)
        return false;
    // One pass of a poll and nothing else between the reads (no handler ran).
    if (length && period.instructions == length) {
        if (l) {
            l->waited = true;
            l->addr = addr;
            l->value = value;
            l->period = period;
        }
        return true;
    }
    // The registers are compared only once the cheap facts repeat.
    Regs regs = snapshot(cpu);
    bool repeat = hadRegs && regs == last_.regs;
    last_.regs = regs;
    last_.regsValid = true;
    return repeat;
}

void IdleDetector::skipPasses(engine::Engine &cpu, const Period &p, Cycle from, Cycle target)
{
    if (target <= from || !p.cycles)
        return;
    uint64_t k = (target - from - 1) / p.cycles;
    skip(cpu, k * p.cycles, k * p.instructions);
    last_.at += k * p.cycles;
    last_.instructions += k * p.instructions;
}

// "subs rN, #1; bne <back>" touches nothing but rN and the flags.
int IdleDetector::delayLoopAt(const engine::Engine &cpu, const uint8_t *flash, uint32_t flashSize,
                              uint64_t &passes) const
{
    uint32_t at = cpu.reg(Reg::PC);
    if (at < 2 || flashSize < 4 || at > flashSize - 4)  // a PC near the top must not wrap
        return -1;
    uint16_t hw[3];
    std::memcpy(hw, flash + at - 2, sizeof hw);
    // hw[1] is the instruction at pc; the loop is hw[1..2] (at the
    // subtraction) or hw[0..1] (at the branch).
    bool atBranch = hw[1] == 0xD1FD;
    uint16_t sub = atBranch ? hw[0] : hw[1];
    if (!atBranch && hw[2] != 0xD1FD)
        return -1;
    int rn;
    if ((sub & 0xF8FF) == 0x3801)
        rn = (sub >> 8) & 7;  // subs rN, #1
    else if ((sub & 0xFFC0) == 0x1E40 && ((sub >> 3) & 7) == (sub & 7))
        rn = sub & 7;  // subs rN, rN, #1
    else
        return -1;
    if (atBranch && (cpu.reg(Reg::XPSR) & 0x40000000))
        return -1;  // Z set: the branch falls through
    if ((cpu.reg(Reg::XPSR) & 0x0600FC00) != 0)
        return -1;  // inside an IT block
    uint32_t v = cpu.reg(Reg(rn));
    // Passes to come: at the subtraction, v of them; at a taken branch, v.
    passes = v ? v : (1ull << 32);
    return passes < 3 ? -1 : rn;
}

bool IdleDetector::skipDelayLoop(engine::Engine &cpu, const uint8_t *flash, uint32_t flashSize, Cycle limit)
{
    uint64_t passes = 0;
    int rn = delayLoopAt(cpu, flash, flashSize, passes);
    if (rn < 0)
        return false;
    uint32_t at = cpu.reg(Reg::PC);
    Cycle t0 = cpu.now();
    uint64_t i0 = cpu.instructions();
    if (limit <= t0)
        return false;
    // A pass costs the subtraction and a taken branch; measure one, but
    // start no step at the limit, where an event or the host's look is due.
    cpu.step();
    if (cpu.now() >= limit)
        return true;
    cpu.step();
    Cycle pass = cpu.now() - t0;
    uint64_t passInstr = cpu.instructions() - i0;
    if (cpu.reg(Reg::PC) != at || pass == 0)
        return true;  // an interrupt came in between: the run goes on from here
    uint32_t v = cpu.reg(Reg(rn));
    passes = v ? v : (1ull << 32);
    Cycle t = cpu.now();
    if (limit <= t || passes < 2)
        return true;
    uint64_t k = std::min<uint64_t>(passes - 1, (limit - t) / pass);
    if (k == 0)
        return true;
    cpu.setReg(Reg(rn), uint32_t(v - k));
    skip(cpu, k * pass, k * passInstr);
    return true;
}

} // namespace board
