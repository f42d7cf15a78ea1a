#include "chip_options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace board {

uint32_t parseWord(const std::string &s, const char *what)
{
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(s, &used, 0);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used != s.size() || v > 0xFFFFFFFFul)
        throw std::invalid_argument(std::string(what) + " '" + s + "' is not a 32-bit number");
    return uint32_t(v);
}

const char *ChipOptions::help()
{
    return R"(Analog sources (--adc0 .. --adc3): const:VOLTS (or just VOLTS), sine:HZ[,AMPL[,OFFSET]],
  square:..., triangle:..., noise:SEED[,AMPL[,OFFSET]], csv:FILE (time,voltage rows,
  linear in between). AMPL and OFFSET default to 1.4 V and 1.5 V; conversion is 10 bits
  over 0 to 3 V. Channel 1 defaults to sine:440,1.4,1.5.
Converter (all off by default, in LSB of 3 V / 1024): --adc-noise (Gaussian RMS before
  quantising), --adc-offset, --adc-gain (percent), --adc-inl (parabolic bow, peak at
  mid-scale), --adc-dnl (spread of code widths), --adc-missing CODE[,CODE...]; --adc-seed
  draws the noise and the widths, the same on every run.)";
}

void ChipOptions::add(CLI::App &app)
{
    for (int ch = 0; ch < 4; ++ch)
        app.add_option("--adc" + std::to_string(ch), adc_[ch], "source of analog input " + std::to_string(ch));
    app.add_option("--celsius", celsius_, "temperature that the on-chip sensor sees")->capture_default_str();
    app.add_option("--adc-noise", converter_.noiseLsb, "converter noise, LSB RMS, Gaussian, before quantising");
    app.add_option("--adc-offset", converter_.offsetLsb, "converter offset, LSB");
    app.add_option("--adc-gain", converter_.gainPercent, "converter gain error, percent (0 is ideal)");
    app.add_option("--adc-inl", converter_.inlLsb, "converter INL bow, LSB at mid-scale, 0 at both ends");
    app.add_option("--adc-dnl", converter_.dnlLsb, "standard deviation of the code widths, LSB");
    app.add_option("--adc-missing", missing_, "codes the converter never gives, CODE[,CODE...]");
    app.add_option("--adc-seed", converter_.seed, "seed of the converter's noise and code widths")->capture_default_str();
    app.add_option("--did0", did0_, "SYSCTL_DID0 (default 0x10000202, LM3S811 rev C2)");
    app.add_option("--dc1", dc1_, "SYSCTL_DC1 (default 0x0011323F)");
    app.add_option("--dc2", dc2_, "SYSCTL_DC2 (default 0x01071013: UART0 and UART1, no UART2)");
    app.add_option("--dc4", dc4_, "SYSCTL_DC4 (default 0x0000001F)");
    app.add_option("--dcext", dcext_, "SYSCTL_DCEXT (default 0)");
}

void ChipOptions::apply(BoardOptions &bo) const
{
    if (!did0_.empty()) bo.identity.did0 = parseWord(did0_, "--did0");
    if (!dc1_.empty()) bo.identity.dc1 = parseWord(dc1_, "--dc1");
    if (!dc2_.empty()) bo.identity.dc2 = parseWord(dc2_, "--dc2");
    if (!dc4_.empty()) bo.identity.dc4 = parseWord(dc4_, "--dc4");
    if (!dcext_.empty()) bo.identity.dcext = parseWord(dcext_, "--dcext");
    for (int ch = 0; ch < 4; ++ch) {
        std::string spec = adc_[ch];
        if (spec.empty() && ch == 1)
            spec = "sine:440,1.4,1.5";
        if (spec.empty())
            continue;
        try {
            bo.analog[ch] = parseAnalogSource(spec);
        } catch (const std::invalid_argument &e) {
            throw std::invalid_argument("--adc" + std::to_string(ch) + ": " + e.what());
        }
    }
    bo.celsius = celsius_;
    ConverterSettings conv = converter_;
    if (conv.noiseLsb < 0 || !std::isfinite(conv.noiseLsb))
        throw std::invalid_argument("--adc-noise must be 0 or more LSB");
    if (conv.dnlLsb < 0 || !std::isfinite(conv.dnlLsb))
        throw std::invalid_argument("--adc-dnl must be 0 or more LSB");
    for (double v : {conv.offsetLsb, conv.gainPercent, conv.inlLsb})
        if (!std::isfinite(v))
            throw std::invalid_argument("--adc-offset, --adc-gain and --adc-inl take finite numbers");
    std::stringstream list(missing_);
    for (std::string code; std::getline(list, code, ',');) {
        uint32_t c = 0;
        try {
            c = parseWord(code, "--adc-missing: code");
        } catch (const std::invalid_argument &) {
            c = ~0u;
        }
        if (c > 1023)
            throw std::invalid_argument("--adc-missing: '" + code + "' is not a code from 0 to 1023");
        conv.missing.push_back(int(c));
    }
    bo.converter = ConverterModel(conv);
}

} // namespace board
