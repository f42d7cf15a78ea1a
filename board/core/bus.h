// The board's bus as the engine sees it: everything outside flash and RAM.
// Register blocks answer through their slots; the fault rules live here: a
// block whose clock is off or that the chip lacks gives a precise bus
// fault, an address no model implements ends the run (or, if asked, reads
// 0 and drops stores).
#ifndef BOARD_CORE_BUS_H
#define BOARD_CORE_BUS_H

#include "device.h"
#include "engine.h"

namespace board {

class Board;
struct BusAccess;
struct Slot;

class BoardBus : public engine::Bus
{
public:
    explicit BoardBus(Board &b) : b_(b) {}
    engine::BusResult read(uint32_t addr, unsigned size, uint32_t &value, const engine::AccessContext &at) override;
    engine::BusResult write(uint32_t addr, unsigned size, uint32_t value, const engine::AccessContext &at) override;
    // Every register-block access so far (the idle detector's sequence).
    uint64_t accesses() const { return seq_; }
    // A debugger's store: as the CPU's, but whatever the block's clock.
    bool debugWrite(uint32_t addr, unsigned size, uint32_t value);

private:
    struct Target;
    bool resolve(uint32_t addr, bool write, const engine::AccessContext &at, Target &t, engine::BusResult &r,
                 bool debugger = false);
    [[gnu::noinline]] engine::BusResult readBlock(uint32_t addr, unsigned size, uint32_t &value,
                                                  const engine::AccessContext &at, uint64_t seq);
    bool skipsWaits() const;
    bool looksForWait(bool skip) const;
    void lookForWait(uint32_t addr, uint32_t value, uint64_t seq, const engine::AccessContext &at, bool steady,
                     bool skip);
    bool resolveElsewhere(uint32_t addr, bool write, const engine::AccessContext &at, Target &t, engine::BusResult &r);
    engine::BusResult store(uint32_t addr, unsigned size, uint32_t value, const engine::AccessContext &at,
                            bool debugger);
    void notify(const BusAccess &a);
    [[gnu::cold]] engine::BusResult refuse(uint32_t addr, bool write, uint32_t pc, const Slot *slot);
    // A register the block lacks, or an access to it it cannot model.
    [[gnu::cold]] engine::BusResult failed(Access a, uint32_t addr, bool write, uint32_t pc, const Device &dev);
    [[gnu::cold]] engine::BusResult unmodelled(uint32_t addr, bool write, uint32_t pc, const std::string &what);

    Board &b_;
    uint64_t seq_ = 0;
    // The last steady register read, its value, and until when it holds.
    struct Steady
    {
        uint32_t addr = ~0u;
        unsigned size = 0;
        uint32_t value = 0;
        Device *dev = nullptr;
        Cycle until = 0;
        uint64_t touches = 0;
        bool noEvents = false;  // no block had an event to come (nor can have one, untouched)
    } steady_;
};

} // namespace board

#endif // BOARD_CORE_BUS_H
