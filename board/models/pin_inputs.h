// What the outside drives onto the GPIO pins, and when: a script of level
// changes in simulated time. It is no register block; it keeps time with
// the others so that each change lands at its cycle, and hands it to the
// board, which drives the pin on its port (edges and level interrupts
// follow from the port's own logic).
#ifndef BOARD_PIN_INPUTS_H
#define BOARD_PIN_INPUTS_H

#include <functional>
#include <vector>

#include "device.h"

namespace board {

struct PinChange
{
    char port;        // 'A' to 'E'
    int pin;          // 0 to 7
    int level;        // 0, 1, or -1: let go (the pin's pull decides again)
    uint64_t ps = 0;  // when, in simulated picoseconds from reset
};

class PinInputs : public Device
{
public:
    // Changes in any order; those at the same time keep their given order.
    explicit PinInputs(std::vector<PinChange> changes = {});
    const char *name() const override { return "GPIO inputs"; }
    // Back to the script's start: every pin it names let go, then the
    // changes at time 0 made at once.
    void reset() override;
    Access read(uint32_t, uint32_t &) override { return Access::Unknown; }
    Access write(uint32_t, uint32_t) override { return Access::Unknown; }
    void advance(Cycle now) override;
    Cycle nextEvent() const override;
    void setScript(std::vector<PinChange> changes);
    const std::vector<PinChange> &script() const { return changes_; }

    // The board's: picoseconds to the first cycle at or after them, and
    // the pin driven (level 0 or 1) or let go (-1) at that cycle.
    std::function<Cycle(uint64_t ps)> cycleAt;
    std::function<void(const PinChange &change, Cycle at)> apply;

private:
    Cycle due(size_t i) const;
    std::vector<PinChange> changes_;
    size_t next_ = 0;
};

} // namespace board

#endif // BOARD_PIN_INPUTS_H
