/*
 * Moves an ArchState into and out of exception handlers and decides when that may happen. An
 * engine asks due() at an instruction boundary and passes the number it gets to enter(), which
 * stacks eight words; exit() later reads them back or chains to another handler. pendFault() only
 * marks a fault pending, so the fault is taken through due() and enter() too. Registers are
 * reached through ArchState and active and pending state through the port, while the model itself
 * keeps just the last frame address and the words for a lockup.
 */
#include "exception_model.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace board::engine {

namespace {

std::string hex(uint32_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

bool configurable(int e) { return e == exc::MemManage || e == exc::BusFault || e == exc::UsageFault; }

} // namespace

bool ExceptionModel::readWord(uint32_t addr, uint32_t &v) const
{
    if (addr & 3)
        return false;
    // Unsigned subtraction lets one comparison test both ends: an address below the base wraps to
    // a huge offset. The minus 4 keeps the whole word inside, so with base 0x20000000 and size
    // 0x2000 the last address accepted is 0x20001FFC.
    if (addr - mem_.ramBase <= mem_.ramSize - 4) {
        std::memcpy(&v, mem_.ram + (addr - mem_.ramBase), 4);
        return true;
    }
    if (addr - mem_.flashBase <= mem_.flashSize - 4) {
        std::memcpy(&v, mem_.flash + (addr - mem_.flashBase), 4);
        return true;
    }
    return false;
}

bool ExceptionModel::writeWord(uint32_t addr, uint32_t v)
{
    if ((addr & 3) || addr - mem_.ramBase > mem_.ramSize - 4)
        return false;
    std::memcpy(mem_.ram + (addr - mem_.ramBase), &v, 4);
    return true;
}

ExceptionModel::Result ExceptionModel::lockup(std::string why)
{
    diag_ = std::move(why);
    return Result::Lockup;
}

int ExceptionModel::executionPriority(ArchState &s, bool withPrimask)
{
    int p = port_.activePriority();
    // BASEPRI 0 means no boost, not priority 0. Otherwise the subpriority bits are dropped before
    // comparing: with PRIGROUP 5 the mask is 0xC0, so BASEPRI 0x60 counts as 0x40.
    if (uint32_t bp = s.get(Reg::BASEPRI) & exc::kPriorityBits) {
        int prigroup = int(port_.aircr() >> 8) & 7;
        p = std::min(p, int(bp & ~((2u << prigroup) - 1) & 0xFF));
    }
    if (withPrimask && (s.get(Reg::PRIMASK) & 1))
        p = std::min(p, 0);
    if (s.get(Reg::FAULTMASK) & 1)
        p = std::min(p, -1);
    return p;
}

int ExceptionModel::due(ArchState &s)
{
    int group = 0;
    int e = port_.highestPending(group);
    // The comparison is strict, so an exception of equal group priority waits for the running one
    // to finish.
    return e && group < executionPriority(s) ? e : 0;
}

bool ExceptionModel::wakes(ArchState &s)
{
    int group = 0;
    int e = port_.highestPending(group);
    // With PRIMASK set this can be true while due() still gives 0: the core wakes but does not
    // enter the handler. BASEPRI and FAULTMASK still hold the wake-up back.
    return e && group < executionPriority(s, false);
}

ExceptionModel::Result ExceptionModel::enter(ArchState &s, int e, uint32_t returnAddress)
{
    uint32_t xpsr = s.get(Reg::XPSR), control = s.get(Reg::CONTROL);
    bool handler = (xpsr & 0x1FF) != 0;
    bool onPsp = !handler && (control & 2);
    // PushStack: the frame on the stack in use, 8-byte aligned if STKALIGN.
    uint32_t sp = s.get(Reg::SP);
    // With SP at 0x20000FFC the frame moves down from 0x20000FDC to 0x20000FD8, and bit 9 of the
    // stacked xPSR records the four bytes of padding for exit() to undo.
    bool align = (port_.ccr() & exc::CcrStkAlign) && (sp & 4);
    uint32_t frame = (sp - 0x20) & ~(align ? 4u : 0u);
    const uint32_t words[8] = {s.get(Reg::R0), s.get(Reg::R1), s.get(Reg::R2), s.get(Reg::R3), s.get(Reg::R12),
                               s.get(Reg::LR), returnAddress & ~1u, (xpsr & ~0x200u) | (align ? 0x200u : 0)};
    for (int i = 0; i < 8; ++i)
        if (!writeWord(frame + 4u * uint32_t(i), words[i]))
            return lockup("stacking for exception " + std::to_string(e) + " at sp " + hex(sp) +
                          " leaves RAM: the stack has overflowed (pc " + hex(returnAddress) + ")");
    lastFrame_ = frame;
    uint32_t vector = 0;
    uint32_t at = (port_.vtor() & ~0x7Fu) + 4u * uint32_t(e);
    if (!readWord(at, vector))
        return lockup("vector " + std::to_string(e) + " at " + hex(at) + " is outside flash and RAM");
    // SP must be written before XPSR and CONTROL: until those change, it still names the
    // interrupted code's stack, which may be PSP.
    s.set(Reg::SP, frame);
    // ExceptionTaken: handler mode, ITSTATE cleared, EPSR.T from the vector, main stack.
    s.set(Reg::XPSR, (xpsr & 0xF8000000u) | ((vector & 1) << 24) | uint32_t(e));
    s.set(Reg::CONTROL, control & ~2u);
    s.set(Reg::LR, handler ? 0xFFFFFFF1u : onPsp ? 0xFFFFFFFDu : 0xFFFFFFF9u);
    s.set(Reg::PC, vector & ~1u);
    port_.activate(e);
    if (!(vector & 1))
        return lockup("vector " + std::to_string(e) + " holds " + hex(vector) + ", without the Thumb bit");
    return Result::Ok;
}

ExceptionModel::Result ExceptionModel::pendFault(ArchState &s, int e, uint32_t cfsrBits, std::optional<uint32_t> bfar)
{
    if (cfsrBits || bfar)
        port_.recordFault(cfsrBits, bfar);
    // Taken before anything is pended, so it is the priority of the faulting code. An enabled
    // BusFault at group 0x40, raised by a handler also running at 0x40, cannot preempt and becomes
    // a forced HardFault.
    int ep = executionPriority(s);
    int target = e;
    if (configurable(e) && !port_.faultEnabled(e))
        target = exc::HardFault;
    else if (e != exc::HardFault && port_.groupPriority(e) >= ep)
        target = exc::HardFault;
    if (target == exc::HardFault) {
        if (ep <= -1)
            return lockup("exception " + std::to_string(e) + " while the processor runs at priority " +
                          std::to_string(ep) + " (in HardFault or NMI, or FAULTMASK set)");
        if (e != exc::HardFault)
            port_.recordHardFault(exc::HfsrForced);
    }
    port_.setPending(target);
    return Result::Ok;
}

ExceptionModel::Result ExceptionModel::exit(ArchState &s, uint32_t excReturn, int &returned, int &chained)
{
    uint32_t xpsr = s.get(Reg::XPSR), control = s.get(Reg::CONTROL);
    int e = int(xpsr & 0x1FF);
    returned = e;
    chained = 0;
    if ((excReturn & 0x0FFFFFF0u) != 0x0FFFFFF0u)
        return lockup("exception return with " + hex(excReturn) + ", not an EXC_RETURN value");
    if (!port_.isActive(e))
        return lockup("exception return from exception " + std::to_string(e) + ", which is not active");
    unsigned kind = excReturn & 0xF;
    if (kind != 0x1 && kind != 0x9 && kind != 0xD)
        return lockup("exception return with " + hex(excReturn) + ": no such return (INVPC)");
    bool toPsp = kind == 0xD;
    uint32_t frame = toPsp ? s.get(Reg::PSP) : s.get(Reg::MSP);
    uint32_t w[8];
    for (int i = 0; i < 8; ++i)
        if (!readWord(frame + 4u * uint32_t(i), w[i]))
            return lockup("exception return: the frame at " + hex(frame) + " is not in RAM");
    // Deactivating and clearing FAULTMASK come before due(), which must compare against the code
    // being returned to, not the handler that is ending. The frame has already been read, so an
    // unreadable one locks up with the exception still active.
    port_.deactivate(e);
    if (e != exc::Nmi)
        s.set(Reg::FAULTMASK, 0);
    if (int next = due(s)) {
        // Tail-chaining: the frame stays for the next handler's return.
        uint32_t vector = 0, at = (port_.vtor() & ~0x7Fu) + 4u * uint32_t(next);
        if (!readWord(at, vector))
            return lockup("vector " + std::to_string(next) + " at " + hex(at) + " is outside flash and RAM");
        s.set(Reg::XPSR, (xpsr & 0xF8000000u) | ((vector & 1) << 24) | uint32_t(next));
        // The next handler inherits the same EXC_RETURN, so its own return finds the original
        // frame, on the original stack.
        s.set(Reg::LR, excReturn);
        s.set(Reg::PC, vector & ~1u);
        port_.activate(next);
        chained = next;
        if (!(vector & 1))
            return lockup("vector " + std::to_string(next) + " holds " + hex(vector) + ", without the Thumb bit");
        return Result::Ok;
    }
    uint32_t psr = w[7];
    uint32_t sp = (frame + 0x20) | (((psr >> 9) & 1) && (port_.ccr() & exc::CcrStkAlign) ? 4u : 0u);
    s.set(Reg::R0, w[0]);
    s.set(Reg::R1, w[1]);
    s.set(Reg::R2, w[2]);
    s.set(Reg::R3, w[3]);
    s.set(Reg::R12, w[4]);
    s.set(Reg::LR, w[5]);
    // The stack pointer is set by its own name because SP still means MSP here, in handler mode,
    // even when the frame came from PSP.
    s.set(toPsp ? Reg::PSP : Reg::MSP, sp);
    s.set(Reg::CONTROL, (control & ~2u) | (toPsp ? 2u : 0u));
    // Bit 9 only described the frame and is dropped. The stacked exception number comes back with
    // the flags, giving thread mode when it is 0 and the outer handler otherwise.
    s.set(Reg::XPSR, psr & ~0x200u);
    s.set(Reg::PC, w[6] & ~1u);
    return Result::Ok;
}

} // namespace board::engine
