#include "scheduler.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <stdexcept>

namespace board {

namespace {
constexpr uint64_t kPsPerSecond = 1000000000000ull;
}

void TimeBase::reset(uint32_t hz)
{
    hz_ = hz;
    baseCycle_ = 0;
    basePs_ = 0;
    reduce();
}

void TimeBase::reduce()
{
    uint64_t per = uint64_t(hz_) * 8;
    uint64_t g = per ? std::gcd(kPsPerSecond, per) : 1;
    num_ = kPsPerSecond / g;
    den_ = per / g;
    fastBelow_ = per ? ~0ull / num_ : 0;
}

void TimeBase::changed(Cycle t, uint32_t hz)
{
    basePs_ = psAt(t);
    baseCycle_ = t;
    hz_ = hz;
    reduce();
}

uint64_t TimeBase::psAtEighths(uint64_t e) const
{
    uint64_t baseE = baseCycle_ * 8;
    if (e < baseE || hz_ == 0)
        return basePs_;
    if (e - baseE < fastBelow_)
        return basePs_ + (e - baseE) * num_ / den_;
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

Scheduler::Scheduler(const std::vector<Device *> &timed, const std::vector<const Device *> &eventless)
    : timed_(timed)
{
    if (timed_.size() > kMaxBlocks)
        throw std::logic_error("too many blocks for the scheduler");
    for (size_t i = 0; i < timed_.size(); ++i) {
        bool asked = std::find(eventless.begin(), eventless.end(), timed_[i]) == eventless.end();
        slotOf_[i] = asked ? slots_ : -1;
        if (asked)
            asked_[slots_++] = timed_[i];
    }
    all_ = slots_ == 32 ? ~0u : (1u << slots_) - 1;
    next_.fill(kNever);
    dirty_ = all_;
}

void Scheduler::refresh() const
{
    for (uint32_t m = dirty_; m; m &= m - 1)
        ask(std::countr_zero(m));
    dirty_ = 0;
    Cycle n = kNever;
    uint32_t due = 0;
    for (uint32_t m = live_; m; m &= m - 1) {
        int k = std::countr_zero(m);
        if (next_[k] < n) {
            n = next_[k];
            due = 1u << k;
        } else if (next_[k] == n) {
            due |= 1u << k;
        }
    }
    earliest_ = n;
    due_ = due;
    minStale_ = false;
}

void Scheduler::step(Cycle e)
{
    // The blocks due at e, and those touched since they were asked (an
    // earlier block's event may have moved theirs), in the order listed.
    for (int k = 0; k < slots_; ++k) {
        uint32_t m = (due_ | dirty_) >> k;
        if (!m)
            break;
        k += std::countr_zero(m);
        if (nextOf(k) <= e) {
            asked_[k]->advance(e);
            touch(k);
        }
    }
}

} // namespace board
