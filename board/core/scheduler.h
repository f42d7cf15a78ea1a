// Time on the board: cycles of the system clock from reset, their
// picosecond equivalents across clock changes, and the blocks' events in
// cycle order.
#ifndef BOARD_CORE_SCHEDULER_H
#define BOARD_CORE_SCHEDULER_H

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "device.h"

namespace board {

// Cycles to picoseconds and back, piecewise at the clock rate in force.
class TimeBase
{
public:
    void reset(uint32_t hz);
    // The clock changed at cycle t.
    void changed(Cycle t, uint32_t hz);
    uint32_t hz() const { return hz_; }
    uint64_t psAtEighths(uint64_t eighths) const;
    uint64_t psAt(Cycle c) const { return psAtEighths(c * 8); }
    // The first cycle at or after ps, at the clock now in force.
    Cycle cycleAtPs(uint64_t ps) const;

private:
    void reduce();

    uint32_t hz_ = 0;
    Cycle baseCycle_ = 0;
    uint64_t basePs_ = 0;
    // Picoseconds per eighth of a cycle as the fraction num_ / den_ in
    // lowest terms (62500 / 3 at 6 MHz): a count of eighths below
    // fastBelow_ converts in 64 bits, without a 128-bit division.
    uint64_t num_ = 0, den_ = 1, fastBelow_ = 0;
};

// The blocks' own events: each block says when it next changes by itself.
// Each block's answer is kept until that block is touched (an access, an
// input from outside, an event of its own or of another block); a touch
// also marks the block's interrupt lines to be looked at again.
class Scheduler
{
public:
    // `eventless`: blocks whose time is only their clock (no events, the
    // plain Device::advance); they are caught up, never asked.
    Scheduler(const std::vector<Device *> &timed, const std::vector<const Device *> &eventless);
    Cycle nextEvent() const
    {
        if (dirty_ || minStale_)
            refresh();
        return earliest_;
    }
    // One block's next event, as nextEvent() would count it.
    Cycle nextEvent(const Device *d) const
    {
        int k = slot(d);
        return k < 0 ? d->nextEvent() : nextOf(k);
    }
    // Anything may have changed.
    void invalidate()
    {
        dirty_ = all_;
        linesAll_ = true;
        ++touches_;
    }
    // Only this block changed (null, or a block it does not know: any).
    void invalidate(const Device *d)
    {
        int k = slot(d);
        if (k < 0)
            invalidate();
        else
            touch(k);
    }
    // Counts the times a block may have changed: while it stands still,
    // every block is as it was (but for its clock).
    uint64_t touches() const { return touches_; }
    // Moves every block to t, one event at a time. After each step, and
    // once at the end when a block was touched meanwhile, `touched(all,
    // blocks)` is told whose interrupt lines may have risen: the blocks
    // touched since it was last told, or all of them.
    template <typename Touched>
    void runTo(Cycle t, Touched touched);
    // Every block's clock to t, nothing being due by then: for a look from
    // outside the run (the host, a debugger).
    void catchUp(Cycle t)
    {
        for (Device *d : timed_)
            d->catchUp(t);
    }

private:
    static constexpr int kMaxBlocks = 32;
    // The block's place among those with events; -1 for the rest and for
    // blocks the scheduler does not know.
    int slot(const Device *d) const
    {
        // Accesses come in runs to one block (a poll, a FIFO filled).
        if (d == lastAsked_)
            return lastSlot_;
        int k = -1;
        for (size_t i = 0; i < timed_.size(); ++i)
            if (timed_[i] == d)
                k = slotOf_[i];
        lastAsked_ = d;
        lastSlot_ = k;
        return k;
    }
    // Slot k's next event, asked again if its block was touched.
    Cycle nextOf(int k) const
    {
        if (dirty_ & (1u << k)) {
            ask(k);
            dirty_ &= ~(1u << k);
            minStale_ = true;
            if (next_[k] <= earliest_)
                due_ |= 1u << k;  // for a step under way
        }
        return next_[k];
    }
    void ask(int k) const
    {
        next_[k] = asked_[k]->nextEvent();
        if (next_[k] == kNever)
            live_ &= ~(1u << k);
        else
            live_ |= 1u << k;
    }
    void touch(int k)
    {
        dirty_ |= 1u << k;
        lines_ |= 1u << k;
        ++touches_;
    }
    void refresh() const;
    // The blocks due at event time e are advanced, in the order the blocks
    // are listed; the rest keep their clocks until next reached (a model's
    // advance to before its next event only moves its clock, and no model
    // reads another's clock: a block reaching another passes the time).
    void step(Cycle e);
    template <typename Touched>
    void tell(Touched touched);

    const std::vector<Device *> &timed_;
    std::array<int, kMaxBlocks> slotOf_{};  // by place in timed_
    std::array<Device *, kMaxBlocks> asked_{};  // the blocks with events, by slot
    int slots_ = 0;
    uint32_t all_ = 0;
    uint64_t touches_ = 0;
    mutable uint32_t dirty_ = 0;  // slots whose next event is to be asked again
    uint32_t lines_ = 0;          // slots whose lines are to be looked at
    bool linesAll_ = true;        // every block's lines, those without events too
    mutable bool minStale_ = true;
    mutable std::array<Cycle, kMaxBlocks> next_{};
    mutable Cycle earliest_ = kNever;
    mutable uint32_t due_ = 0;   // the slots whose next event is earliest_
    mutable uint32_t live_ = 0;  // the slots with an event at all
    mutable const Device *lastAsked_ = nullptr;
    mutable int lastSlot_ = -1;
};

template <typename Touched>
void Scheduler::tell(Touched touched)
{
    bool all = linesAll_;
    std::array<Device *, kMaxBlocks> blocks;
    size_t n = 0;
    if (!all)
        for (uint32_t m = lines_; m; m &= m - 1)
            blocks[n++] = asked_[std::countr_zero(m)];
    linesAll_ = false;
    lines_ = 0;
    touched(all, std::span<Device *const>(blocks.data(), n));
}

template <typename Touched>
void Scheduler::runTo(Cycle t, Touched touched)
{
    for (;;) {
        Cycle e = nextEvent();
        if (e > t)
            break;
        step(e);
        tell(touched);
    }
    // Nothing is due by t. A block's clock is moved when it is next
    // reached (an access, its event, the host: catchUp), and its next
    // event and lines stay as they were.
    if (linesAll_ || lines_)
        tell(touched);
}

} // namespace board

#endif // BOARD_CORE_SCHEDULER_H
