/*
 * Turns signal changes into VCD text. change only queues them in pending_, sorted by picoseconds,
 * so they may arrive out of order; flush writes and erases the due ones. A change must not precede
 * one already written, or the timestamps would run backwards.
 */
#include "vcd.h"

#include <stdexcept>

namespace board {

VcdWriter::VcdWriter(const std::string &path, const std::vector<std::string> &pins)
{
    out_.open(path, "waveform file");
    if (pinSignal(pins.size()) > '~')
        throw std::runtime_error("too many pins for the waveform file '" + path + "'");
    out_.line("$date veltrane-board $end\n"
              "$version veltrane-board $end\n"
              "$timescale 1ns $end\n"
              "$scope module lm3s811 $end\n"
              "$var wire 1 ! PC5 $end\n"
              "$var wire 1 \" UART0_TX $end\n"
              "$var wire 1 # UART0_RX $end\n");
    for (size_t i = 0; i < pins.size(); ++i)
        out_.line("$var wire 1 %c %s $end\n", pinSignal(i), pins[i].c_str());
    out_.line("$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n$dumpvars\nz!\n1\"\n1#\n");
    for (size_t i = 0; i < pins.size(); ++i)
        out_.line("x%c\n", pinSignal(i));
    out_.line("$end\n");
    lastNs_ = 0;
    // Pushes the header out now, so a write failure surfaces as a constructor exception.
    out_.flush();
    if (out_.failed())
        throw std::runtime_error(out_.error());
}

VcdWriter::~VcdWriter() { close(); }

void VcdWriter::change(uint64_t ps, char code, char value) { pending_.emplace(ps, std::make_pair(code, value)); }

void VcdWriter::flush(uint64_t ps)
{
    if (out_.failed()) {
        pending_.clear();
        return;
    }
    auto end = pending_.upper_bound(ps);
    for (auto it = pending_.begin(); it != end; ++it) {
        // Truncates to the 1 ns timescale: changes at 1200 and 1999 ps share the stamp #1.
        uint64_t ns = it->first / 1000;
        if (ns != lastNs_) {
            out_.line("#%llu\n", static_cast<unsigned long long>(ns));
            lastNs_ = ns;
        }
        out_.line("%c%c\n", it->second.second, it->second.first);
    }
    pending_.erase(pending_.begin(), end);
    out_.flush();
}

void VcdWriter::close()
{
    // The largest time drains even changes announced ahead; a repeated close finds nothing left.
    flush(~0ull);
    out_.close();
}

} // namespace board
