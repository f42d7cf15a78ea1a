// Waits that only pass time, recognised and skipped up to the next event,
// so that a program polling a flag or a register costs nothing between
// events. Three shapes: a read of a register block that repeats with every
// register as it was and nothing stored in between; a count-down delay
// loop (subs rN, #1; bne back); and a loop that touches nothing at all and
// comes back to the same state (the foreground waiting for an interrupt
// handler's variable).
#ifndef BOARD_CORE_IDLE_H
#define BOARD_CORE_IDLE_H

#include <array>
#include <cstdint>

#include "device.h"
#include "engine.h"

namespace board {

class IdleDetector
{
public:
    void reset();

    // Whole passes of a periodic loop: cycles and instructions per pass.
    struct Period
    {
        Cycle cycles = 0;
        uint64_t instructions = 0;
    };
    // A read of a register block. `seq` counts every block access so far;
    // a repeat needs the previous access to be the previous read. Returns
    // the loop's period when this read repeats the last one exactly: with
    // every register as it was, or, for a loop that is only a poll (see
    // purePollLength; `flash` holds the code), one pass after the last.
    // A `steady` value stays until the block is touched or has an event:
    // a poll seen waiting on it before waits from its first read.
    bool noteRead(const engine::Engine &cpu, uint32_t addr, uint32_t value, uint64_t seq,
                  const engine::AccessContext &at, const uint8_t *flash, uint32_t flashSize, Period &period,
                  bool steady = false);
    // The loop at pc in instructions, when it is only a poll: "ldr{,b,h}
    // rt, [rn, #imm]", up to three tests (shifts, extends, TST, CMP) of
    // what it read, and a B<cond> back to the load; 0 for any other code.
    // A pass leaves every register and flag it writes as a function of the
    // value read and the rest as they were: from its second pass on, a pass
    // that reads the same value ends as it began.
    // `valueOnly`: whether the pass's outcome, the branch taken or not,
    // follows from the value read alone (every test reads what the pass
    // wrote, and the branch's flags are the tests').
    static unsigned purePollLength(const uint8_t *flash, uint32_t flashSize, uint32_t pc,
                                   bool *valueOnly = nullptr);
    // The same, kept for the few loops a program waits in (the code is
    // compared, so that flash written since is read again).
    unsigned pollLengthAt(const uint8_t *flash, uint32_t flashSize, uint32_t pc);
    // Skips whole passes so that the first access at or after `target` is still made.
    void skipPasses(engine::Engine &cpu, const Period &p, Cycle from, Cycle target);

    // At an instruction boundary: a delay loop is done at once up to `limit`.
    bool skipDelayLoop(engine::Engine &cpu, const uint8_t *flash, uint32_t flashSize, Cycle limit);
    // Whether skipDelayLoop could skip here, without stepping.
    bool atDelayLoop(const engine::Engine &cpu, const uint8_t *flash, uint32_t flashSize) const
    {
        uint64_t passes;
        return delayLoopAt(cpu, flash, flashSize, passes) >= 0;
    }

    // After an exception return the code returned to may only wait; after
    // runs that touched no block, the code may loop on its own for ever.
    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }
    bool armed() const { return armed_; }
    enum class Loop { None, Skipped, Forever };
    // What a probe's `quiet` counts: anything that could change what a loop sees.
    using Token = std::array<uint64_t, 3>;
    // Steps the engine round the loop at PC, up to a few dozen instructions
    // and never to `limit`. When it came back to the same state (`quiet`
    // says whether anything else happened meanwhile; `mark` notes the
    // memory's state, `same` whether it is as noted), or made one whole
    // pass of a pure poll from its load (`flash` holds the code), whole
    // passes are skipped to just before `limit`; with no limit, the loop
    // is for ever.
    template <typename Quiet, typename Mark, typename Same>
    Loop probeQuietLoop(engine::Engine &cpu, const uint8_t *flash, uint32_t flashSize, Cycle limit, Quiet quiet,
                        Mark mark, Same same);

    // The loop last skipped stays on its round of passes while `quiet` is
    // as it was then and no interrupt is to be taken (the caller's check).
    bool onRound(const Token &quiet) const { return round_.valid && quiet == round_.quiet; }
    // On the round, after an event that did not end the wait: whole passes
    // skipped at once, up to just before `limit`; false when less than a
    // pass is left.
    bool skipAgain(engine::Engine &cpu, Cycle limit);
    // Each run starts afresh: between runs a debugger may change anything.
    void forgetRound() { round_.valid = false; }

    uint64_t skippedInstructions() const { return skipped_; }

private:
    // The register a delay loop at PC counts down (subs rN, #1; bne back),
    // with the passes to come; -1 when PC is in none worth a skip.
    int delayLoopAt(const engine::Engine &cpu, const uint8_t *flash, uint32_t flashSize, uint64_t &passes) const;

    using Regs = engine::Engine::LoopState;
    static Regs snapshot(const engine::Engine &cpu);
    void skip(engine::Engine &cpu, Cycle cycles, uint64_t instructions);

    bool armed_ = false;
    static constexpr unsigned kPollTests = 3;  // the most a pure poll may have
    struct KnownLoop
    {
        uint32_t pc = ~0u;
        uint8_t code[2 * (kPollTests + 2)]{};  // the longest pure poll's halfwords
        unsigned length = 0;
        bool valueOnly = false;
        // Last seen waiting: on this value of this register, a pass this long.
        bool waited = false;
        uint32_t addr = 0, value = 0;
        Period period;
    };
    static bool kept(uint32_t flashSize, uint32_t pc);
    // The loop kept for pc (read afresh if new, or if its code changed);
    // null where no poll could start.
    KnownLoop *loopAt(const uint8_t *flash, uint32_t flashSize, uint32_t pc);
    std::array<KnownLoop, 4> loops_{};
    unsigned nextLoop_ = 0;
    uint64_t skipped_ = 0;
    struct Round
    {
        bool valid = false;
        Period period;
        Token quiet{};
    } round_;
    struct Seen
    {
        uint32_t pc = 0, addr = 0, value = 0;
        uint64_t seq = 0, instructions = 0, ramWrites = 0;
        Cycle at = 0;
        bool regsValid = false;
        Regs regs{};
    } last_;
};

template <typename Quiet, typename Mark, typename Same>
IdleDetector::Loop IdleDetector::probeQuietLoop(engine::Engine &cpu, const uint8_t *flash, uint32_t flashSize,
                                                Cycle limit, Quiet quiet, Mark mark, Same same)
{
    constexpr int kLongest = 64;
    armed_ = false;
    uint32_t pc0 = cpu.reg(engine::Reg::PC);
    Regs start = snapshot(cpu);
    mark();
    Cycle t0 = cpu.now();
    uint64_t i0 = cpu.instructions();
    Token token = quiet();
    int tries = 0;
    round_.valid = false;
    // A pure poll's load, once reached, and when: one pass from there is proof.
    unsigned pollLength = pollLengthAt(flash, flashSize, pc0);
    uint32_t poll = pollLength ? pc0 : ~0u;
    Cycle pollT = t0;
    uint64_t pollI = i0;
    auto skipTo = [&](Period p) {
        if (!p.cycles || !p.instructions)
            return Loop::None;  // the step did nothing (a stop was pending)
        if (limit == kNever)
            return Loop::Forever;
        // The instruction at PC runs before any event is looked at: stop short.
        if (limit > cpu.now() + 1) {
            uint64_t k = (limit - cpu.now() - 1) / p.cycles;
            skip(cpu, k * p.cycles, k * p.instructions);
        }
        armed_ = true;  // the event may leave the loop as it was
        round_ = {true, p, token};
        return Loop::Skipped;
    };
    for (int n = 0; n < kLongest; ++n) {
        if (cpu.step() != engine::Stop::Limit && cpu.sleeping())
            return Loop::None;
        if (cpu.now() >= limit || quiet() != token)
            return Loop::None;
        uint32_t pc = cpu.reg(engine::Reg::PC);
        if (pc == poll) {
            if (cpu.instructions() - pollI != pollLength)
                return Loop::None;
            return skipTo({cpu.now() - pollT, pollLength});
        }
        if (poll == ~0u && (pollLength = pollLengthAt(flash, flashSize, pc))) {
            poll = pc;
            pollT = cpu.now();
            pollI = cpu.instructions();
            continue;
        }
        if (pc != pc0)
            continue;
        if (snapshot(cpu) != start || !same()) {
            // The first pass sees what the handler changed: watch again from here.
            if (++tries == 3)
                return Loop::None;
            start = snapshot(cpu);
            mark();
            t0 = cpu.now();
            i0 = cpu.instructions();
            continue;
        }
        return skipTo({cpu.now() - t0, cpu.instructions() - i0});
    }
    return Loop::None;
}

} // namespace board

#endif // BOARD_CORE_IDLE_H
