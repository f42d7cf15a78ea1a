/*
 * Command-line text becomes settings for a simulated board in two stages. add() binds options to
 * members, so CLI11 fills this object while it parses, and apply() then checks those members and
 * writes them into a BoardOptions. The order is therefore add, parse, apply, and both the CLI::App
 * and this object must live until apply has run. The free parsers throw std::invalid_argument, and
 * their callers catch it where the message still needs the option's name in front.
 */
#include "chip_options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "text.h"

namespace board {

uint32_t parseWord(const std::string &s, const char *what)
{
    size_t used = 0;
    unsigned long v = 0;
    // stoul takes "" as nothing read and "-1" as its largest value: neither is a word.
    if (!s.empty() && s[0] != '-') {
        try {
            // Base 0 lets the prefix choose: "0x10" is 16, "10" is 10 and "010" is octal 8.
            v = std::stoul(s, &used, 0);
        } catch (const std::exception &) {
            used = 0;
        }
    }
    // The length test refuses trailing text: "12x" reads 2 of 3 characters. The range test matters
    // where unsigned long has 64 bits and stoul accepts more than a word.
    if (s.empty() || used != s.size() || v > 0xFFFFFFFFul)
        throw std::invalid_argument(std::string(what) + " '" + s + "' is not a 32-bit number (0 to 0xFFFFFFFF)");
    return uint32_t(v);
}

uint64_t parseUnsigned(const std::string &s, uint64_t max, const std::string &what)
{
    size_t used = 0;
    unsigned long long v = 0;
    // Requiring a leading digit shuts out the signs and spaces that stoull itself would accept.
    // The cast is needed because isdigit is undefined for negative char values.
    if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) {
        try {
            v = std::stoull(s, &used, 10);
        } catch (const std::exception &) {
            used = 0;
        }
    }
    // Testing for 0 catches the empty string, whose size equals the count of characters read. It
    // also catches an overflow that stoull reported by throwing.
    if (used == 0 || used != s.size() || v > max)
        throw std::invalid_argument(what + " '" + s + "' is not a whole number from 0 to " + std::to_string(max));
    return v;
}

const char *ChipOptions::help()
{
    return R"(Analog sources (--adc0 .. --adc3): const:VOLTS (or just VOLTS), sine:HZ[,AMPL[,OFFSET]],
  square:..., triangle:..., noise:SEED[,AMPL[,OFFSET]], csv:FILE[,repeat] (rows of
  seconds of simulated time from reset and volts, linear in between; the first value holds
  before the first row and the last after the last, or with ,repeat the whole file repeats,
  its period the last row's time). AMPL and OFFSET default to 1.4 V and 1.5 V; conversion
  is 10 bits over 0 to 3 V. Channel 1 defaults to sine:440,1.4,1.5; the test program
  samples channel 1 only.
Converter (all off by default, in LSB of 3 V / 1024): --adc-noise (Gaussian RMS before
  quantising), --adc-offset, --adc-gain (percent), --adc-inl (parabolic bow, peak at
  mid-scale), --adc-dnl (spread of code widths), --adc-missing CODE[,CODE...]; --adc-seed
  draws the noise and the widths, the same on every run.
GPIO inputs (--gpio, repeatable, items also comma-separated): PIN=LEVEL[@TIME], PIN as PB3
  or B.3, LEVEL 0, 1 or z (let go: the pin's pull-up or pull-down decides, else it
  floats and reads 0), TIME when the outside changes it (default 0, from reset), e.g.
  --gpio PB3=1 --gpio PB3=0@5ms,PB3=1@5.2ms. The pin's edge and level interrupts follow.)";
}

// False until add() has run. After that, `option` must be a name declared there, since CLI11
// throws on one it doesn't know.
bool ChipOptions::given(const char *option) const { return app_ && app_->count(option); }

void ChipOptions::add(CLI::App &app)
{
    app_ = &app;
    for (int ch = 0; ch < 4; ++ch)
        app.add_option("--adc" + std::to_string(ch), adc_[ch], "source of analog input " + std::to_string(ch));
    // The default text is captured at this call, so celsius_ must already hold its default.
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
    app.add_option("--gpio", gpio_, "drive a pin from outside: PIN=LEVEL[@TIME] (see below)")->delimiter(',');
}

std::pair<char, int> parsePin(const std::string &name)
{
    // P<port><pin>, or the <port>.<pin> form.
    std::string s = name;
    // Both spellings shrink to port letter and digit: "PB3" and "B.3" become "B3". A bare "B3"
    // passes through unchanged and is accepted too.
    if (s.size() == 3 && (s[0] == 'P' || s[0] == 'p'))
        s = s.substr(1);
    else if (s.size() == 3 && s[1] == '.')
        s = std::string{s[0], s[2]};
    if (s.size() != 2 || s[1] < '0' || s[1] > '7')
        throw std::invalid_argument("'" + name + "' is not a pin (PB3 or B.3)");
    char port = char(std::toupper(static_cast<unsigned char>(s[0])));
    int pin = s[1] - '0';
    GpioPort p;
    try {
        p = lm3s811Port(port);
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument("'" + name + "': the LM3S811 has GPIO ports A to E");
    }
    // `pins` is a mask with one bit for each pin of the port, so the shift brings the wanted pin's
    // bit to position 0.
    if (!(p.pins >> pin & 1)) {
        // The highest set bit gives the top pin: a mask of 0x0F has 28 leading zeros, so 31 - 28 =
        // 3. The mask must not be 0, for which __builtin_clz is undefined.
        int top = 31 - __builtin_clz(p.pins);
        throw std::invalid_argument("'" + name + "': port " + port + " has pins 0 to " + std::to_string(top) +
                                    " on the LM3S811");
    }
    return {port, pin};
}

PinChange parsePinChange(const std::string &item)
{
    auto eq = item.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument("--gpio '" + item + "': expected PIN=LEVEL[@TIME]");
    PinChange c{};
    try {
        std::tie(c.port, c.pin) = parsePin(item.substr(0, eq));
    } catch (const std::invalid_argument &e) {
        throw std::invalid_argument("--gpio " + std::string(e.what()));
    }
    // `level` starts as everything after the '=' and is cut only if a time follows: "PB3=0@5ms"
    // gives level "0" and duration "5ms".
    std::string rest = item.substr(eq + 1), level = rest;
    auto at = rest.find('@');
    if (at != std::string::npos) {
        level = rest.substr(0, at);
        try {
            c.ps = parseDuration(rest.substr(at + 1));
        } catch (const std::invalid_argument &e) {
            throw std::invalid_argument("--gpio '" + item + "': " + e.what());
        }
    }
    // A driven pin is stored as 0 or 1 and a released one as -1, so code that reads `level` must
    // test for the negative value first.
    if (level == "0" || level == "1")
        c.level = level[0] - '0';
    else if (level == "z" || level == "Z")
        c.level = -1;
    else
        throw std::invalid_argument("--gpio '" + item + "': the level is 0, 1 or z, not '" + level + "'");
    return c;
}

// Checks run in step with the writes, so a throw can leave `bo` partly filled. Pin changes are
// appended, and a second call on the same `bo` would add them again.
void ChipOptions::apply(BoardOptions &bo) const
{
    for (const std::string &g : gpio_)
        bo.gpio.push_back(parsePinChange(g));
    // An option left out keeps the identity already in `bo`. One given with an empty value still
    // reaches parseWord, which rejects it, so it isn't mistaken for an absent option.
    if (!did0_.empty() || given("--did0")) bo.identity.did0 = parseWord(did0_, "--did0");
    if (!dc1_.empty() || given("--dc1")) bo.identity.dc1 = parseWord(dc1_, "--dc1");
    if (!dc2_.empty() || given("--dc2")) bo.identity.dc2 = parseWord(dc2_, "--dc2");
    if (!dc4_.empty() || given("--dc4")) bo.identity.dc4 = parseWord(dc4_, "--dc4");
    if (!dcext_.empty() || given("--dcext")) bo.identity.dcext = parseWord(dcext_, "--dcext");
    for (int ch = 0; ch < 4; ++ch) {
        std::string spec = adc_[ch], option = "--adc" + std::to_string(ch);
        if (spec.empty() && given(option.c_str()))
            throw std::invalid_argument(option + ": no source given (e.g. const:1.5 or sine:440)");
        // Only channel 1 has a fallback. The other channels, when not given, keep whatever
        // `bo.analog` already holds.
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
    // The sensor's output spans the converter's range over these.
    if (!std::isfinite(celsius_) || celsius_ < -55 || celsius_ > 150) {
        // A stream prints 200 as "200", where std::to_string would give "200.000000".
        std::ostringstream m;
        m << "--celsius " << celsius_ << ": expected a temperature from -55 to 150";
        throw std::invalid_argument(m.str());
    }
    bo.celsius = celsius_;
    // Working on a copy keeps this method const, and stops the missing codes from piling up in
    // converter_ over repeated calls.
    ConverterSettings conv = converter_;
    // NaN compares false with 0, so the sign test alone would let it through; isfinite stops it,
    // and infinity as well.
    if (conv.noiseLsb < 0 || !std::isfinite(conv.noiseLsb))
        throw std::invalid_argument("--adc-noise must be 0 or more LSB");
    if (conv.dnlLsb < 0 || !std::isfinite(conv.dnlLsb))
        throw std::invalid_argument("--adc-dnl must be 0 or more LSB");
    for (double v : {conv.offsetLsb, conv.gainPercent, conv.inlLsb})
        if (!std::isfinite(v))
            throw std::invalid_argument("--adc-offset, --adc-gain and --adc-inl take finite numbers");
    std::stringstream list(missing_);
    // An empty list never enters the loop. In "5,,7" the middle item is empty and gets refused,
    // while the trailing comma of "5," yields no further item.
    for (std::string code; std::getline(list, code, ',');) {
        uint32_t c = 0;
        try {
            c = parseWord(code, "--adc-missing: code");
        } catch (const std::invalid_argument &) {
            // Text that is no number becomes a value above 1023, so both kinds of bad code end in
            // the same message.
            c = ~0u;
        }
        if (c > 1023)
            throw std::invalid_argument("--adc-missing: '" + code + "' is not a code from 0 to 1023");
        conv.missing.push_back(int(c));
    }
    bo.converter = ConverterModel(conv);
}

} // namespace board
