// One GPIO port: direction, digital enable, alternate function and the
// data register seen through its address mask. Pin changes leave through
// onPinChange, stamped with the port's time.
#ifndef BOARD_GPIO_H
#define BOARD_GPIO_H

#include <functional>

#include "device.h"

namespace board {

struct GpioState
{
    uint32_t data, dir, is, ibe, iev, im, ris, afsel;
    uint32_t dr2r, dr4r, dr8r, odr, pur, pdr, slr, den;
    uint32_t input;  // levels driven onto the pins from outside
};

// Level of one pin as the outside sees it.
enum class PinLevel : char { Low = '0', High = '1', Floating = 'z', Peripheral = 'p' };

class Gpio : public Device
{
public:
    // Reset values of afsel/den/pur differ per port (port C carries the
    // debug pins).
    Gpio(char letter, uint32_t afselReset = 0, uint32_t denReset = 0, uint32_t purReset = 0);
    const char *name() const override { return name_; }
    void reset() override;
    Access read(uint32_t offset, uint32_t &value) override;
    Access write(uint32_t offset, uint32_t value) override;

    PinLevel level(int pin) const;
    void setInput(uint32_t levels) { s_.input = levels; notify(); }
    const GpioState &state() const { return s_; }

    std::function<void(int pin, PinLevel level, Cycle at)> onPinChange;

private:
    void notify();
    char name_[6];
    uint32_t afselReset_, denReset_, purReset_;
    GpioState s_{};
    PinLevel last_[8];
};

} // namespace board

#endif // BOARD_GPIO_H
