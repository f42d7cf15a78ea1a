#include "scheduler.h"

#include <algorithm>

namespace board {

namespace {
constexpr uint64_t kPsPerSecond = 1000000000000ull;
}

void TimeBase::reset(uint32_t hz)
{
    hz_ = hz;
    baseCycle_ = 0;
    basePs_ = 0;
}

void TimeBase::changed(Cycle t, uint32_t hz)
{
    basePs_ = psAt(t);
    baseCycle_ = t;
    hz_ = hz;
}

uint64_t TimeBase::psAtEighths(uint64_t e) const
{
    uint64_t baseE = baseCycle_ * 8;
    if (e < baseE || hz_ == 0)
        return basePs_;
    unsigned __int128 d = (unsigned __int128)(e - baseE) * kPsPerSecond / (uint64_t(hz_) * 8);
    return basePs_ + uint64_t(d);
}

Cycle TimeBase::cycleAtPs(uint64_t ps) const
{
    if (ps <= basePs_)
        return baseCycle_;
    if (hz_ == 0)
        return kNever;
    unsigned __int128 c = ((unsigned __int128)(ps - basePs_) * hz_ + kPsPerSecond - 1) / kPsPerSecond;
    if (c >= kNever - baseCycle_)
        return kNever;
    return baseCycle_ + uint64_t(c);
}

Cycle Scheduler::earliest() const
{
    Cycle n = kNever;
    for (Device *d : timed_)
        n = std::min(n, d->nextEvent());
    return n;
}

void Scheduler::runTo(Cycle t, const std::function<void()> &afterEach)
{
    for (;;) {
        Cycle e = nextEvent();
        if (e > t)
            break;
        for (Device *d : timed_)
            d->advance(e);
        valid_ = false;
        afterEach();
    }
    for (Device *d : timed_)
        d->advance(t);
    valid_ = false;
    afterEach();
}

} // namespace board
