// Time on the board: cycles of the system clock from reset, their
// picosecond equivalents across clock changes, and the blocks' events in
// cycle order.
#ifndef BOARD_CORE_SCHEDULER_H
#define BOARD_CORE_SCHEDULER_H

#include <cstdint>
#include <functional>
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
    uint32_t hz_ = 0;
    Cycle baseCycle_ = 0;
    uint64_t basePs_ = 0;
};

// The blocks' own events: each block says when it next changes by itself.
class Scheduler
{
public:
    explicit Scheduler(const std::vector<Device *> &timed) : timed_(timed) {}
    // Kept until a block is touched: an access, an input from outside.
    Cycle nextEvent() const
    {
        if (!valid_) {
            next_ = earliest();
            valid_ = true;
        }
        return next_;
    }
    void invalidate() { valid_ = false; }
    // Moves every block to t, one event at a time; `afterEach` runs after
    // every step (interrupt lines may have risen).
    void runTo(Cycle t, const std::function<void()> &afterEach);

private:
    Cycle earliest() const;
    const std::vector<Device *> &timed_;
    mutable Cycle next_ = kNever;
    mutable bool valid_ = false;
};

} // namespace board

#endif // BOARD_CORE_SCHEDULER_H
