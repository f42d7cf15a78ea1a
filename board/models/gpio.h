// One GPIO port: direction, digital enable, alternate function, pulls,
// the data register seen through its address mask, and the interrupt
// logic (edge or level, one or both edges) on what the pins read. Pin
// changes leave through onPinChange, stamped with the port's time; levels
// driven from outside come in through drive() and release().
#ifndef BOARD_GPIO_H
#define BOARD_GPIO_H

#include <functional>

#include "device.h"

namespace board {

struct GpioState
{
    uint32_t data, dir, is, ibe, iev, im, ris, afsel;
    uint32_t dr2r, dr4r, dr8r, odr, pur, pdr, slr, den;
    uint32_t input;   // levels driven onto the pins from outside
    uint32_t driven;  // which pins the outside drives; the others float or follow their pull
    uint32_t sensed;  // what the pins read when last looked at (edges are changes of it)
};

// Level of one pin as the outside sees it.
enum class PinLevel : char { Low = '0', High = '1', Floating = 'z', Peripheral = 'p' };

// What the LM3S811 in its 48-pin package has of a port: the pins bonded
// out, and the reset values of AFSEL, DEN and PUR (non-zero only on the
// JTAG/SWD pins).
struct GpioPort
{
    uint32_t pins;
    uint32_t afselReset, denReset, purReset;
};
// Throws std::invalid_argument for a letter the part has no port for.
GpioPort lm3s811Port(char letter);

class Gpio : public Device
{
public:
    // The chip's values for this port letter, unless reset values are given.
    static constexpr uint32_t kChip = ~0u;
    explicit Gpio(char letter, uint32_t afselReset = kChip, uint32_t denReset = kChip, uint32_t purReset = kChip);
    const char *name() const override { return name_; }
    void reset() override;
    Access read(uint32_t offset, uint32_t &value) override;
    Access peek(uint32_t offset, uint32_t &value) override { return read(offset, value); }  // reads change nothing
    bool readIsQuiet(uint32_t) const override { return true; }
    Access write(uint32_t offset, uint32_t value) override;

    char letter() const { return name_[4]; }
    uint32_t pins() const { return pins_; }
    PinLevel level(int pin) const;
    // Drives every bonded pin to these levels from outside.
    void setInput(uint32_t levels) { s_.input = levels & pins_; s_.driven = pins_; update(); }
    // Drives one pin from outside, or lets it go (its pull decides again).
    void drive(int pin, bool high);
    void release(int pin);
    bool irq() const { return (s_.ris & s_.im) != 0; }
    const GpioState &state() const { return s_; }

    std::function<void(int pin, PinLevel level, Cycle at)> onPinChange;

private:
    // Every pin's level at once, a mask per level; the rest float.
    struct Levels
    {
        uint32_t high = 0, low = 0, peripheral = 0;
        bool operator==(const Levels &) const = default;
        PinLevel of(uint32_t bit) const;
    };
    Levels levels() const;
    uint32_t sense(const Levels &l) const;  // l: the levels as they are now
    void update();
    char name_[6];
    uint32_t pins_;
    uint32_t afselReset_, denReset_, purReset_;
    GpioState s_{};
    Levels last_;
};

} // namespace board

#endif // BOARD_GPIO_H
