#include "idle.h"

#include <cstring>

namespace board {

using engine::Reg;

void IdleDetector::reset()
{
    armed_ = false;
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

bool IdleDetector::isPurePoll(const uint8_t *flash, uint32_t flashSize, uint32_t pc)
{
    if ((pc & 1) || pc >= flashSize || flashSize - pc < 6)
        return false;
    uint16_t hw[3];
    std::memcpy(hw, flash + pc, sizeof hw);
    // LDR, LDRB, LDRH (immediate), 16-bit; the base is not the destination.
    unsigned op = hw[0] >> 11;
    if (op != 0b01101 && op != 0b01111 && op != 0b10001)
        return false;
    unsigned rt = hw[0] & 7, rn = (hw[0] >> 3) & 7;
    if (rt == rn)
        return false;
    // The test, 16-bit and outside an IT block (the B<cond> after it cannot
    // be in one): it reads rt and otherwise only what the loop leaves alone,
    // and writes the flags and at most one register other than the base.
    uint16_t t = hw[1];
    bool test;
    if ((t >> 11) <= 0b00001)  // LSLS / LSRS rd, rt, #imm
        test = ((t >> 3) & 7) == rt && (t & 7) != rn;
    else if ((t & 0xFFC0) == 0x4200)  // TST ra, rb
        test = (t & 7) == rt || ((t >> 3) & 7) == rt;
    else if ((t >> 11) == 0b00101)  // CMP rt, #imm
        test = ((t >> 8) & 7) == rt;
    else
        return false;
    // B<cond> to the load: 4 + 4 + 2 * imm8 back.
    unsigned cond = (hw[2] >> 8) & 0xF;
    return test && (hw[2] & 0xF0FF) == 0xD0FC && cond < 14;
}

bool IdleDetector::noteRead(const engine::Engine &cpu, uint32_t addr, uint32_t value, uint64_t seq, Cycle at,
                            const uint8_t *flash, uint32_t flashSize, Period &period)
{
    if (!enabled_)
        return false;
    uint32_t pc = cpu.reg(Reg::PC);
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
    if (!same)
        return false;
    // One pass of a poll and nothing else between the reads (no handler ran).
    if (period.instructions == 3 && isPurePoll(flash, flashSize, pc))
        return true;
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
bool IdleDetector::skipDelayLoop(engine::Engine &cpu, const uint8_t *flash, uint32_t flashSize, Cycle limit)
{
    if (!enabled_)
        return false;
    uint32_t at = cpu.reg(Reg::PC);
    if (at < 2 || at + 4 > flashSize)
        return false;
    uint16_t hw[3];
    std::memcpy(hw, flash + at - 2, sizeof hw);
    // hw[1] is the instruction at pc; the loop is hw[1..2] (at the
    // subtraction) or hw[0..1] (at the branch).
    bool atBranch = hw[1] == 0xD1FD;
    uint16_t sub = atBranch ? hw[0] : hw[1];
    if (!atBranch && hw[2] != 0xD1FD)
        return false;
    int rn;
    if ((sub & 0xF8FF) == 0x3801)
        rn = (sub >> 8) & 7;  // subs rN, #1
    else if ((sub & 0xFFC0) == 0x1E40 && ((sub >> 3) & 7) == (sub & 7))
        rn = sub & 7;  // subs rN, rN, #1
    else
        return false;
    if (atBranch && (cpu.reg(Reg::XPSR) & 0x40000000))
        return false;  // Z set: the branch falls through
    if ((cpu.reg(Reg::XPSR) & 0x0600FC00) != 0)
        return false;  // inside an IT block
    uint32_t v = cpu.reg(Reg(rn));
    // Passes to come: at the subtraction, v of them; at a taken branch, v.
    uint64_t passes = v ? v : (1ull << 32);
    // A pass costs the subtraction and a taken branch; measure one.
    Cycle t0 = cpu.now();
    uint64_t i0 = cpu.instructions();
    if (limit <= t0 || passes < 3)
        return false;
    cpu.step();
    cpu.step();
    Cycle pass = cpu.now() - t0;
    uint64_t passInstr = cpu.instructions() - i0;
    if (cpu.reg(Reg::PC) != at || pass == 0)
        return true;  // an interrupt came in between: the run goes on from here
    v = cpu.reg(Reg(rn));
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
