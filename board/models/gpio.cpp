#include "gpio.h"

#include "hw_gpio.h"

namespace board {

Gpio::Gpio(char letter, uint32_t afselReset, uint32_t denReset, uint32_t purReset)
    : name_{'G', 'P', 'I', 'O', letter, 0}, afselReset_(afselReset), denReset_(denReset), purReset_(purReset)
{
    reset();
}

void Gpio::reset()
{
    s_ = {};
    s_.afsel = afselReset_;
    s_.den = denReset_;
    s_.pur = purReset_;
    s_.dr2r = 0xFF;
    for (int i = 0; i < 8; ++i)
        last_[i] = level(i);
}

PinLevel Gpio::level(int pin) const
{
    uint32_t bit = 1u << pin;
    if (s_.afsel & bit)
        return PinLevel::Peripheral;
    if ((s_.dir & bit) && (s_.den & bit))
        return (s_.data & bit) ? PinLevel::High : PinLevel::Low;
    return PinLevel::Floating;
}

void Gpio::notify()
{
    for (int i = 0; i < 8; ++i) {
        PinLevel l = level(i);
        if (l != last_[i]) {
            last_[i] = l;
            if (onPinChange)
                onPinChange(i, l, now_);
        }
    }
}

Access Gpio::read(uint32_t o, uint32_t &v)
{
    if (o <= GPIO_O_DATA_ALL) {
        uint32_t mask = (o >> 2) & 0xFF;
        // Outputs read back what was written; inputs read the pad, and only
        // where the digital function is enabled.
        uint32_t pins = (s_.data & s_.dir) | (s_.input & ~s_.dir);
        v = pins & s_.den & mask;
        return Access::Ok;
    }
    switch (o) {
    case GPIO_O_DIR: v = s_.dir; break;
    case 0x404: v = s_.is; break;
    case 0x408: v = s_.ibe; break;
    case 0x40C: v = s_.iev; break;
    case 0x410: v = s_.im; break;
    case 0x414: v = s_.ris; break;
    case 0x418: v = s_.ris & s_.im; break;
    case GPIO_O_AFSEL: v = s_.afsel; break;
    case 0x500: v = s_.dr2r; break;
    case 0x504: v = s_.dr4r; break;
    case 0x508: v = s_.dr8r; break;
    case 0x50C: v = s_.odr; break;
    case 0x510: v = s_.pur; break;
    case 0x514: v = s_.pdr; break;
    case 0x518: v = s_.slr; break;
    case GPIO_O_DEN: v = s_.den; break;
    default: {
        // Peripheral and PrimeCell identification.
        static const IdBytes ids = {0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};
        return readId(ids, o, v);
    }
    }
    return Access::Ok;
}

Access Gpio::write(uint32_t o, uint32_t v)
{
    v &= 0xFF;
    if (o <= GPIO_O_DATA_ALL) {
        uint32_t mask = (o >> 2) & 0xFF;
        s_.data = (s_.data & ~mask) | (v & mask);
        notify();
        return Access::Ok;
    }
    switch (o) {
    case GPIO_O_DIR: s_.dir = v; break;
    case 0x404: s_.is = v; break;
    case 0x408: s_.ibe = v; break;
    case 0x40C: s_.iev = v; break;
    case 0x410: s_.im = v; break;
    case 0x414: case 0x418: break;  // read-only
    case 0x41C: s_.ris &= ~v; break;
    case GPIO_O_AFSEL: s_.afsel = v; break;
    // The drive-strength selects are one choice among three.
    case 0x500: s_.dr2r = v; s_.dr4r &= ~v; s_.dr8r &= ~v; break;
    case 0x504: s_.dr4r = v; s_.dr2r &= ~v; s_.dr8r &= ~v; break;
    case 0x508: s_.dr8r = v; s_.dr2r &= ~v; s_.dr4r &= ~v; break;
    case 0x50C: s_.odr = v; break;
    case 0x510: s_.pur = v; s_.pdr &= ~v; break;
    case 0x514: s_.pdr = v; s_.pur &= ~v; break;
    case 0x518: s_.slr = v; break;
    case GPIO_O_DEN: s_.den = v; break;
    default:
        if (isIdRegister(o))
            break;
        return Access::Unknown;
    }
    notify();
    return Access::Ok;
}

} // namespace board
