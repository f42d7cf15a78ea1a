// A VCD waveform of PC5, the UART0 lines and any GPIO pins asked for, written as simulated time
// passes (changes may be announced ahead of time, as a frame's bits are).
#ifndef BOARD_VCD_H
#define BOARD_VCD_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output_file.h"

namespace board {

class VcdWriter
{
public:
    // Throws std::runtime_error when the file cannot be opened.
    // `pins` names further wires (GPIO pins such as "PB3"), which start
    // unknown; pinSignal(i) is the i-th one's code for change().
    explicit VcdWriter(const std::string &path, const std::vector<std::string> &pins = {});
    ~VcdWriter();
    enum Signal : char { kPc5 = '!', kUart0Tx = '"', kUart0Rx = '#' };
    void change(uint64_t ps, Signal s, char value) { change(ps, char(s), value); }
    void change(uint64_t ps, char code, char value);
    static char pinSignal(size_t i) { return char('$' + i); }
    // Writes every change up to and including `ps`.
    void flush(uint64_t ps);
    // Writes the rest and closes the file.
    void close();
    // Why a write or the close failed ("" while all went well).
    const std::string &error() const { return out_.error(); }

private:
    OutputFile out_;
    std::multimap<uint64_t, std::pair<char, char>> pending_;
    uint64_t lastNs_ = ~0ull;
};

} // namespace board

#endif // BOARD_VCD_H
