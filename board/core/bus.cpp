#include "bus.h"

#include <sstream>

#include "board.h"
#include "hex.h"

namespace board {

using engine::BusResult;

namespace {

constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;

// A block with nothing due by `now` only moves its clock (the contract of
// Device::advance), which spares a poll the model's own event loop.
inline void moveTo(Device &d, bool due, Cycle now)
{
    if (due)
        d.advance(now);
    else
        d.catchUp(now);
}

} // namespace

// Waits are skipped with fast-forward, unless an observer wants every
// instruction; without, one is still looked for when nothing could ever
// end it, so that the run ends rather than polls for ever.
inline bool BoardBus::skipsWaits() const { return b_.opt_.skipIdle && !b_.observing(); }
inline bool BoardBus::looksForWait(bool skip) const { return skip || b_.scheduler_.nextEvent() == kNever; }

struct BoardBus::Target
{
    Device *dev = nullptr;
    uint32_t offset = 0;
};

BusResult BoardBus::unmodelled(uint32_t addr, bool write, uint32_t pc, const std::string &what)
{
    if (b_.opt_.ignoreUnmodelled) {
        if (!b_.ignoredReported_[addr]) {
            b_.ignoredReported_[addr] = true;
            std::string line = std::string("veltrane-board: ignored ") + (write ? "write" : "read") + " of " +
                               hex(addr) + " at pc " + b_.where(pc) + ": " + what;
            if (b_.onNotice)
                b_.onNotice(line);
            else
                fprintf(stderr, "%s\n", line.c_str());
        }
        return BusResult::Ok;
    }
    b_.end(EndReason::Unmodelled, std::string("unmodelled ") + (write ? "write to " : "read of ") + hex(addr) +
                                      " at pc " + b_.where(pc) + ": " + what);
    return BusResult::Stop;
}

BusResult BoardBus::failed(Access a, uint32_t addr, bool write, uint32_t pc, const Device &dev)
{
    if (a == Access::Unknown)
        return unmodelled(addr, write, pc, std::string("no register of ") + dev.name() + " at this offset");
    b_.end(EndReason::Unsupported,
           (write ? "write to " : "read of ") + hex(addr) + " at pc " + b_.where(pc) + ": " + dev.diagnostic());
    return BusResult::Stop;
}

void BoardBus::notify(const BusAccess &a)
{
    for (RunObserver *o : b_.observers_)
        o->busAccess(a);
}

inline bool BoardBus::resolve(uint32_t addr, bool write, const engine::AccessContext &at, Target &t, BusResult &r,
                              bool debugger)
{
    if (addr - kPeriphBase < kPeriphSize) {
        const Slot *slot = b_.chip_.slotAt(addr);
        const SysCtl &sc = b_.chip_.sysctl();
        if (slot && (slot->dcGroup < 0 || sc.present(slot->dcGroup, slot->dcMask)) &&
            (slot->gateGroup < 0 || b_.opt_.qemuLike || debugger || sc.clocked(slot->gateGroup, slot->gateMask)))
            [[likely]] {
            t = {slot->dev, addr - slot->base};
            return true;
        }
    }
    return resolveElsewhere(addr, write, at, t, r);
}

// The core's private blocks, and every access that does not reach a block.
bool BoardBus::resolveElsewhere(uint32_t addr, bool write, const engine::AccessContext &at, Target &t, BusResult &r)
{
    if (addr - kPeriphBase < kPeriphSize) {
        r = refuse(addr, write, at.pc, b_.chip_.slotAt(addr));
        return false;
    }
    if (addr - kPpbBase < kPpbSize) {
        Device *d = b_.chip_.privateDevice(addr, t.offset);
        if (!d) {
            r = unmodelled(addr, write, at.pc, "no model of this core register");
            return false;
        }
        t.dev = d;
        return true;
    }
    b_.busFault_ = std::string(write ? "write to " : "read of ") + "unmapped address " + hex(addr);
    r = BusResult::Fault;
    return false;
}

// Why a peripheral slot does not answer: nothing there, a block the chip
// lacks, or one whose clock is off.
BusResult BoardBus::refuse(uint32_t addr, bool write, uint32_t pc, const Slot *slot)
{
    if (!slot) {
        const char *name = Chip::unmodelledName(addr);
        return unmodelled(addr, write, pc, name ? std::string(name) + " is not modelled" : "no model at this address");
    }
    if (slot->dcGroup >= 0 && !b_.chip_.sysctl().present(slot->dcGroup, slot->dcMask))
        b_.busFault_ = std::string(slot->dev->name()) + " is absent on this chip";
    else
        b_.busFault_ = std::string(slot->dev->name()) + " " + (write ? "written" : "read") + " at " + hex(addr) +
                       " while its clock is off (RCGC" + std::to_string(slot->gateGroup) + ")";
    return BusResult::Fault;
}

BusResult BoardBus::read(uint32_t addr, unsigned size, uint32_t &value, const engine::AccessContext &at)
{
    uint64_t seq = ++seq_;
    // A poll of a steady register with nothing touched since, and no one
    // watching each access: the answer is the last one.
    if (addr == steady_.addr && size == steady_.size && at.cycle < steady_.until &&
        b_.scheduler_.touches() == steady_.touches && b_.observers_.empty()) [[likely]] {
        steady_.dev->catchUp(at.cycle);
        value = steady_.value;
        b_.noteSp(at.sp);
        // No observer here: skipping is fast-forward's alone.
        if (b_.opt_.skipIdle || steady_.noEvents)
            lookForWait(addr, value, seq, at, true, b_.opt_.skipIdle);
        return BusResult::Ok;
    }
    return readBlock(addr, size, value, at, seq);
}

// Kept apart from the steady answer above, which then needs none of the
// registers this one saves.
BusResult BoardBus::readBlock(uint32_t addr, unsigned size, uint32_t &value, const engine::AccessContext &at,
                              uint64_t seq)
{
    value = 0;
    Target t;
    BusResult r = BusResult::Ok;
    if (!resolve(addr, false, at, t, r))
        return r;
    bool due = b_.scheduler_.nextEvent(t.dev) <= at.cycle;
    moveTo(*t.dev, due, at.cycle);
    uint32_t v = 0;
    Access a = t.dev->read(t.offset & ~3u, v);
    if (a != Access::Ok) [[unlikely]]
        return failed(a, addr, false, at.pc, *t.dev);
    if (size < 4)
        v = (v >> ((addr & 3) * 8)) & ((1u << (size * 8)) - 1);
    value = v;
    b_.noteSp(at.sp);
    // Nothing moved: no event was due and the read changed nothing.
    bool steady = false;
    if (due || !t.dev->readIsQuiet(t.offset & ~3u)) {
        b_.afterAccess(t.dev, due);
    } else if (t.dev->readIsSteady(t.offset & ~3u)) {
        steady_ = {addr, size, v, t.dev, b_.scheduler_.nextEvent(t.dev), b_.scheduler_.touches(),
                   b_.scheduler_.nextEvent() == kNever};
        steady = true;
    }
    if (!b_.observers_.empty())
        notify({addr, size, false, v, at.pc, at.cycle, t.dev, t.offset});
    if (bool skip = skipsWaits(); looksForWait(skip))
        lookForWait(addr, v, seq, at, steady, skip);
    return BusResult::Ok;
}

// A read that repeats the one before it in a loop that does nothing else,
// or a poll's first read of a value it was seen waiting on (the idle
// detector says), belongs to a wait: time jumps to the next event.
void BoardBus::lookForWait(uint32_t addr, uint32_t v, uint64_t seq, const engine::AccessContext &at, bool steady,
                           bool skip)
{
    IdleDetector::Period p;
    if (!b_.idle_.noteRead(*b_.engine_, addr, v, seq, at, b_.flash_.data(), uint32_t(b_.flash_.size()), p, steady) ||
        b_.chip_.nvic().toTake(b_.engine_->reg(engine::Reg::PRIMASK) & 1))
        return;
    Cycle target = std::min(b_.scheduler_.nextEvent(), b_.host_ ? b_.host_->limit(b_) : kNever);
    if (target == kNever) {
        b_.waitingForever_ = true;
        b_.engine_->requestStop();
    } else if (skip) {
        b_.idle_.skipPasses(*b_.engine_, p, at.cycle, target);
    }
}

BusResult BoardBus::write(uint32_t addr, unsigned size, uint32_t value, const engine::AccessContext &at)
{
    return store(addr, size, value, at, false);
}

bool BoardBus::debugWrite(uint32_t addr, unsigned size, uint32_t value)
{
    return store(addr, size, value, {b_.pc(), b_.now(), b_.engine_->reg(engine::Reg::SP)}, true) == BusResult::Ok;
}

BusResult BoardBus::store(uint32_t addr, unsigned size, uint32_t value, const engine::AccessContext &at, bool debugger)
{
    ++seq_;
    Target t;
    BusResult r = BusResult::Ok;
    if (!resolve(addr, true, at, t, r, debugger))
        return r;
    bool due = b_.scheduler_.nextEvent(t.dev) <= at.cycle;
    moveTo(*t.dev, due, at.cycle);
    Access a = size == 4 ? t.dev->write(t.offset & ~3u, value) : t.dev->writeNarrow(t.offset, value, size);
    if (debugger && a != Access::Ok)
        return BusResult::Fault;  // the debugger hears of it; the run does not end
    if (a != Access::Ok)
        return failed(a, addr, true, at.pc, *t.dev);
    if (t.dev == &b_.chip_.sysctl()) {
        uint32_t hz = b_.time_.hz() ? b_.time_.hz() : 1;
        uint32_t sps = b_.chip_.sysctl().adcSamplesPerSecond();
        b_.chip_.adc().setConversionCycles((hz + sps - 1) / sps);
    }
    b_.afterAccess(t.dev, due);
    if (!debugger && !b_.observers_.empty())
        notify({addr, size, true, value, at.pc, at.cycle, t.dev, t.offset});
    return BusResult::Ok;
}

} // namespace board
