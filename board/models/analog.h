// What drives each analog input: a constant, a periodic wave, seeded noise
// or a recorded trace, as volts over simulated seconds; and the converter's
// transfer from volts to its 10-bit code over 0 to 3 V.
#ifndef BOARD_ANALOG_H
#define BOARD_ANALOG_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace board {

class AnalogSource
{
public:
    virtual ~AnalogSource() = default;
    virtual double volts(double seconds) const = 0;
    virtual std::string describe() const = 0;
};

// Parses "const:V", "V", "sine:FREQ[,AMP[,OFFSET]]", "square:...",
// "triangle:...", "noise:SEED[,AMP[,OFFSET]]" or "csv:FILE[,repeat]". Throws
// std::invalid_argument with a message naming the fault.
std::unique_ptr<AnalogSource> parseAnalogSource(const std::string &spec);

// 10-bit code for a voltage: 1024 steps over 0 to 3 V, clamped.
uint16_t adcCode(double volts);

// The voltage of the on-chip temperature sensor at a temperature.
double temperatureSensorVolts(double celsius);

} // namespace board

#endif // BOARD_ANALOG_H
