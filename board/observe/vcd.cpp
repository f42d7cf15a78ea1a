#include "vcd.h"

#include <stdexcept>

namespace board {

VcdWriter::VcdWriter(const std::string &path) : out_(path)
{
    if (!out_)
        throw std::runtime_error("cannot write the waveform file '" + path + "'");
    out_ << "$date veltrane-board $end\n"
            "$version veltrane-board $end\n"
            "$timescale 1ns $end\n"
            "$scope module lm3s811 $end\n"
            "$var wire 1 ! PC5 $end\n"
            "$var wire 1 \" UART0_TX $end\n"
            "$var wire 1 # UART0_RX $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n$dumpvars\nz!\n1\"\n1#\n$end\n";
    lastNs_ = 0;
}

VcdWriter::~VcdWriter() { flush(~0ull); }

void VcdWriter::change(uint64_t ps, Signal s, char value) { pending_.emplace(ps, std::make_pair(char(s), value)); }

void VcdWriter::flush(uint64_t ps)
{
    auto end = pending_.upper_bound(ps);
    for (auto it = pending_.begin(); it != end; ++it) {
        uint64_t ns = it->first / 1000;
        if (ns != lastNs_) {
            out_ << '#' << ns << '\n';
            lastNs_ = ns;
        }
        out_ << it->second.second << it->second.first << '\n';
    }
    pending_.erase(pending_.begin(), end);
    out_.flush();
}

} // namespace board
