// A small board for lockstep tests: flash and RAM, the chip's peripheral
// models on a bus mapped as the board's slot table maps them, the NVIC
// through the board's port, and a lockstep engine over two engines. Time
// moves the models after every step; a sleeping core skips to the next
// event. Enough to run the test images and the firmware before the board
// itself runs on engines.
#ifndef TESTS_BOARD_ENGINE_LOCKSTEP_BENCH_H
#define TESTS_BOARD_ENGINE_LOCKSTEP_BENCH_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chip.h"
#include "elf_loader.h"
#include "engine.h"
#include "lockstep.h"
#include "nvic_port.h"

namespace lockstep_test {

using namespace board::engine;

inline constexpr uint32_t kFlashSize = 64 * 1024, kRamBase = 0x20000000, kRamSize = 8 * 1024;

class ChipBus final : public Bus
{
public:
    explicit ChipBus(board::Chip &chip) : chip_(chip) {}

    BusResult read(uint32_t addr, unsigned size, uint32_t &value, const AccessContext &at) override
    {
        board::Device *d = nullptr;
        uint32_t off = 0;
        if (BusResult r = resolve(addr, d, off); r != BusResult::Ok)
            return r;
        d->advance(at.cycle);
        uint32_t v = 0;
        if (board::Access a = d->read(off & ~3u, v); a != board::Access::Ok)
            return refuse("read", addr, at);
        if (size < 4)
            v = (v >> ((addr & 3) * 8)) & ((1u << (size * 8)) - 1);
        value = v;
        return BusResult::Ok;
    }
    BusResult write(uint32_t addr, unsigned size, uint32_t value, const AccessContext &at) override
    {
        board::Device *d = nullptr;
        uint32_t off = 0;
        if (BusResult r = resolve(addr, d, off); r != BusResult::Ok)
            return r;
        d->advance(at.cycle);
        board::Access a = size == 4 ? d->write(off & ~3u, value) : d->writeNarrow(off, value, size);
        if (a != board::Access::Ok)
            return refuse("write", addr, at);
        wrote = true;
        return BusResult::Ok;
    }

    std::string problem;  // why the bus stopped a run
    bool wrote = false;

private:
    BusResult resolve(uint32_t addr, board::Device *&d, uint32_t &off)
    {
        if (addr >= 0xE0000000) {
            d = chip_.privateDevice(addr, off);
            if (!d) {
                problem = "no model of the core register at " + std::to_string(addr);
                return BusResult::Stop;
            }
            return BusResult::Ok;
        }
        if (addr - board::kPeriphBase >= board::kPeriphSize)
            return BusResult::Fault;  // nothing there: a bus error
        const board::Slot *s = chip_.slotAt(addr);
        if (!s) {
            problem = "no model at " + std::to_string(addr);
            return BusResult::Stop;
        }
        if ((s->dcGroup >= 0 && !chip_.sysctl().present(s->dcGroup, s->dcMask)) ||
            (s->gateGroup >= 0 && !chip_.sysctl().clocked(s->gateGroup, s->gateMask)))
            return BusResult::Fault;
        d = s->dev;
        off = addr - s->base;
        return BusResult::Ok;
    }
    BusResult refuse(const char *what, uint32_t addr, const AccessContext &at)
    {
        char b[96];
        std::snprintf(b, sizeof b, "%s of 0x%08x at pc 0x%08x refused by the model", what, addr, at.pc);
        problem = b;
        return BusResult::Stop;
    }
    board::Chip &chip_;
};

struct Bench
{
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF), ram = std::vector<uint8_t>(kRamSize, 0);
    board::Chip chip{board::Identity{}, 500};
    board::NvicPort port{chip.nvic()};
    ChipBus bus{chip};
    Memory mem{flash.data(), 0, kFlashSize, ram.data(), kRamBase, kRamSize};
    std::unique_ptr<Lockstep> engine;
    std::string uart0;

    Bench(const EngineMaker &primary, const EngineMaker &reference)
    {
        chip.uart(0).onTransmit = [this](uint8_t b, uint64_t, uint64_t) { uart0 += char(b); };
        engine = makeLockstepEngine(mem, bus, port, primary, reference);
    }

    void load(const board::Image &image)
    {
        std::fill(flash.begin(), flash.end(), 0xFF);
        std::fill(ram.begin(), ram.end(), 0);
        for (const board::Segment &s : image.segments) {
            if (s.addr < kFlashSize)
                std::copy(s.bytes.begin(), s.bytes.end(), flash.begin() + s.addr);
            else if (s.addr >= kRamBase && s.addr - kRamBase < kRamSize)
                std::copy(s.bytes.begin(), s.bytes.end(), ram.begin() + (s.addr - kRamBase));
        }
        engine->memoryChanged(0, kFlashSize);
        engine->memoryChanged(kRamBase, kRamSize);
        chip.reset();
        engine->reset();
    }

    uint32_t ramWord(uint32_t addr) const
    {
        uint32_t v = 0;
        std::memcpy(&v, &ram[addr - kRamBase], 4);
        return v;
    }

    // The delay loop "subs r0, #1; bne" (SysCtlDelay) is cut short as the
    // board's fast-forward does: both engines get the same shorter count.
    void skipDelayLoop()
    {
        uint32_t pc = engine->reg(Reg::PC);
        if (pc + 4 > kFlashSize || flash[pc] != 0x01 || flash[pc + 1] != 0x38 || flash[pc + 2] != 0xFD ||
            flash[pc + 3] != 0xD1)
            return;
        uint32_t r0 = engine->reg(Reg::R0);
        if (r0 <= 16)
            return;
        engine->setReg(Reg::R0, 16);
        engine->skip(2 * Cycle(r0 - 16), 2 * uint64_t(r0 - 16));
    }

    // Up to `steps` steps, the models kept in time; returns the first stop
    // other than a plain step (a sleep with nothing to come ends it too).
    Stop run(uint64_t steps, uint64_t *done = nullptr)
    {
        uint64_t i = 0;
        Stop s = Stop::Limit;
        for (; i < steps; ++i) {
            skipDelayLoop();
            s = engine->step();
            Cycle t = engine->now();
            if (s == Stop::Sleep) {
                Cycle next = board::kNever;
                for (board::Device *d : chip.timed())
                    next = std::min(next, d->nextEvent());
                if (next == board::kNever)
                    break;
                if (next > t)
                    engine->skip(next - t, 0);
                t = engine->now();
            } else if (s != Stop::Limit) {
                break;
            }
            for (board::Device *d : chip.timed())
                d->advance(t);
            if (chip.updateIrqs() || bus.wrote || s == Stop::Sleep)
                engine->interruptsChanged();
            bus.wrote = false;
            s = Stop::Limit;
        }
        if (done)
            *done = i;
        return s;
    }
};

} // namespace lockstep_test

#endif // TESTS_BOARD_ENGINE_LOCKSTEP_BENCH_H
