/*
 * Plays a time-sorted script of pin changes through apply. next_ marks the first change not yet
 * made: reset() rewinds it, advance() moves it on, and nextEvent() reports when it falls due.
 */
#include "pin_inputs.h"

#include <algorithm>

namespace board {

PinInputs::PinInputs(std::vector<PinChange> changes) { setScript(std::move(changes)); }

void PinInputs::setScript(std::vector<PinChange> changes)
{
    std::stable_sort(changes.begin(), changes.end(), [](const PinChange &a, const PinChange &b) { return a.ps < b.ps; });
    changes_ = std::move(changes);
    next_ = 0;
}

void PinInputs::reset()
{
    next_ = 0;
    now_ = 0;
    if (!apply)
        return;
    // All releases come before the time-0 changes, since a later release of the same pin would
    // undo them.
    for (const PinChange &c : changes_)
        apply({c.port, c.pin, -1, 0}, 0);
    while (next_ < changes_.size() && changes_[next_].ps == 0)
        apply(changes_[next_++], 0);
}

Cycle PinInputs::due(size_t i) const
{
    if (i >= changes_.size())
        return kNever;
    if (changes_[i].ps == 0)
        return 0;
    return cycleAt ? cycleAt(changes_[i].ps) : kNever;
}

Cycle PinInputs::nextEvent() const { return due(next_); }

void PinInputs::advance(Cycle now)
{
    if (now < now_)
        return;  // time never runs backwards
    for (Cycle t; (t = due(next_)) <= now; ++next_) {
        // A change already overdue, as after a late setScript(), is stamped with the current time,
        // not an earlier one.
        now_ = std::max(now_, t);
        if (apply)
            apply(changes_[next_], now_);
    }
    now_ = now;
}

} // namespace board
