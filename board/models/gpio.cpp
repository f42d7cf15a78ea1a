#include "gpio.h"

#include <bit>
#include <stdexcept>
#include <string>

#include "hw_gpio.h"

namespace board {

// The LM3S811's 48-pin package bonds out 32 GPIO pins:
//
//   port  pins      mask  what else they carry
//   A     PA0-PA5   0x3F  U0Rx, U0Tx, SSI0 Clk/Fss/Rx/Tx
//   B     PB0-PB7   0xFF  PWM2, PWM3, I2C0 SCL/SDA, comparator 0 (PB4-PB6), TRST (PB7)
//   C     PC0-PC7   0xFF  TCK/SWCLK, TMS/SWDIO, TDI, TDO/SWO (PC0-PC3), timer CCPs; PC5 is the
//                         evaluation board's LED
//   D     PD0-PD7   0xFF  PWM0, PWM1, U1Rx, U1Tx, timer CCPs, the PWM fault input
//   E     PE0-PE1   0x03  PWM4, PWM5
//
// The five JTAG/SWD pins, PB7 and PC0-PC3, leave reset on their debug
// function: AFSEL, DEN and PUR set. Every other pin resets to a GPIO input
// with its digital function off and no pull. Register bits of pins the
// package lacks read 0 and ignore writes.
GpioPort lm3s811Port(char letter)
{
    switch (letter) {
    case 'A': return {0x3F, 0, 0, 0};
    case 'B': return {0xFF, 0x80, 0x80, 0x80};
    case 'C': return {0xFF, 0x0F, 0x0F, 0x0F};
    case 'D': return {0xFF, 0, 0, 0};
    case 'E': return {0x03, 0, 0, 0};
    default: throw std::invalid_argument(std::string("the LM3S811 has no GPIO port ") + letter);
    }
}

Gpio::Gpio(char letter, uint32_t afselReset, uint32_t denReset, uint32_t purReset)
    : name_{'G', 'P', 'I', 'O', letter, 0}
{
    GpioPort p = lm3s811Port(letter);
    pins_ = p.pins;
    afselReset_ = (afselReset == kChip ? p.afselReset : afselReset) & pins_;
    denReset_ = (denReset == kChip ? p.denReset : denReset) & pins_;
    purReset_ = (purReset == kChip ? p.purReset : purReset) & pins_;
    reset();
}

void Gpio::reset()
{
    // What the outside drives survives a reset of the chip.
    uint32_t input = s_.input, driven = s_.driven;
    s_ = {};
    s_.input = input;
    s_.driven = driven;
    s_.afsel = afselReset_;
    s_.den = denReset_;
    s_.pur = purReset_;
    s_.dr2r = 0xFF & pins_;
    last_ = levels();
    s_.sensed = sense(last_);
}

PinLevel Gpio::Levels::of(uint32_t bit) const
{
    return (high & bit) ? PinLevel::High : (low & bit) ? PinLevel::Low
                       : (peripheral & bit) ? PinLevel::Peripheral : PinLevel::Floating;
}

// In order: a pin not bonded floats; one on its alternate function is the
// peripheral's; an output drives its data bit (an open-drain output only
// its zeros); then what the outside drives; then the pull; else it floats.
Gpio::Levels Gpio::levels() const
{
    Levels l;
    uint32_t rest = pins_;
    l.peripheral = rest & s_.afsel;
    rest &= ~l.peripheral;
    uint32_t output = rest & s_.dir & s_.den & ~(s_.odr & s_.data);
    l.high = output & s_.data;
    l.low = output & ~s_.data;
    rest &= ~output;
    uint32_t driven = rest & s_.driven;
    l.high |= driven & s_.input;
    l.low |= driven & ~s_.input;
    rest &= ~driven;
    l.high |= rest & s_.pur;  // a pin's pull is up or down, never both
    l.low |= rest & s_.pdr;
    return l;
}

PinLevel Gpio::level(int pin) const { return levels().of(1u << pin); }

// What the digital inputs read: the pad where the digital function is on,
// 0 where it is off. A pin that nobody drives and no pull holds reads 0.
// Pins on their alternate function read what the outside or the pull gives.
uint32_t Gpio::sense(const Levels &l) const
{
    uint32_t outside = (s_.driven & s_.input) | (~s_.driven & s_.pur);
    return s_.den & (l.high | (l.peripheral & outside));
}

// After anything that may move a pin: report level changes, then raise
// the interrupt status on the edges or levels selected.
void Gpio::update()
{
    Levels l = levels();
    if (l != last_) {
        uint32_t changed = (l.high ^ last_.high) | (l.low ^ last_.low) | (l.peripheral ^ last_.peripheral);
        last_ = l;
        for (uint32_t m = changed; m && onPinChange; m &= m - 1) {
            int i = std::countr_zero(m);
            onPinChange(i, l.of(1u << i), now_);
        }
    }
    uint32_t now = sense(l), was = s_.sensed;
    s_.sensed = now;
    uint32_t rising = now & ~was, falling = was & ~now;
    uint32_t edge = ~s_.is & pins_;
    s_.ris |= edge & s_.ibe & (rising | falling);
    s_.ris |= edge & ~s_.ibe & ((s_.iev & rising) | (~s_.iev & falling));
    // Level-sensitive pins: the status is the level itself.
    uint32_t level = s_.is & pins_;
    s_.ris = (s_.ris & ~level) | (level & ((s_.iev & now) | (~s_.iev & ~now)));
}

void Gpio::drive(int pin, bool high)
{
    uint32_t bit = (1u << pin) & pins_;
    s_.driven |= bit;
    s_.input = high ? (s_.input | bit) : (s_.input & ~bit);
    update();
}

void Gpio::release(int pin)
{
    uint32_t bit = 1u << pin;
    s_.driven &= ~bit;
    s_.input &= ~bit;
    update();
}

Access Gpio::read(uint32_t o, uint32_t &v)
{
    if (o <= GPIO_O_DATA_ALL) {
        // Address bits 9:2 choose the pins read; the others read 0.
        uint32_t mask = (o >> 2) & 0xFF;
        v = sense(levels()) & mask;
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
    v &= pins_;
    if (o <= GPIO_O_DATA_ALL) {
        // Address bits 9:2 choose the pins written; the others keep their value.
        uint32_t mask = (o >> 2) & 0xFF;
        s_.data = (s_.data & ~mask) | (v & mask);
        update();
        return Access::Ok;
    }
    switch (o) {
    case GPIO_O_DIR: s_.dir = v; break;
    case 0x404: s_.is = v; break;
    case 0x408: s_.ibe = v; break;
    case 0x40C: s_.iev = v; break;
    case 0x410: s_.im = v; break;
    case 0x414: case 0x418: break;  // read-only
    case 0x41C: s_.ris &= ~(v & ~s_.is); break;  // a level-sensitive status holds while its level does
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
    update();
    return Access::Ok;
}

} // namespace board
