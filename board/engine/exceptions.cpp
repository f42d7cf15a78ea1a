// The M-profile exception model as the engine carries it out (ARMv7-M ARM
// B1.5): execution priority, faults and their escalation, exception entry
// (stacking, late arrival, vector fetch), exception return (unstacking,
// tail-chaining), lockup; and the special registers (MRS, MSR, CPS) whose
// changes move the execution priority. The NVIC's state stays behind the
// ExceptionPort.
#include "exceptions.h"

#include <algorithm>
#include <cstdio>

#include "executors.h"
#include "hex.h"

namespace board::engine::native {

namespace {

bool configurable(int exc) { return exc >= kExcMemManage && exc <= kExcUsageFault; }

// As the board writes addresses in its messages.
std::string address(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

const char *excName(int exc)
{
    switch (exc) {
    case kExcNmi: return "NMI";
    case kExcHardFault: return "HardFault";
    case kExcMemManage: return "MemManage";
    case kExcBusFault: return "BusFault";
    case kExcUsageFault: return "UsageFault";
    case kExcSvCall: return "SVCall";
    case kExcPendSv: return "PendSV";
    case kExcSysTick: return "SysTick";
    default: return "exception";
    }
}

void lockup(Core &c, const std::string &why)
{
    c.locked = true;
    c.diagnostic = "lockup at PC " + hex(c.pc, 8) + ": " + why;
    c.attention(0);
}

} // namespace

int basepriGroup(Core &c)
{
    unsigned prigroup = (c.port->aircr() >> 8) & 7;
    return c.basepri & ~((2 << prigroup) - 1) & 0xFF;
}

// B1.5.4: the priority the processor runs at.
int ExecutionPriority(Core &c)
{
    int p = c.port->activePriority();
    if (c.basepri)
        p = std::min(p, basepriGroup(c));
    if (c.primask)
        p = std::min(p, 0);
    if (c.faultmask)
        p = std::min(p, -1);
    return p;
}

bool wakeUpPending(Core &c)
{
    int gp;
    int exc = c.port->highestPending(gp);
    if (!exc)
        return false;
    bool primask = c.primask;
    c.primask = false;
    int p = ExecutionPriority(c);
    c.primask = primask;
    return gp < p;
}

// A fault in words, for the board's message (which adds where).
std::string faultWords(const Core &c, uint32_t cfsrBits, std::optional<uint32_t> addr, bool write)
{
    if (const char *w = faultStatusWords(cfsrBits))
        return w;
    if ((cfsrBits & kPreciseErr) && addr) {
        if (write && *addr - c.mem.flashBase < c.mem.flashSize)
            return "write to flash at " + address(*addr);
        return std::string(write ? "bus error on a write to " : "bus error on a read of ") + address(*addr);
    }
    return "fault";
}

// A fault the current instruction (or the exception model) causes: the
// status is recorded, the fault escalated to HardFault when it cannot be
// taken, and pended; lockup when not even HardFault can be. `why` in words
// unless given (diagnostic(), until the fault is taken).
bool pendFault(Core &c, int exc, uint32_t cfsrBits, std::optional<uint32_t> bfar, bool write, std::string why)
{
    c.diagnostic = why.empty() ? faultWords(c, cfsrBits, bfar, write) : std::move(why);
    if (cfsrBits)
        c.port->recordFault(cfsrBits, bfar);
    int priority = ExecutionPriority(c);
    bool forced = false;
    if (configurable(exc) && (!c.port->faultEnabled(exc) || c.port->groupPriority(exc) >= priority)) {
        exc = kExcHardFault;
        forced = true;
    }
    if (exc == kExcHardFault && priority < 0) {
        lockup(c, std::string("a fault (CFSR bits ") + hex(cfsrBits, 8) + ") at execution priority " +
                      std::to_string(priority) + (c.ipsr ? std::string(" in ") + excName(int(c.ipsr)) : ""));
        return false;
    }
    if (forced)
        c.port->recordHardFault(kHfsrForced);
    c.port->setPending(exc);
    c.attention(kAttnInterrupts);
    return true;
}

void raiseFault(Core &c, int exc, uint32_t cfsrBits)
{
    if (!pendFault(c, exc, cfsrBits, {}))
        throw Abort{Stop::Lockup};
    throw Abort{Stop::Limit};
}

void dataAbort(Core &c, Access a, uint32_t addr, bool write)
{
    if (a == Access::Stop)
        throw Abort{Stop::Bus};
    if (!pendFault(c, kExcBusFault, kPreciseErr | kBfarValid, addr, write))
        throw Abort{Stop::Lockup};
    throw Abort{Stop::Limit};
}

void unalignedAccess(Core &c, uint32_t)
{
    if (c.port->ccr() & kCcrUnalignTrp)
        raiseFault(c, kExcUsageFault, kUnaligned);
}

void divideByZero(Core &c)
{
    if (c.port->ccr() & kCcrDiv0Trp)
        raiseFault(c, kExcUsageFault, kDivByZero);
}

void CallSupervisor(Core &c)
{
    int priority = ExecutionPriority(c);
    int exc = kExcSvCall;
    if (c.port->groupPriority(exc) >= priority) {
        exc = kExcHardFault;
        if (priority < 0) {
            lockup(c, "SVC at execution priority " + std::to_string(priority));
            throw Abort{Stop::Lockup};
        }
        c.port->recordHardFault(kHfsrForced);
    }
    c.port->setPending(exc);
    c.attention(kAttnInterrupts);
}

// --- Exception entry (B1.5.6), in two steps: the frame is pushed and time
// passes; then, at the boundary where stacking ends, the exception of
// highest priority then pending is taken (late arrival) and its vector
// fetched.

void beginEntry(Core &c, int exc)
{
    uint32_t ccr = c.port->ccr();
    bool forceAlign = ccr & kCcrStkAlign;
    uint32_t sp = c.r[13];
    bool frameptrAlign = forceAlign && (sp & 4);
    uint32_t frameptr = (sp - 0x20) & (forceAlign ? ~7u : ~3u);
    uint32_t psr = c.xpsr() & ~(1u << 9);
    if (frameptrAlign)
        psr |= 1u << 9;
    uint32_t frame[8] = {c.r[0], c.r[1], c.r[2], c.r[3], c.r[12], c.r[14], c.pc, psr};
    bool failed = false, stop = false;
    for (unsigned k = 0; k < 8; ++k) {
        Access a = rawWrite<4>(c, frameptr + 4 * k, frame[k]);
        if (a == Access::Fault)
            failed = true;
        else if (a == Access::Stop)
            stop = true;
    }
    c.r[13] = frameptr;
    c.r[14] = c.handlerMode() ? 0xFFFFFFF1u : (c.control & 2) ? 0xFFFFFFFDu : 0xFFFFFFF9u;
    c.entryExc = exc;
    c.entryReturn = c.pc;
    c.cycles += c.t->exceptionEntry;
    c.attention(kAttnEntry);
    if (stop)
        c.attention(kAttnBusStop);
    if (failed) {
        // A derived BusFault (STKERR); taken instead by late arrival when
        // of higher priority, else pending behind the exception entered.
        if (exc == kExcHardFault || exc == kExcNmi) {
            int priority = ExecutionPriority(c);
            if (priority < 0) {
                c.port->recordFault(kStkErr);
                lockup(c, std::string("stacking for ") + excName(exc) + " failed at SP " + hex(frameptr, 8));
                return;
            }
        }
        pendFault(c, kExcBusFault, kStkErr, {}, true, "bus error while stacking at " + address(frameptr));
    }
}

namespace {

// ExceptionTaken: the vector, the mode, the registers the entry changes.
void exceptionTaken(Core &c, int exc)
{
    uint32_t vector;
    Access a = rawRead<4>(c, c.port->vtor() + 4 * uint32_t(exc), vector);
    if (a != Access::Ok) {
        if (exc == kExcHardFault || exc == kExcNmi) {
            lockup(c, std::string("the vector of ") + excName(exc) + " cannot be read");
            return;
        }
        c.port->recordHardFault(kHfsrVectTbl);
        exc = kExcHardFault;
        if (rawRead<4>(c, c.port->vtor() + 4 * uint32_t(exc), vector) != Access::Ok) {
            lockup(c, "the HardFault vector cannot be read");
            return;
        }
    }
    c.setModeAndSpsel(uint32_t(exc), c.control & ~2u);
    c.it = 0;
    c.thumb = vector & 1;
    c.pc = vector & ~1u;
    c.exclusive = false;
    c.event = true;
    c.port->activate(exc);
    if (!c.thumb)
        c.attention(kAttnThumb);
    c.attention(kAttnInterrupts);
    if (c.observer)
        c.observer->exceptionEntered(exc, c.entryReturn, c.cycles);
    c.diagnostic.clear();  // said at the entry; a later one that no fault pended has no words
}

} // namespace

void finishEntry(Core &c)
{
    int exc = c.entryExc;
    c.entryExc = 0;
    int gp;
    int late = c.port->highestPending(gp);
    if (late && late != exc && gp < c.port->groupPriority(exc))
        exc = late;  // late arrival
    exceptionTaken(c, exc);
}

// --- Exception return (B1.5.8).

void exceptionReturnWritten(Core &c, uint32_t address)
{
    c.excReturn = address;
    c.npc = c.pc;  // replaced by the return
    c.attention(kAttnReturn);
}

namespace {

// A fault on exception return is taken by tail-chaining, LR keeping the
// EXC_RETURN value, no frame pushed.
void faultOnReturn(Core &c, int exc, uint32_t cfsrBits, const std::string &why)
{
    if (!pendFault(c, exc, cfsrBits, {}, false, why))
        return;
    int gp;
    int take = c.port->highestPending(gp);
    if (!take) {
        lockup(c, why);
        return;
    }
    c.r[14] = c.excReturn;
    c.entryReturn = c.pc;
    c.cycles += c.t->tailChain;
    exceptionTaken(c, take);
}

} // namespace

void exceptionReturn(Core &c)
{
    uint32_t excReturn = c.excReturn;
    int returning = int(c.ipsr);
    unsigned kind = excReturn & 0xF;
    bool toThread = kind == 0x9 || kind == 0xD;
    if ((excReturn & 0x0FFFFFF0u) != 0x0FFFFFF0u || (kind != 0x1 && !toThread) || !c.port->isActive(returning)) {
        faultOnReturn(c, kExcUsageFault, kInvPc, "invalid EXC_RETURN " + hex(excReturn, 8));
        return;
    }
    c.port->deactivate(returning);
    if (returning != kExcNmi)
        c.faultmask = false;
    bool nested = c.port->activePriority() != 256;
    if ((toThread && nested && !(c.port->ccr() & kCcrNonBaseThrdEna)) || (!toThread && !nested)) {
        c.port->activate(returning);
        faultOnReturn(c, kExcUsageFault, kInvPc, "EXC_RETURN " + hex(excReturn, 8) + " does not match the active exceptions");
        return;
    }
    if (c.observer)
        c.observer->exceptionReturned(returning, c.cycles);
    c.exclusive = false;
    c.event = true;
    // Tail-chaining: a pending exception that would preempt the code
    // returned to is taken without unstacking.
    int gp;
    int next = c.port->highestPending(gp);
    if (next) {
        uint32_t ipsr = c.ipsr;
        c.ipsr = toThread ? 0 : ipsr;  // the priority returned to, as the port now sees it
        int priority = ExecutionPriority(c);
        c.ipsr = ipsr;
        if (gp < priority) {
            c.r[14] = excReturn;
            c.cycles += c.t->tailChain;
            c.entryReturn = c.pc;
            exceptionTaken(c, next);
            return;
        }
    }
    bool psp = kind == 0xD;
    uint32_t frameptr = psp ? c.psp() : c.msp();
    uint32_t frame[8];
    for (unsigned k = 0; k < 8; ++k) {
        Access a = rawRead<4>(c, frameptr + 4 * k, frame[k]);
        if (a != Access::Ok) {
            faultOnReturn(c, kExcBusFault, kUnstkErr, "unstacking from " + hex(frameptr, 8) + " failed");
            return;
        }
    }
    uint32_t psr = frame[7];
    uint32_t sp = frameptr + 0x20;
    if ((psr & (1u << 9)) && (c.port->ccr() & kCcrStkAlign))
        sp |= 4;
    if (psp)
        c.setPsp(sp);
    else
        c.setMsp(sp);
    c.setModeAndSpsel(toThread ? 0 : (psr & 0x1FF), (c.control & ~2u) | (psp ? 2u : 0u));
    c.r[0] = frame[0], c.r[1] = frame[1], c.r[2] = frame[2], c.r[3] = frame[3];
    c.r[12] = frame[4], c.r[14] = frame[5];
    c.pc = frame[6] & ~1u;
    c.setApsr(psr);
    c.it = uint8_t(((psr >> 25) & 3) | ((psr >> 10) & 0x3F) << 2);
    c.thumb = psr & (1u << 24);
    if (!c.thumb)
        c.attention(kAttnThumb);
    c.cycles += c.t->exceptionReturn;
    c.attention(kAttnInterrupts);
    if (toThread && (c.port->scr() & 2))
        c.sleeping = true;  // SLEEPONEXIT
}

bool executeNever(uint32_t addr) { return (addr >= 0x40000000 && addr < 0x60000000) || addr >= 0xA0000000; }

// --- The attention service: what happens between instructions.

std::optional<Stop> service(Core &c)
{
    for (int round = 0; round < 64; ++round) {
        if (c.locked)
            return Stop::Lockup;
        uint32_t attn = c.attn;
        c.attn = 0;
        c.limit = c.runLimit;
        if (attn & kAttnHalt) {
            // What was still to do (a fault due on the next instruction,
            // an entry half made) waits for the next run.
            c.attn |= attn & ~kAttnHalt;
            return Stop::Halt;
        }
        if (attn & kAttnBusStop) {
            c.attn |= attn & ~kAttnBusStop;
            return Stop::Bus;
        }
        if (attn & kAttnReturn) {
            exceptionReturn(c);
            attn |= kAttnInterrupts;
            if (c.locked)
                return Stop::Lockup;
        }
        if (attn & kAttnEntry) {
            if (c.cycles >= c.runLimit) {
                c.attention(kAttnEntry | (attn & kAttnInterrupts));
                return Stop::Limit;
            }
            finishEntry(c);
            if (c.locked)
                return Stop::Lockup;
            if (c.attn)
                continue;  // the new handler's first instruction may itself be due a look
        }
        if ((attn & kAttnThumb) && !c.thumb) {
            // The instruction at PC cannot run with EPSR.T 0: UsageFault
            // INVSTATE, its frame showing T = 0.
            if (!pendFault(c, kExcUsageFault, kInvState, {}))
                return Stop::Lockup;
            c.attn &= ~kAttnThumb;
        }
        // The pending exception of highest priority, if it preempts.
        int gp;
        int exc = c.port->highestPending(gp);
        if (exc && gp < ExecutionPriority(c)) {
            c.sleeping = false;
            beginEntry(c, exc);
            if (c.locked)
                return Stop::Lockup;
            continue;
        }
        if (c.sleeping) {
            if (wakeUpPending(c) || (c.wfe && c.event)) {
                c.sleeping = false;
                if (c.wfe)
                    c.event = false;
            } else {
                return Stop::Sleep;
            }
        }
        if (!c.attn)
            return std::nullopt;
    }
    return std::nullopt;
}

// --- Special registers (B5.2.2 MRS, B5.2.3 MSR, B5.2.1 CPS).

uint32_t readSpecial(Core &c, unsigned sysm)
{
    bool priv = c.privileged();
    switch (sysm >> 3) {
    case 0: {
        uint32_t v = 0;
        if (sysm & 1)
            v |= c.ipsr;
        if (!(sysm & 4))
            v |= c.apsr();
        return v;  // EPSR reads as zero
    }
    case 1:
        if (!priv)
            return 0;
        return (sysm & 7) == 0 ? c.msp() : (sysm & 7) == 1 ? c.psp() : 0;
    case 2:
        switch (sysm & 7) {
        case 0: return priv ? c.primask : 0;
        case 1: case 2: return priv ? c.basepri : 0;
        case 3: return priv ? c.faultmask : 0;
        case 4: return c.control & 3;
        }
        return 0;
    }
    return 0;
}

void writeSpecial(Core &c, unsigned sysm, unsigned mask, uint32_t value)
{
    bool priv = c.privileged();
    switch (sysm >> 3) {
    case 0:
        if (!(sysm & 4) && (mask & 2)) {
            c.nzcv = value >> 28;
            c.q = value >> 27 & 1;
        }
        return;
    case 1:
        if (!priv)
            return;
        if ((sysm & 7) == 0)
            c.setMsp(value);
        else if ((sysm & 7) == 1)
            c.setPsp(value);
        return;
    case 2:
        if (!priv && (sysm & 7) != 4)
            return;
        switch (sysm & 7) {
        case 0: c.primask = value & 1; break;
        case 1: c.basepri = uint8_t(value & 0xE0); break;  // three bits implemented
        case 2: {
            uint8_t v = uint8_t(value & 0xE0);
            if (v != 0 && (v < c.basepri || c.basepri == 0))
                c.basepri = v;
            break;
        }
        case 3:
            if (ExecutionPriority(c) > -1 || !(value & 1))
                c.faultmask = value & 1;
            break;
        case 4:
            if (!priv)
                return;
            c.setModeAndSpsel(c.ipsr, c.handlerMode() ? ((c.control & ~1u) | (value & 1))
                                                      : (value & 3));
            return;
        }
        c.attention(kAttnInterrupts);
        return;
    }
}

void CPS(Core &c, const Decoded &d)
{
    if (!c.privileged())
        return;
    bool disable = d.cond;
    if (d.aux & 2)
        c.primask = disable;
    if (d.aux & 1) {
        if (!disable)
            c.faultmask = false;
        else if (ExecutionPriority(c) > -1)
            c.faultmask = true;
    }
    c.attention(kAttnInterrupts);
}

void WFI(Core &c, const Decoded &)
{
    if (!wakeUpPending(c)) {
        c.sleeping = true;
        c.wfe = false;
        c.attention(kAttnInterrupts);
    }
}

void WFE(Core &c, const Decoded &)
{
    if (c.event) {
        c.event = false;
        return;
    }
    if (!wakeUpPending(c)) {
        c.sleeping = true;
        c.wfe = true;
        c.attention(kAttnInterrupts);
    }
}

} // namespace board::engine::native

namespace board::engine {

const char *faultStatusWords(uint32_t cfsr)
{
    using namespace native;
    struct Bit
    {
        uint32_t bit;
        const char *what;
    };
    static const Bit kBits[] = {
        {kUndefInstr, "undefined instruction"}, {kInvState, "an address without the Thumb bit (invalid state)"},
        {kInvPc, "an invalid exception return"}, {kNoCp, "coprocessor instruction (there is no coprocessor)"},
        {kUnaligned, "unaligned access"}, {kDivByZero, "divide by zero"},
        {kIbusErr, "instruction fetch bus error"}, {kStkErr, "bus error while stacking"},
        {kUnstkErr, "bus error while unstacking"}, {kIaccViol, "instruction fetch from an execute-never address"},
        {kDaccViol, "data access violation"},
    };
    for (const Bit &b : kBits)
        if (cfsr & b.bit)
            return b.what;
    return nullptr;
}

} // namespace board::engine
