// A bare machine around an engine for the engine's tests: flash and RAM
// buffers, a bus that records what reaches it, and an exception port that
// keeps the NVIC's state as plainly as the architecture describes it.
#ifndef TESTS_BOARD_ENGINE_MACHINE_H
#define TESTS_BOARD_ENGINE_MACHINE_H

#include <array>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"

namespace enginetest {

using namespace board::engine;

// One access as FakeBus logs it, in the order the engine made them. A faulted access leaves no
// entry, and pc and cycle come from the engine's AccessContext, so tests can compare when and from
// where an access was made as well as its data.
struct BusAccess
{
    bool write;
    uint32_t addr;
    unsigned size;
    uint32_t value;
    uint32_t pc;
    Cycle cycle;
};

// Every address answers with the word last written there (0 at first),
// except the ranges set to fault.
class FakeBus : public Bus
{
public:
    // Words are keyed by the exact address, so a read at 0x1001 does not see part of a word
    // written at 0x1000. On a fault, value is left untouched.
    BusResult read(uint32_t addr, unsigned size, uint32_t &value, const AccessContext &at) override
    {
        if (faults(addr))
            return BusResult::Fault;
        auto it = words.find(addr);
        value = it == words.end() ? 0 : it->second;
        // After 0x12345678 is written, a 2-byte read at the same address gives 0x5678. Size 4
        // skips the mask because shifting a 32-bit value by 32 is undefined.
        if (size < 4)
            value &= (1u << (8 * size)) - 1;
        log.push_back({false, addr, size, value, at.pc, at.cycle});
        // Called after the access is logged, so the callback finds it at the end of log.
        if (onRead)
            onRead(addr);
        return BusResult::Ok;
    }
    BusResult write(uint32_t addr, unsigned size, uint32_t value, const AccessContext &at) override
    {
        if (faults(addr))
            return BusResult::Fault;
        // The value replaces the whole entry whatever the size; it is read() that narrows.
        words[addr] = value;
        log.push_back({true, addr, size, value, at.pc, at.cycle});
        if (onWrite)
            onWrite(addr, value);
        return BusResult::Ok;
    }
    // Tests the access's first address alone, not the bytes that follow it.
    bool faults(uint32_t addr) const
    {
        for (auto [lo, hi] : faultRanges)
            if (addr >= lo && addr <= hi)
                return true;
        return false;
    }

    std::map<uint32_t, uint32_t> words;
    std::vector<BusAccess> log;
    std::vector<std::pair<uint32_t, uint32_t>> faultRanges;  // inclusive
    std::function<void(uint32_t)> onRead;
    std::function<void(uint32_t, uint32_t)> onWrite;
};

// The 16 architectural numbers, then 32 external interrupts; number 16 is the first of those.
// Index 0 is no exception, so the scans below start at 1.
inline constexpr int kExceptions = 16 + 32;

class FakePort : public ExceptionPort
{
public:
    FakePort()
    {
        // MemManage, BusFault and UsageFault (4 to 6) start disabled, as after a hardware reset; a
        // test that wants them taken sets enabled itself.
        for (int e = 0; e < kExceptions; ++e)
            enabled[e] = !(e >= 4 && e <= 6);
    }
    // Reset, NMI and HardFault have fixed priorities, so their entries in priority are ignored.
    int priorityOf(int e) const { return e == 1 ? -3 : e == 2 ? -2 : e == 3 ? -1 : priority[e]; }
    // Clears the subpriority bits: with PRIGROUP 5 the mask is 0x3F, so 0xA0 becomes 0x80.
    // Negative priorities return early, as the final & 0xFF would make them positive.
    int groupOf(int p) const
    {
        if (p < 0)
            return p;
        unsigned prigroup = (aircr_ >> 8) & 7;
        return p & ~((2 << prigroup) - 1) & 0xFF;
    }
    int highestPending(int &gp) override
    {
        int best = 0, bestPri = 1000;
        // Candidates compete on their full priority, and the strict < gives a tie to the lowest
        // number. The caller gets the group priority, with 256, below every real priority, when
        // nothing is pending.
        for (int e = 1; e < kExceptions; ++e)
            if (pending[e] && enabled[e] && priorityOf(e) < bestPri)
                best = e, bestPri = priorityOf(e);
        gp = best ? groupOf(bestPri) : 256;
        return best;
    }
    int activePriority() override
    {
        // The minimum over all active exceptions, not the latest entered; 256 means none is
        // active.
        int p = 256;
        for (int e = 1; e < kExceptions; ++e)
            if (active[e])
                p = std::min(p, groupOf(priorityOf(e)));
        return p;
    }
    int groupPriority(int e) override { return groupOf(priorityOf(e)); }
    bool isActive(int e) override { return active[e]; }
    void setPending(int e) override { pending[e] = true; }
    void activate(int e) override
    {
        // Clearing pending here lets the same exception be pended again while it is active.
        pending[e] = false;
        active[e] = true;
        entered.push_back(e);
    }
    void deactivate(int e) override { active[e] = false; }
    bool faultEnabled(int e) override { return enabled[e]; }
    uint32_t vtor() override { return vtor_; }
    uint32_t ccr() override { return ccr_; }
    uint32_t aircr() override { return aircr_; }
    uint32_t scr() override { return scr_; }
    void recordFault(uint32_t bits, std::optional<uint32_t> b, std::optional<uint32_t> m) override
    {
        // Status bits accumulate, while an address is replaced only when the fault supplies one.
        cfsr |= bits;
        if (b)
            bfar = *b;
        if (m)
            mmfar = *m;
    }
    void recordHardFault(uint32_t bits) override { hfsr |= bits; }

    std::array<bool, kExceptions> pending{}, active{}, enabled{};
    std::array<int, kExceptions> priority{};
    uint32_t vtor_ = 0, ccr_ = 0x200, aircr_ = 0, scr_ = 0;
    uint32_t cfsr = 0, hfsr = 0;
    std::optional<uint32_t> bfar, mmfar;
    std::vector<int> entered;
};

inline constexpr uint32_t kFlashSize = 64 * 1024, kRamBase = 0x20000000, kRamSize = 8 * 1024;
inline constexpr uint32_t kCode = 0x200;        // where a test's code goes
inline constexpr uint32_t kHandlers = 0x1000;   // each vector's handler: exc * 0x20 from here
inline constexpr uint32_t kStackTop = kRamBase + kRamSize;

struct Machine
{
    // The engine is handed raw pointers into these buffers, so change their contents but never
    // resize them.
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize), ram = std::vector<uint8_t>(kRamSize);
    FakeBus bus;
    FakePort port;
    std::unique_ptr<Engine> engine;

    using Maker = std::unique_ptr<Engine> (*)(Memory, Bus &, ExceptionPort &);

    explicit Machine(Timing timing = Timing::Cycles, Maker make = makeNativeEngine)
    {
        engine = make(Memory{flash.data(), 0, kFlashSize, ram.data(), kRamBase, kRamSize}, bus, port);
        engine->setTiming(timing);
        // The vectors must be in flash before the reset below, which loads SP and PC from them.
        // Bit 0 of each code address selects Thumb.
        word(0, kStackTop);
        word(4, kCode | 1);
        for (uint32_t e = 2; e < uint32_t(kExceptions); ++e) {
            word(4 * e, (kHandlers + 0x20 * e) | 1);
            half(kHandlers + 0x20 * e, 0xBE00 | e);  // BKPT #e: a handler stops the run by default
        }
        engine->reset();
    }
    // Does not tell the engine; use code() to replace instructions it may have decoded already.
    void word(uint32_t addr, uint32_t v) { std::memcpy(at(addr), &v, 4); }
    void half(uint32_t addr, uint16_t v) { std::memcpy(at(addr), &v, 2); }
    uint32_t word(uint32_t addr) { uint32_t v; std::memcpy(&v, at(addr), 4); return v; }
    // No bounds check: addr and the bytes accessed must lie within flash or RAM, so bus addresses
    // do not belong here.
    uint8_t *at(uint32_t addr) { return addr >= kRamBase ? &ram[addr - kRamBase] : &flash[addr]; }
    // Places halfwords at addr (and tells the engine).
    void code(uint32_t addr, std::initializer_list<uint16_t> hws)
    {
        uint32_t a = addr;
        for (uint16_t h : hws)
            half(a, h), a += 2;
        engine->memoryChanged(addr, a - addr);
    }
    void code(uint32_t addr, const std::vector<uint16_t> &hws)
    {
        uint32_t a = addr;
        for (uint16_t h : hws)
            half(a, h), a += 2;
        engine->memoryChanged(addr, a - addr);
    }
    uint32_t r(int n) const { return engine->reg(Reg(n)); }
    void set(int n, uint32_t v) { engine->setReg(Reg(n), v); }
    uint32_t handler(int exc) const { return kHandlers + 0x20 * uint32_t(exc); }
    // The budget counts from the present time, not from reset.
    Stop run(Cycle cycles = 100000) { return engine->run(engine->now() + cycles); }
};

// Both engines, for tests parameterised over them, and their names there.
inline constexpr Machine::Maker kEngines[] = {&makeNativeEngine, &makeUnicornEngine};
struct EngineName
{
    template <class Info>
    std::string operator()(const Info &info) const
    {
        // Any maker other than the native one is named "unicorn", so a third engine in kEngines
        // needs its own name here.
        return info.param == &makeNativeEngine ? "native" : "unicorn";
    }
};

} // namespace enginetest

#endif // TESTS_BOARD_ENGINE_MACHINE_H
