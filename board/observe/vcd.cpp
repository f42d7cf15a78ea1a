#include "vcd.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace board {

VcdWriter::VcdWriter(const std::string &path, const std::vector<std::string> &pins) : path_(path), out_(path)
{
    if (!out_)
        throw std::runtime_error("cannot write the waveform file '" + path + "': " + std::strerror(errno));
    if (pinSignal(pins.size()) > '~')
        throw std::runtime_error("too many pins for the waveform file '" + path + "'");
    out_ << "$date veltrane-board $end\n"
            "$version veltrane-board $end\n"
            "$timescale 1ns $end\n"
            "$scope module lm3s811 $end\n"
            "$var wire 1 ! PC5 $end\n"
            "$var wire 1 \" UART0_TX $end\n"
            "$var wire 1 # UART0_RX $end\n";
    for (size_t i = 0; i < pins.size(); ++i)
        out_ << "$var wire 1 " << pinSignal(i) << ' ' << pins[i] << " $end\n";
    out_ << "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n$dumpvars\nz!\n1\"\n1#\n";
    for (size_t i = 0; i < pins.size(); ++i)
        out_ << 'x' << pinSignal(i) << '\n';
    out_ << "$end\n";
    lastNs_ = 0;
    check();
    if (!error_.empty())
        throw std::runtime_error(error_);
}

VcdWriter::~VcdWriter()
{
    if (out_.is_open())
        close();
}

void VcdWriter::change(uint64_t ps, char code, char value) { pending_.emplace(ps, std::make_pair(code, value)); }

void VcdWriter::check()
{
    errno = 0;
    out_.flush();
    if (!out_ && error_.empty())
        error_ = "cannot write the waveform file '" + path_ + "': " + std::strerror(errno ? errno : EIO);
}

void VcdWriter::flush(uint64_t ps)
{
    if (!error_.empty()) {
        pending_.clear();
        return;
    }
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
    check();
}

void VcdWriter::close()
{
    flush(~0ull);
    errno = 0;
    out_.close();
    if (!out_ && error_.empty())
        error_ = "cannot close the waveform file '" + path_ + "': " + std::strerror(errno ? errno : EIO);
}

} // namespace board
