// The options that shape what the chip sees: its analog inputs, the
// temperature, and the identity it reports. veltrane-board and every tool
// that runs a board in-process take them with the same names, through this.
#ifndef BOARD_CLI_CHIP_OPTIONS_H
#define BOARD_CLI_CHIP_OPTIONS_H

#include <array>
#include <string>
#include <vector>

#include "board.h"

namespace CLI {
class App;
}

namespace board {

class ChipOptions
{
public:
    // Declares the options on `app`.
    void add(CLI::App &app);
    // Puts the parsed values into `out`; throws std::invalid_argument with a
    // message naming the option when a value is bad.
    void apply(BoardOptions &out) const;
    // The help text's paragraph on analog sources.
    static const char *help();

private:
    std::array<std::string, 4> adc_;
    std::string did0_, dc1_, dc2_, dc4_, dcext_;
    double celsius_ = 25.0;
    ConverterSettings converter_;
    std::string missing_;
    std::vector<std::string> gpio_;
    const CLI::App *app_ = nullptr;  // where the options were declared: an empty value given is no default
    bool given(const char *option) const;
};

// One --gpio item: PORT PIN=LEVEL[@TIME], the pin as PB3 or B.3, the level
// 0, 1 or z (let go), the time a duration (0 when left out). Throws
// std::invalid_argument naming the item and the fault.
PinChange parsePinChange(const std::string &item);
// "PA0" or "A.0" as a pin of the part; throws std::invalid_argument.
std::pair<char, int> parsePin(const std::string &name);

// "0x1234" or "4660" as a 32-bit word; throws std::invalid_argument naming `what`.
uint32_t parseWord(const std::string &s, const char *what);
// A decimal whole number from 0 to `max`; the message names `what` and the range.
uint64_t parseUnsigned(const std::string &s, uint64_t max, const std::string &what);

} // namespace board

#endif // BOARD_CLI_CHIP_OPTIONS_H
