// A DebugTarget small enough to reason about: flash at 0, RAM at
// 0x20000000, one peripheral word at 0x40000000 whose CPU read would pop a
// FIFO, and a "CPU" that moves 2 bytes per instruction. Scripted events:
// a store to RAM at a given PC (for watchpoints), a fault at a given PC, the
// end of the run after so many instructions.
#ifndef TESTS_BOARD_DEBUG_FAKE_TARGET_H
#define TESTS_BOARD_DEBUG_FAKE_TARGET_H

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "target.h"

namespace fake {

using namespace board::debug;

// Plays a debug target whose every stop can be scripted. resume() is the core: it loops over
// pretend instructions, and before each one looks for a halt request, a breakpoint, the end of the
// run and a fault, in that order; after it, for a watched store and the end of a step. Tests set
// the script fields and read the counters, while registers, memory and breakpoints go through the
// DebugTarget calls. The atomic members may be used from another thread while resume() runs.
class Target : public DebugTarget
{
public:
    static constexpr uint32_t kFlashSize = 0x10000, kRamBase = 0x20000000, kRamSize = 0x2000;
    static constexpr uint32_t kFifo = 0x40000000;

    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xff), ram = std::vector<uint8_t>(kRamSize, 0);
    uint32_t regs[kRegCount] = {};
    // Kind, address and length; as a set, inserting the same one twice keeps one entry, and one
    // removal clears it.
    std::set<std::tuple<int, uint32_t, uint32_t>> breaks;
    std::vector<uint8_t> fifo{0x11, 0x22, 0x33};
    std::atomic<uint64_t> executed{0};
    std::optional<uint64_t> exitAfter;        // instructions, counted from reset
    std::optional<std::pair<uint32_t, uint32_t>> storeAt;  // PC, RAM address of a word store
    std::optional<std::pair<uint32_t, int>> faultAt;       // PC, exception
    std::atomic<bool> attached{false};
    std::atomic<bool> quit{false};  // the test is over: end the run
    std::atomic<int> resets{0}, kills{0};
    uint64_t polls = 0;

    // Goes through reset(), so resets already reads 1 on a new target.
    Target() { reset(); }

    Stop resume(const Resume &how, Poll &poll) override
    {
        Stop s;
        for (uint64_t n = 0;; ++n) {
            // True at n = 0 too, so a halt already requested is honoured before any instruction
            // runs; after that the delay is at most 256 instructions.
            if (n % 256 == 0) {
                ++polls;
                if (poll.haltRequested()) {
                    // A halt with no debugger attached yet is reported as the attach itself.
                    s.kind = attached ? StopKind::Interrupted : StopKind::Attached;
                    return s;
                }
                usleep(50);
            }
            uint32_t &pc = regs[int(Reg::PC)];
            // A single step ignores a breakpoint at its starting PC, or it could never leave it.
            // Continue and range runs stop there again at once, so the caller steps off first.
            if (attached && (n > 0 || how.mode != ResumeMode::Step) && hasBreak(pc)) {
                s.kind = StopKind::Breakpoint;
                return s;
            }
            if (quit || (exitAfter && executed >= *exitAfter)) {
                s.kind = StopKind::Exited;
                s.exitCode = 0;
                s.message = "the stop condition was met";
                return s;
            }
            // The faulting instruction does not run: executed stays as it was and the PC moves to
            // 0x100.
            if (attached && faultAt && faultAt->first == pc) {
                s.kind = StopKind::Fault;
                s.exception = faultAt->second;
                pc = 0x100;
                return s;
            }
            uint32_t at = pc;
            pc += 2;
            ++executed;
            if (storeAt && storeAt->first == at) {
                uint32_t a = storeAt->second;
                uint32_t v = uint32_t(executed);
                // There is no bounds check, so the scripted address must leave four bytes inside
                // RAM.
                std::memcpy(&ram[a - kRamBase], &v, 4);
                for (const auto &[k, wa, wl] : breaks)
                    if ((k == int(BreakKind::Write) || k == int(BreakKind::Access)) && a < wa + wl && wa < a + 4) {
                        if (attached) {
                            s.kind = StopKind::Watchpoint;
                            s.watch = BreakKind(k);
                            s.address = wa;
                            return s;
                        }
                    }
            }
            // Checked after the watchpoints, so a stepped store that hits one reports the
            // watchpoint. A range excludes its end: with 0x40 to 0x44, the run stops when the PC
            // is 0x44.
            if (how.mode == ResumeMode::Step ||
                (how.mode == ResumeMode::Range && (pc < how.start || pc >= how.end))) {
                s.kind = StopKind::Stepped;
                return s;
            }
        }
    }
    void debuggerAttached(bool a) override { attached = a; }
    uint32_t readRegister(Reg r) override { return regs[int(r)]; }
    bool writeRegister(Reg r, uint32_t v) override
    {
        regs[int(r)] = v;
        return true;
    }
    size_t readMemory(uint32_t addr, uint8_t *out, size_t len) override
    {
        size_t n = 0;
        // Stops at the first unmapped byte and returns the count so far: 8 bytes from 0x20001FFE
        // give 2.
        for (; n < len; ++n) {
            uint32_t a = addr + uint32_t(n);
            if (a < kFlashSize) out[n] = flash[a];
            else if (a >= kRamBase && a - kRamBase < kRamSize) out[n] = ram[a - kRamBase];
            else if (a >= kFifo && a < kFifo + 4) out[n] = a == kFifo && !fifo.empty() ? fifo.front() : 0;  // a peek: no pop
            else break;
        }
        return n;
    }
    bool writeMemory(uint32_t addr, const uint8_t *d, size_t len) override
    {
        for (size_t n = 0; n < len; ++n) {
            uint32_t a = addr + uint32_t(n);
            if (a < kFlashSize) flash[a] = d[n];  // programmed, as a probe's loader would
            else if (a >= kRamBase && a - kRamBase < kRamSize) ram[a - kRamBase] = d[n];
            else return false;
        }
        return true;
    }
    bool insertBreakpoint(BreakKind k, uint32_t a, uint32_t l) override
    {
        if (k == BreakKind::Read)
            return false;  // this fake cannot see reads
        breaks.insert({int(k), a, l});
        return true;
    }
    void removeBreakpoint(BreakKind k, uint32_t a, uint32_t l) override { breaks.erase({int(k), a, l}); }
    void reset() override
    {
        // Memory, breakpoints and the script survive a reset; only registers and the instruction
        // count start over.
        std::memset(regs, 0, sizeof regs);
        regs[int(Reg::PC)] = 0x40;
        regs[int(Reg::SP)] = regs[int(Reg::MSP)] = 0x20000100;
        regs[int(Reg::XPSR)] = 0x01000000;
        executed = 0;
        ++resets;
    }
    std::string stats() override { return "instructions " + std::to_string(executed.load()); }
    std::string time() override { return "cycles " + std::to_string(executed.load()); }
    void kill() override { ++kills; }

    bool hasBreak(uint32_t pc) const
    {
        for (const auto &[k, a, l] : breaks)
            if (k <= int(BreakKind::Hardware) && a == pc)
                return true;
        return false;
    }
};

} // namespace fake

#endif
