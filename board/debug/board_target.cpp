#include "board_target.h"

#include <cstdio>
#include <sstream>

namespace board::debug {

namespace {

constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;

bool inFlash(uint32_t a) { return a - kFlashBase < kFlashSize; }
bool inRam(uint32_t a) { return a - kRamBase < kRamSize; }

} // namespace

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
    // Register blocks take the debugger's stores as the CPU's, whole words
    // where the debugger gives whole words.
    if (addr - kPeriphBase >= kPeriphSize && addr - kPpbBase >= kPpbSize)
        return false;  // flash and RAM: the board has no writer for a debugger yet
    for (size_t n = 0; n < len;) {
        uint32_t a = addr + uint32_t(n);
        uint32_t offset = 0;
        Device *dev = deviceAt(a, offset);
        if (!dev)
            return false;
        Access r;
        if ((a & 3) == 0 && len - n >= 4) {
            uint32_t v = uint32_t(data[n]) | uint32_t(data[n + 1]) << 8 | uint32_t(data[n + 2]) << 16 |
                         uint32_t(data[n + 3]) << 24;
            r = dev->write(offset, v);
            n += 4;
        } else {
            r = dev->writeNarrow(offset, data[n], 1);
            n += 1;
        }
        if (r != Access::Ok)
            return false;
    }
    return true;
}

bool BoardTarget::insertBreakpoint(BreakKind kind, uint32_t addr, uint32_t len)
{
    breaks_.insert({int(kind), addr, len});
    return true;
}

void BoardTarget::removeBreakpoint(BreakKind kind, uint32_t addr, uint32_t len)
{
    breaks_.erase({int(kind), addr, len});
}

Stop BoardTarget::resume(const Resume &, Poll &)
{
    // Running under the debugger needs the board's run to halt and resume
    // (see the header); until the board offers that, the run is reported
    // over at once rather than pretending to run.
    Stop s;
    s.kind = StopKind::Exited;
    s.exitCode = 6;
    s.message = "this board cannot yet run under a debugger";
    return s;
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
