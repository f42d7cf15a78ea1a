/*
 * Decides which exception runs next and serves the register block that software uses to steer that
 * choice. Each pending, enabled or active flag lives twice, in a bool array that register reads
 * and state() use and in a bit set that the decisions scan, so a flag must change through mark()
 * or the two drift apart. Requests enter by setPending() or a register write; highestPending()
 * picks the best enabled one, and toTake() lets it through only if it beats the running priority.
 * activate() and deactivate() then move that running priority, while current_ is set separately
 * and only feeds a register read.
 */
#include "nvic.h"

#include <algorithm>
#include <optional>

namespace board {

namespace {
constexpr uint8_t kPriorityMask = 0xE0;  // three priority bits implemented
constexpr uint32_t kCpuid = 0x412FC230;  // Cortex-M3 r2p0
// From kMemManage up the priority comes from a register; the exceptions below it have fixed levels
// and never escalate.
bool configurable(int exc) { return exc >= kMemManage; }
} // namespace

void Nvic::reset()
{
    s_ = {};
    pendingSet_ = enabledSet_ = activeSet_ = {};
    s_.ccr = 0x200;  // 8-byte stack alignment on exception entry
    s_.aircr = 0;
    // highestPending() masks with the enabled set, so system exceptions that have no enable bit
    // must count as enabled here or they would never be taken. The three configurable faults are
    // switched off again below and wait for a write to 0xD24.
    for (int e = 0; e < 16; ++e)
        mark(s_.enabled, enabledSet_, e, true);
    for (int e : {kMemManage, kBusFault, kUsageFault})
        mark(s_.enabled, enabledSet_, e, false);
    current_ = 0;
}

int Nvic::priority(int exc) const
{
    switch (exc) {
    case kReset: return -3;
    case kNmi: return -2;
    case kHardFault: return -1;
    default: return s_.priority[exc];
    }
}

int Nvic::groupPriority(int exc) const
{
    // Fixed negative levels skip the mask, which would turn them into large positive numbers.
    int p = priority(exc);
    if (p < 0)
        return p;
    int prigroup = (s_.aircr >> 8) & 7;
    // PRIGROUP sets how many low bits are subpriority and so do not count for preemption. With
    // PRIGROUP 5 the mask clears the low six bits, so 0x60 becomes group 0x40; with 7 every
    // configurable priority falls into group 0 and none preempts another.
    return p & ~((2 << prigroup) - 1) & 0xFF;
}

int Nvic::activeGroupPriority() const
{
    // 256 lies above every 8-bit priority, so with nothing active even an exception at 0xE0 can be
    // taken.
    int best = 256;
    forEach(activeSet_.w[0], activeSet_.w[1], [&](int e) { best = std::min(best, groupPriority(e)); });
    return best;
}

int Nvic::executionPriority(bool primask) const
{
    int best = activeGroupPriority();
    // Boosting to 0 holds back all configurable exceptions, since none has a group below 0, yet
    // NMI at -2 and hard fault at -1 still get through. The minimum keeps a running NMI or hard
    // fault at its own level.
    if (primask)
        best = std::min(best, 0);
    return best;
}

int Nvic::highestPending(int &group) const
{
    // This early return leaves group unset, so a caller must test the result before it looks at
    // group.
    if (!pendingSet_.any())
        return 0;
    int best = 0, bestPri = 1 << 10;
    forEach(pendingSet_.w[0] & enabledSet_.w[0], pendingSet_.w[1] & enabledSet_.w[1], [&](int e) {
        // The full priority is compared, subpriority included, because it orders exceptions within
        // one group. Masking never reverses an order, so the winner also has the lowest group.
        int p = priority(e);
        if (p < bestPri) {  // the lowest number wins among equals
            bestPri = p;
            best = e;
        }
    });
    group = best ? groupPriority(best) : 256;
    return best;
}

int Nvic::toTake(bool primask) const
{
    int group;
    int best = highestPending(group);
    // An equal group does not preempt: with 0x40 active, a pending 0x40 waits and a pending 0x20
    // is taken.
    if (!best || group >= executionPriority(primask))
        return 0;
    return best;
}

int Nvic::escalate(int fault, bool primask) const
{
    if (!configurable(fault))
        return fault;
    // A fault that is disabled, or whose group does not beat the running priority, could not run
    // at once, and the faulting code cannot go on without it. Under PRIMASK that covers all three
    // configurable faults.
    if (!s_.enabled[fault] || groupPriority(fault) >= executionPriority(primask))
        return kHardFault;
    return fault;
}

void Nvic::activate(int exc)
{
    // Pending is cleared on entry, so a request that arrives while the handler runs sets it afresh
    // and is not lost.
    mark(s_.pending, pendingSet_, exc, false);
    mark(s_.active, activeSet_, exc, true);
}

void Nvic::deactivate(int exc) { mark(s_.active, activeSet_, exc, false); }

int Nvic::activeCount() const { return std::popcount(activeSet_.w[0]) + std::popcount(activeSet_.w[1]); }

void Nvic::recordFault(uint32_t bits, std::optional<uint32_t> bfar, std::optional<uint32_t> mmfar)
{
    // Fault bits pile up until software clears them through 0xD28. An address register changes
    // only when an address is passed in, and its valid bit is set along with it.
    s_.cfsr |= bits;
    if (bfar) {
        s_.bfar = *bfar;
        s_.cfsr |= 0x8000;  // BFARVALID
    }
    if (mmfar) {
        s_.mmfar = *mmfar;
        s_.cfsr |= 0x80;  // MMARVALID
    }
}

Access Nvic::read(uint32_t o, uint32_t &v)
{
    // Gathers 32 flags into a register word. Word 0 covers exceptions 16 to 47 and word 1 covers
    // 48 to 79, so bit 3 of the word at 0x204 is exception 51, interrupt 35.
    auto bits = [&](const std::array<bool, kExceptionCount> &a, int word) {
        uint32_t r = 0;
        for (int i = 0; i < 32; ++i)
            if (a[16 + word * 32 + i])
                r |= 1u << i;
        return r;
    };
    if (o == 0x004) {
        v = (kIrqCount / 32) - 1;  // ICTR: interrupt lines in groups of 32
    } else if (o >= 0x100 && o < 0x108) {
        v = bits(s_.enabled, (o - 0x100) / 4);
    } else if (o >= 0x180 && o < 0x188) {
        v = bits(s_.enabled, (o - 0x180) / 4);
    } else if (o >= 0x200 && o < 0x208) {
        v = bits(s_.pending, (o - 0x200) / 4);
    } else if (o >= 0x280 && o < 0x288) {
        v = bits(s_.pending, (o - 0x280) / 4);
    } else if (o >= 0x300 && o < 0x308) {
        v = bits(s_.active, (o - 0x300) / 4);
    } else if (o >= 0x400 && o < 0x400 + kIrqCount) {
        int irq = int(o - 0x400);
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(s_.priority[16 + irq + i]) << (8 * i);
    } else if (o == 0xD00) {
        v = kCpuid;
    } else if (o == 0xD04) {
        // VECTPENDING: the one that would be taken first, not the lowest-numbered.
        int group;
        int pend = highestPending(group);
        bool irqPending = false;
        // This flag ignores the enables, unlike the VECTPENDING field, which comes from
        // highestPending().
        for (int e = 16; e < kExceptionCount; ++e)
            irqPending |= s_.pending[e];
        v = uint32_t(current_ & 0x1FF) | (uint32_t(pend) << 12) | (irqPending ? 1u << 22 : 0) |
            (s_.pending[kPendSv] ? 1u << 28 : 0) | (s_.pending[kSysTick] ? 1u << 26 : 0) |
            (s_.pending[kNmi] ? 1u << 31 : 0) | (activeCount() <= 1 ? 1u << 11 : 0);
    } else if (o == 0xD08) {
        v = s_.vtor;
    } else if (o == 0xD0C) {
        // The key half reads back as 0xFA05, while a write needs 0x05FA, so a plain read, modify
        // and write back is ignored.
        v = 0xFA050000 | (s_.aircr & 0x700);
    } else if (o == 0xD10) {
        v = s_.scr;
    } else if (o == 0xD14) {
        v = s_.ccr;
    } else if (o >= 0xD18 && o < 0xD24) {
        int first = 4 + int(o - 0xD18);
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(s_.priority[first + i]) << (8 * i);
    } else if (o == 0xD24) {
        // Put together from the live flags on each read, so it cannot disagree with the arrays. A
        // write to this offset changes only the three enables.
        v = (s_.enabled[kMemManage] ? 1u << 16 : 0) | (s_.enabled[kBusFault] ? 1u << 17 : 0) |
            (s_.enabled[kUsageFault] ? 1u << 18 : 0) | (s_.active[kMemManage] ? 1u : 0) |
            (s_.active[kBusFault] ? 2u : 0) | (s_.active[kUsageFault] ? 8u : 0) |
            (s_.active[kSvCall] ? 0x80u : 0) | (s_.active[kDebugMon] ? 0x100u : 0) |
            (s_.active[kPendSv] ? 0x400u : 0) | (s_.active[kSysTick] ? 0x800u : 0) |
            (s_.pending[kUsageFault] ? 0x1000u : 0) | (s_.pending[kMemManage] ? 0x2000u : 0) |
            (s_.pending[kBusFault] ? 0x4000u : 0) | (s_.pending[kSvCall] ? 0x8000u : 0);
    } else if (o == 0xD28) {
        v = s_.cfsr;
    } else if (o == 0xD2C) {
        v = s_.hfsr;
    } else if (o == 0xD30) {
        v = s_.dfsr;
    } else if (o == 0xD34) {
        v = s_.mmfar;
    } else if (o == 0xD38) {
        v = s_.bfar;
    } else if (o == 0xD3C) {
        v = s_.afsr;
    } else {
        return Access::Unknown;
    }
    return Access::Ok;
}

Access Nvic::write(uint32_t o, uint32_t v)
{
    // Runs fn on the exception of each 1 bit. Zeros do nothing, which lets software set or clear
    // one line without reading the register first.
    auto each = [&](int word, auto fn) {
        for (int i = 0; i < 32; ++i)
            if (v & (1u << i))
                fn(16 + word * 32 + i);
    };
    if (o >= 0x100 && o < 0x108) {
        each((o - 0x100) / 4, [&](int e) { mark(s_.enabled, enabledSet_, e, true); });
    } else if (o >= 0x180 && o < 0x188) {
        each((o - 0x180) / 4, [&](int e) { mark(s_.enabled, enabledSet_, e, false); });
    } else if (o >= 0x200 && o < 0x208) {
        each((o - 0x200) / 4, [&](int e) { setPending(e); });
    } else if (o >= 0x280 && o < 0x288) {
        each((o - 0x280) / 4, [&](int e) { clearPending(e); });
    } else if (o >= 0x300 && o < 0x308) {
        // active bits are read-only
    } else if (o >= 0x400 && o < 0x400 + kIrqCount) {
        for (int i = 0; i < 4; ++i)
            s_.priority[16 + (o - 0x400) + i] = uint8_t(v >> (8 * i)) & kPriorityMask;
    } else if (o == 0xD04) {
        // Sets are handled before clears, so a store with both bits for PendSV or SysTick leaves
        // it not pending.
        if (v & (1u << 31)) setPending(kNmi);
        if (v & (1u << 28)) setPending(kPendSv);
        if (v & (1u << 27)) clearPending(kPendSv);
        if (v & (1u << 26)) setPending(kSysTick);
        if (v & (1u << 25)) clearPending(kSysTick);
    } else if (o == 0xD08) {
        // Dropping the low seven bits keeps the vector table on a 128-byte boundary.
        s_.vtor = v & 0x3FFFFF80;
    } else if (o == 0xD0C) {
        if ((v >> 16) != 0x05FA)
            return Access::Ok;  // without the key the write is ignored
        // Stored before the callback runs, so if the callback resets this model, the old grouping
        // is not written back over the reset state.
        s_.aircr = v & 0x700;
        if ((v & 0x4) && onResetRequest)
            onResetRequest();
        if (v & 0x1)
            return unsupported("VECTRESET is for debuggers and is not modelled");
    } else if (o == 0xD10) {
        s_.scr = v & 0x16;
    } else if (o == 0xD14) {
        s_.ccr = v & 0x31B;
    } else if (o >= 0xD18 && o < 0xD24) {
        int first = 4 + int(o - 0xD18);
        for (int i = 0; i < 4; ++i)
            if (first + i >= 4 && first + i < 16)
                s_.priority[first + i] = uint8_t(v >> (8 * i)) & kPriorityMask;
    } else if (o == 0xD24) {
        mark(s_.enabled, enabledSet_, kMemManage, v & (1u << 16));
        mark(s_.enabled, enabledSet_, kBusFault, v & (1u << 17));
        mark(s_.enabled, enabledSet_, kUsageFault, v & (1u << 18));
    } else if (o == 0xD28) {
        // Writing 1 clears a bit, here and in the two status registers below. Clearing a valid bit
        // leaves the address register as it was.
        s_.cfsr &= ~v;
    } else if (o == 0xD2C) {
        s_.hfsr &= ~v;
    } else if (o == 0xD30) {
        s_.dfsr &= ~v;
    } else if (o == 0xD34) {
        s_.mmfar = v;
    } else if (o == 0xD38) {
        s_.bfar = v;
    } else if (o == 0xD3C) {
        s_.afsr = v;
    } else if (o == 0xF00) {
        // Software trigger by interrupt number: 5 pends exception 21, and numbers from 64 up are
        // ignored.
        if ((v & 0x1FF) < kIrqCount)
            setPending(16 + int(v & 0x1FF));
    } else if (o == 0xD00 || o == 0x004) {
        // read-only
    } else {
        return Access::Unknown;
    }
    return Access::Ok;
}

Access Nvic::writeNarrow(uint32_t o, uint32_t v, unsigned size)
{
    // Priority registers take byte and half-word stores.
    bool pri = (o >= 0x400 && o < 0x400 + kIrqCount) || (o >= 0xD18 && o < 0xD24);
    if (!pri)
        return Device::writeNarrow(o, v, size);
    // Each byte offset is one exception, so a byte store to 0x405 sets exception 21 and one to
    // 0xD23 sets SysTick, with the neighbouring priorities untouched.
    int first = (o < 0xD00) ? 16 + int(o - 0x400) : 4 + int(o - 0xD18);
    for (unsigned i = 0; i < size; ++i)
        s_.priority[first + i] = uint8_t(v >> (8 * i)) & kPriorityMask;
    return Access::Ok;
}

} // namespace board
