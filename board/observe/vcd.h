// A VCD waveform of PC5 and the UART0 lines, written as simulated time
// passes (changes may be announced ahead of time, as a frame's bits are).
#ifndef BOARD_VCD_H
#define BOARD_VCD_H

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

namespace board {

class VcdWriter
{
public:
    // Throws std::runtime_error when the file cannot be opened.
    explicit VcdWriter(const std::string &path);
    ~VcdWriter();
    enum Signal : char { kPc5 = '!', kUart0Tx = '"', kUart0Rx = '#' };
    void change(uint64_t ps, Signal s, char value);
    // Writes every change up to and including `ps`.
    void flush(uint64_t ps);
    // Writes the rest and closes the file.
    void close();
    // Why a write or the close failed ("" while all went well).
    const std::string &error() const { return error_; }

private:
    void check();
    std::string path_;
    std::ofstream out_;
    std::multimap<uint64_t, std::pair<char, char>> pending_;
    uint64_t lastNs_ = ~0ull;
    std::string error_;
};

} // namespace board

#endif // BOARD_VCD_H
