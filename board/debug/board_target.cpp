#include "board_target.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace board::debug {

namespace {

constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;

bool inFlash(uint32_t a) { return a - kFlashBase < kFlashSize; }
bool inRam(uint32_t a) { return a - kRamBase < kRamSize; }

Stop stopOf(StopKind k)
{
    Stop s;
    s.kind = k;
    return s;
}

} // namespace

BoardTarget::BoardTarget(Board &board, Host *outer) : b_(board), outer_(outer) { b_.addObserver(this); }

BoardTarget::~BoardTarget() { b_.removeObserver(this); }

bool BoardTarget::writeRegister(Reg r, uint32_t value)
{
    b_.cpu().setReg(r, value);
    return true;
}

Device *BoardTarget::deviceAt(uint32_t addr, uint32_t &offset)
{
    if (addr - kPeriphBase < kPeriphSize) {
        const Slot *s = b_.chip().slotAt(addr);
        if (!s)
            return nullptr;
        offset = addr - s->base;
        return s->dev;
    }
    if (addr - kPpbBase < kPpbSize)
        return b_.chip().privateDevice(addr, offset);
    return nullptr;
}

bool BoardTarget::peekWord(uint32_t addr, uint32_t &value)
{
    if (inFlash(addr) || inRam(addr)) {
        value = b_.readWord(addr);
        return true;
    }
    uint32_t offset = 0;
    Device *dev = deviceAt(addr, offset);
    // No clock gate and no presence check: a probe's view, not the CPU's.
    // Offsets without a register inside a modelled block read 0, so that a
    // dump across a block's gaps goes on.
    if (!dev)
        return false;
    Access a = dev->peek(offset, value);
    if (a == Access::Unknown)
        value = 0;
    return a != Access::Unsupported;
}

size_t BoardTarget::readMemory(uint32_t addr, uint8_t *out, size_t len)
{
    size_t n = 0;
    while (n < len) {
        uint32_t a = addr + uint32_t(n);
        uint32_t w;
        if (!peekWord(a & ~3u, w))
            break;
        for (uint32_t k = a & 3; k < 4 && n < len; ++k)
            out[n++] = uint8_t(w >> (8 * k));
    }
    return n;
}

bool BoardTarget::writeMemory(uint32_t addr, const uint8_t *data, size_t len)
{
    // Flash as a probe's loader programs it, RAM as stored.
    if (inFlash(addr) || inRam(addr))
        return b_.debugWrite(addr, data, len);
    // Register blocks take the debugger's stores as the CPU's, whole words
    // where the debugger gives whole words.
    if (addr - kPeriphBase >= kPeriphSize && addr - kPpbBase >= kPpbSize)
        return false;
    for (size_t n = 0; n < len;) {
        uint32_t a = addr + uint32_t(n);
        uint32_t offset = 0;
        if (!deviceAt(a, offset))
            return false;
        bool ok;
        if ((a & 3) == 0 && len - n >= 4) {
            uint32_t v = uint32_t(data[n]) | uint32_t(data[n + 1]) << 8 | uint32_t(data[n + 2]) << 16 |
                         uint32_t(data[n + 3]) << 24;
            ok = b_.debugStore(a, 4, v);
            n += 4;
        } else {
            ok = b_.debugStore(a, 1, data[n]);
            n += 1;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool BoardTarget::insertBreakpoint(BreakKind kind, uint32_t addr, uint32_t len)
{
    if (kind == BreakKind::Software || kind == BreakKind::Hardware) {
        if (!inFlash(addr) && !inRam(addr))
            return false;
    } else {
        // Data watchpoints on RAM and on register blocks: flash is read by
        // the fetch path, which nothing watches.
        bool ram = inRam(addr) && inRam(addr + len - 1);
        bool dev = (addr - kPeriphBase < kPeriphSize && addr + len - 1 - kPeriphBase < kPeriphSize) ||
                   (addr - kPpbBase < kPpbSize && addr + len - 1 - kPpbBase < kPpbSize);
        if (!ram && !dev)
            return false;
    }
    breaks_.insert({int(kind), addr, len});
    updateWatches();
    return true;
}

void BoardTarget::removeBreakpoint(BreakKind kind, uint32_t addr, uint32_t len)
{
    breaks_.erase({int(kind), addr, len});
    updateWatches();
}

void BoardTarget::updateWatches()
{
    code_.clear();
    uint32_t lo = ~0u, hi = 0;
    for (const auto &[k, a, l] : breaks_) {
        if (k <= int(BreakKind::Hardware)) {
            code_.insert(a);
        } else if (inRam(a)) {
            lo = std::min(lo, a);
            hi = std::max(hi, a + l);
        }
    }
    // An access that starts up to 3 bytes below a watched byte overlaps it.
    if (lo < hi)
        b_.watchRam(std::max(kRamBase, lo - 3), hi);
    else
        b_.watchRam(0, 0);
    b_.observersChanged();
}

void BoardTarget::kill()
{
    killed_ = true;
    end_ = {EndReason::Host, "the debugger ended the run"};
}

void BoardTarget::debuggerAttached(bool attached)
{
    attached_ = attached;
    b_.observersChanged();
}

// ------------------------------------------------------------- the run

// While a debugger is attached every instruction is seen: fast-forwarding
// would jump over breakpoints and watched accesses inside waiting loops.
bool BoardTarget::wantsInstructions() const { return poll_ && attached_; }

bool BoardTarget::instruction(uint32_t pc, Cycle)
{
    if (!poll_ || !attached_)
        return false;
    if (first_) {
        first_ = false;
        if (pc == resumePc_)
            return false;
    }
    if (mode_ == ResumeMode::Range && (pc < rangeStart_ || pc >= rangeEnd_)) {
        pending_ = stopOf(StopKind::Stepped);
        return true;
    }
    if (code_.count(pc)) {
        pending_ = stopOf(StopKind::Breakpoint);
        return true;
    }
    return false;
}

void BoardTarget::exceptionEntered(int exc, uint32_t, Cycle)
{
    first_ = false;
    if (!poll_ || !attached_ || exc < 3 || exc > 6 || pending_)
        return;
    // HardFault, MemManage, BusFault, UsageFault: the debugger sees the
    // handler's first instruction.
    Stop s = stopOf(StopKind::Fault);
    s.exception = exc;
    // A bus error the core could not take as BusFault is still one to gdb.
    const NvicState &n = b_.nvic().state();
    s.busError = exc == 5 || (exc == 3 && (n.hfsr & 0x40000000) && (n.cfsr & 0xFF00));
    s.message = "the core took " + b_.exceptionName(exc) + " (exception " + std::to_string(exc) + ")";
    pending_ = s;
    b_.requestStop();
}

void BoardTarget::watched(uint32_t addr, unsigned size, bool write)
{
    if (!poll_ || !attached_ || pending_)
        return;
    for (const auto &[k, a, l] : breaks_) {
        BreakKind kind = BreakKind(k);
        if (kind < BreakKind::Write || addr + size <= a || addr >= a + l)
            continue;
        if ((kind == BreakKind::Write && !write) || (kind == BreakKind::Read && write))
            continue;
        Stop s = stopOf(StopKind::Watchpoint);
        s.watch = kind;
        s.address = std::max(addr, a);
        pending_ = s;
        b_.requestStop();  // after the accessing instruction completes
        return;
    }
}

void BoardTarget::busAccess(const BusAccess &a) { watched(a.addr, a.size, a.write); }

void BoardTarget::ramAccess(uint32_t addr, unsigned size, bool write, uint32_t, const engine::AccessContext &)
{
    watched(addr, size, write);
}

bool BoardTarget::boundary(Board &b)
{
    if (pending_)
        return false;
    if (outer_ && !outer_->boundary(b)) {
        outerEnded_ = true;
        return false;
    }
    // The debugger's Ctrl-C, or one that comes: looked at every few
    // milliseconds of host time.
    auto now = std::chrono::steady_clock::now();
    if (poll_ && now - lastPoll_ >= std::chrono::milliseconds(2)) {
        lastPoll_ = now;
        if (poll_->haltRequested()) {
            pending_ = stopOf(StopKind::Interrupted);
            return false;
        }
    }
    return true;
}

Cycle BoardTarget::limit(Board &b)
{
    Cycle l = outer_ ? outer_->limit(b) : kNever;
    // With a debugger attached the board never waits for good: it may be
    // halted at any time.
    if (attached_)
        l = std::min<Cycle>(l, b.now() + b.clockHz() / 1000 + 1);
    return l;
}

Stop BoardTarget::ended(const RunEnd &e)
{
    Stop s;
    if (!outerEnded_ && attached_) {
        switch (e.reason) {
        case EndReason::Host:
            s.kind = mode_ == ResumeMode::Continue ? StopKind::Interrupted : StopKind::Stepped;
            return s;
        case EndReason::Breakpoint:
            s.kind = StopKind::Bkpt;
            s.message = e.message;
            return s;
        case EndReason::Unmodelled: case EndReason::Unsupported: case EndReason::Lockup: case EndReason::Stuck:
            s.kind = StopKind::Trap;
            s.message = e.message;
            return s;
        default:
            break;
        }
    }
    end_ = e;
    s.kind = StopKind::Exited;
    s.exitCode = exitCode ? exitCode(e) : 0;
    s.message = e.message;
    return s;
}

Stop BoardTarget::resume(const Resume &how, Poll &poll)
{
    if (killed_) {
        Stop s = stopOf(StopKind::Exited);
        s.message = end_.message;
        return s;
    }
    poll_ = &poll;
    pending_.reset();
    outerEnded_ = false;
    mode_ = how.mode;
    rangeStart_ = how.start, rangeEnd_ = how.end;
    resumePc_ = b_.pc();
    first_ = true;
    b_.observersChanged();
    if (onHold)
        onHold(false);
    RunEnd e = mode_ == ResumeMode::Step && attached_ ? b_.step(*this) : b_.run(*this);
    if (onHold)
        onHold(true);
    poll_ = nullptr;
    b_.observersChanged();
    if (pending_ && !outerEnded_) {
        Stop s = *pending_;
        pending_.reset();
        return s;
    }
    return ended(e);
}

std::string BoardTarget::time()
{
    char b[128];
    std::snprintf(b, sizeof b, "cycles %llu, simulated %.9f s, instructions %llu, clock %u Hz",
                  static_cast<unsigned long long>(b_.now()), double(b_.psAt(b_.now())) * 1e-12,
                  static_cast<unsigned long long>(b_.instructions()), b_.clockHz());
    return b;
}

std::string BoardTarget::stats()
{
    if (statsText)
        return statsText();
    std::ostringstream o;
    o << "instructions " << b_.instructions() << " (" << b_.instructionsSkipped() << " fast-forwarded)\n"
      << "cycles " << b_.now() << ", simulated " << double(b_.psAt(b_.now())) * 1e-12 << " s\n";
    for (const auto &[exc, h] : b_.handlerStats())
        o << "exception " << exc << " (" << b_.exceptionName(exc) << "): " << h.entries << " entries, "
          << h.completed << " returns\n";
    const StackStats &st = b_.stack();
    if (st.top && st.deepestWrite != ~0u)
        o << "stack: " << (*st.top - st.deepestWrite) << " bytes used of " << (st.base ? *st.top - *st.base : 0)
          << "\n";
    o << "pc5 edges " << b_.pc5Edges() << "\n"
      << "uart0: " << b_.uart(0).state().framesOut << " bytes out, " << b_.uart(0).state().framesIn << " in";
    return o.str();
}

} // namespace board::debug
