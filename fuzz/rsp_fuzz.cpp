// The gdb stub's framing and commands on any bytes off the socket: packets
// never longer than the limit, every reply no longer than the packet size
// the stub offers, and every reply, framed, read back as exactly itself.
//
// Input: the bytes a debugger would send, cut into the reader's feeds at
// each 0xff (so that packets arrive split in all ways); every whole packet
// goes to the commands, against a small target with flash, RAM and one
// peripheral word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol.h"
#include "rsp.h"

namespace {

using namespace board::debug;

class MemoryTarget : public DebugTarget
{
public:
    uint8_t flash[0x400] = {}, ram[0x400] = {};
    uint32_t regs[kRegCount] = {};
    int breaks = 0;

    Stop resume(const Resume &, Poll &) override { return {}; }
    void debuggerAttached(bool) override {}
    uint32_t readRegister(Reg r) override { return regs[int(r)]; }
    bool writeRegister(Reg r, uint32_t v) override
    {
        regs[int(r)] = v;
        return true;
    }
    uint8_t *at(uint32_t a)
    {
        if (a < sizeof flash) return &flash[a];
        if (a >= 0x20000000 && a - 0x20000000 < sizeof ram) return &ram[a - 0x20000000];
        return nullptr;
    }
    size_t readMemory(uint32_t addr, uint8_t *out, size_t len) override
    {
        size_t n = 0;
        for (; n < len; ++n) {
            uint8_t *p = at(addr + uint32_t(n));
            if (!p)
                break;
            out[n] = *p;
        }
        return n;
    }
    bool writeMemory(uint32_t addr, const uint8_t *d, size_t len) override
    {
        for (size_t n = 0; n < len; ++n) {
            uint8_t *p = at(addr + uint32_t(n));
            if (!p)
                return false;
            *p = d[n];
        }
        return true;
    }
    bool insertBreakpoint(BreakKind, uint32_t, uint32_t) override
    {
        ++breaks;
        return true;
    }
    void removeBreakpoint(BreakKind, uint32_t, uint32_t) override
    {
        if (--breaks < 0)
            std::abort();  // removed what was never inserted
    }
    void reset() override { std::memset(regs, 0, sizeof regs); }
    std::string stats() override { return "stats"; }
    std::string time() override { return "time"; }
    void kill() override {}
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkReply(const std::string &reply)
{
    check(reply.size() <= kPacketSize);
    RspReader back(kPacketSize * 2 + 16);
    std::vector<RspEvent> ev;
    back.feed(framePacket(reply), ev);
    check(ev.size() == 1 && ev[0].kind == RspEvent::Packet && unescapeBinary(ev[0].payload) == reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemoryTarget target;
    Protocol proto(target);
    RspReader reader(512);
    std::vector<RspEvent> ev;
    size_t from = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0xff)
            continue;
        reader.feed(data + from, i - from, ev);
        from = i + 1;
    }
    for (const RspEvent &e : ev) {
        if (e.kind != RspEvent::Packet)
            continue;
        check(e.payload.size() <= reader.maxPayload());
        Action a = proto.handle(e.payload);
        checkReply(a.reply);
        for (const std::string &o : a.output)
            checkReply("O" + toHex(o));
        Stop s;
        s.kind = StopKind(uint8_t(e.payload.size()) % 9);
        s.address = uint32_t(e.payload.size());
        checkReply(proto.stopReply(s));
    }
    check(int(proto.breakpointCount()) == target.breaks);
    proto.dropBreakpoints();
    check(target.breaks == 0);
    return 0;
}
