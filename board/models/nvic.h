// The core's interrupt controller and system control block: enables,
// pending and active state, priorities (three bits implemented), the fault
// status registers, and the choice of the exception to take next. The
// board does the stacking; this model decides.
#ifndef BOARD_NVIC_H
#define BOARD_NVIC_H

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>

#include "device.h"

namespace board {

inline constexpr int kIrqCount = 64;
inline constexpr int kExceptionCount = 16 + kIrqCount;

enum Exception : int {
    kReset = 1, kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6,
    kSvCall = 11, kDebugMon = 12, kPendSv = 14, kSysTick = 15, kIrq0 = 16,
};

struct NvicState
{
    std::array<bool, kExceptionCount> pending{}, active{}, enabled{};
    std::array<uint8_t, kExceptionCount> priority{};
    uint32_t vtor, aircr, scr, ccr, shcsr, cfsr, hfsr, dfsr, mmfar, bfar, afsr;
};

class Nvic : public Device
{
public:
    Nvic() { reset(); }
    const char *name() const override { return "NVIC"; }
    void reset() override;
    Access read(uint32_t offset, uint32_t &value) override;   // offsets from 0xE000E000
    Access peek(uint32_t offset, uint32_t &value) override { return read(offset, value); }  // reads change nothing
    Access write(uint32_t offset, uint32_t value) override;
    Access writeNarrow(uint32_t offset, uint32_t value, unsigned size) override;

    void setPending(int exc) { mark(s_.pending, pendingSet_, exc, true); }
    void clearPending(int exc) { mark(s_.pending, pendingSet_, exc, false); }
    // Pends every line in `lines` (bit n: interrupt n) whose exception is
    // not active; true when one of them was not pending before.
    bool pendLines(uint64_t lines)
    {
        uint64_t want = lines & ~irqBits(activeSet_);
        if (!want)
            return false;
        bool raised = (want & ~irqBits(pendingSet_)) != 0;
        for (uint64_t w = want; w; w &= w - 1)
            setPending(16 + std::countr_zero(w));
        return raised;
    }
    // Priority as the core orders them: lower runs first; reset, NMI and
    // hard fault have fixed negative levels.
    int priority(int exc) const;
    // The priority the processor runs at: that of the active exceptions
    // (group part), boosted to 0 by PRIMASK; 256 in thread mode unboosted.
    int executionPriority(bool primask) const;
    // The enabled, pending exception that the core would take first (the
    // lowest priority value; the lowest number among equals) and its group
    // priority; 0 when none.
    int highestPending(int &group) const;
    // The group priority of the active exceptions; 256 when none is active.
    int activeGroupPriority() const;
    int groupPriority(int exc) const;
    // The pending exception that would preempt now, or 0.
    int toTake(bool primask) const;
    // Whether anything pending would wake a sleeping processor (as above,
    // but PRIMASK does not hold a wake-up back).
    bool wakeup() const { return toTake(false) != 0; }
    void activate(int exc);
    void deactivate(int exc);
    int activeCount() const;
    // A configurable fault that cannot be taken becomes a hard fault.
    int escalate(int fault, bool primask) const;

    void setCurrent(int exc) { current_ = exc; }
    void recordFault(uint32_t cfsrBits, std::optional<uint32_t> bfar = {}, std::optional<uint32_t> mmfar = {});
    void recordForcedHardFault() { s_.hfsr |= 0x40000000; }
    void recordHardFault(uint32_t hfsrBits) { s_.hfsr |= hfsrBits; }
    uint32_t vtor() const { return s_.vtor; }
    bool sleepOnExit() const { return s_.scr & 0x2; }
    bool stackAlign8() const { return s_.ccr & 0x200; }
    const NvicState &state() const { return s_; }

    std::function<void()> onResetRequest;

private:
    // The arrays' bits again, one per exception, so that the common
    // questions (anything pending? which enabled ones?) take a few word
    // operations instead of a scan of all exceptions.
    struct ExceptionSet
    {
        uint64_t w[2]{};
        bool any() const { return (w[0] | w[1]) != 0; }
    };
    static_assert(kExceptionCount <= 128);
    static void mark(std::array<bool, kExceptionCount> &a, ExceptionSet &set, int exc, bool on)
    {
        a[exc] = on;
        uint64_t bit = 1ull << (exc & 63);
        set.w[exc >> 6] = on ? set.w[exc >> 6] | bit : set.w[exc >> 6] & ~bit;
    }
    // Interrupts 0 to 63 (exceptions 16 to 79) as one word.
    static uint64_t irqBits(const ExceptionSet &set) { return (set.w[0] >> 16) | (set.w[1] << 48); }
    static_assert(kIrqCount == 64);
    // Calls fn(e) for each exception in the set from 1 up, in order.
    template <typename Fn>
    static void forEach(uint64_t w0, uint64_t w1, Fn fn)
    {
        for (uint64_t w = w0 & ~1ull; w; w &= w - 1)
            fn(std::countr_zero(w));
        for (uint64_t w = w1; w; w &= w - 1)
            fn(64 + std::countr_zero(w));
    }

    NvicState s_{};
    ExceptionSet pendingSet_, enabledSet_, activeSet_;
    int current_ = 0;
};

} // namespace board

#endif // BOARD_NVIC_H
