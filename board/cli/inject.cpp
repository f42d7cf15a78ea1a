/*
 * Fault specifications are parsed into Injection records, and FaultInjector plays them into a
 * running board. Each record becomes a Stream with its next due time; the host runs the board no
 * further than limit() and then calls boundary(), which carries out what is due. One-shot faults
 * are then marked done, while rate faults draw their next arrival. Each stream owns its generator
 * state, so adding one fault doesn't change the bytes or times of another.
 */
#include "inject.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "chip_options.h"
#include "text.h"

namespace board {

uint64_t splitmix64(uint64_t &x)
{
    // The step is odd, so the state passes through all 2^64 values before it repeats, and a seed
    // of 0 works like any other.
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

uint64_t parseSeed(const std::string &s, const std::string &spec)
{
    size_t used = 0;
    unsigned long long v = 0;
    try {
        // stoull would accept "-1" and wrap it to the largest value, so signs are refused first.
        if (!s.empty() && s[0] != '-' && s[0] != '+')
            v = std::stoull(s, &used, 10);
    } catch (const std::exception &) {
        used = 0;
    }
    if (s.empty() || used != s.size())
        throw std::invalid_argument("'" + spec + "': the seed '" + s +
                                    "' is not a whole number from 0 to 18446744073709551615");
    return v;
}

} // namespace

Injection parseInjection(const std::string &spec)
{
    Injection in;
    auto at = spec.find('@');
    auto colon = spec.find(':');
    // npos is the largest size_t, so the minimum is the first separator present, or the whole
    // string if there is none. "irq:5@2ms" has its colon at 3 and its @ at 5, giving "irq".
    std::string kind = spec.substr(0, std::min(at, colon));
    if (kind == "irq" || kind == "reset") {
        if (at == std::string::npos)
            throw std::invalid_argument("'" + spec + "': expected " + kind + (kind == "irq" ? ":N" : "") + "@TIME");
        in.kind = kind == "irq" ? Injection::Kind::Irq : Injection::Kind::Reset;
        in.atPs = parseDuration(spec.substr(at + 1));
        if (kind == "irq") {
            if (colon == std::string::npos || colon > at)
                throw std::invalid_argument("'" + spec + "': expected irq:N@TIME");
            std::string n = spec.substr(colon + 1, at - colon - 1);
            // A missing number is turned into 64, just out of range, so that the next test rejects
            // it.
            uint32_t v = n.empty() ? 64 : parseWord(n, "interrupt number");
            if (v > 63)
                throw std::invalid_argument("'" + spec + "': the interrupt number must be from 0 to 63");
            in.irq = int(v);
        } else if (colon != std::string::npos && colon < at) {
            // Only a colon before the @ is refused here; one after it belongs to the time and is
            // left to parseDuration.
            throw std::invalid_argument("'" + spec + "': expected reset@TIME");
        }
        return in;
    }
    if (kind == "junk" || kind == "rx-error") {
        in.kind = kind == "junk" ? Injection::Kind::Junk : Injection::Kind::RxError;
        if (colon == std::string::npos || at != std::string::npos)
            throw std::invalid_argument("'" + spec + "': expected " + kind + ":RATE[,SEED]");
        std::string args = spec.substr(colon + 1), rate = args.substr(0, args.find(','));
        size_t used = 0;
        try {
            in.rate = std::stod(rate, &used);
        } catch (const std::exception &) {
            used = 0;
        }
        // Writing !(rate > 0) instead of rate <= 0 also refuses NaN, which fails both comparisons.
        if (rate.empty() || used != rate.size() || !(in.rate > 0) || in.rate > 1e6)
            throw std::invalid_argument("'" + spec + "': the rate '" + rate +
                                        "' must be a number of bytes per second above 0 and at most 1000000");
        if (args.find(',') != std::string::npos)
            in.seed = parseSeed(args.substr(args.find(',') + 1), spec);
        return in;
    }
    throw std::invalid_argument("'" + spec + "': unknown fault '" + kind + "' (irq, reset, junk, rx-error)");
}

FaultInjector::FaultInjector(std::vector<Injection> list)
{
    for (const Injection &i : list)
        add(i);
}

void FaultInjector::add(const Injection &i)
{
    Stream s;
    s.what = i;
    // Must be set before schedule(), which draws the first gap from this state. That gap counts
    // from time 0, not from the moment of the call.
    s.state = i.seed;
    if (i.kind == Injection::Kind::Junk || i.kind == Injection::Kind::RxError)
        schedule(s, 0);
    else
        s.nextPs = i.atPs;
    list_.push_back(s);
}

uint64_t FaultInjector::random(Stream &s) { return splitmix64(s.state); }

// Arrivals at the rate, with exponential gaps (a Poisson process).
void FaultInjector::schedule(Stream &s, uint64_t fromPs)
{
    // The top 53 bits fill a double's precision exactly, so u never rounds up to 1 and the
    // logarithm below stays finite.
    double u = double(random(s) >> 11) / double(1ull << 53);  // [0, 1)
    // At 1000 bytes a second, u = 0.5 gives 0.693 / 1000 s, or about 693,000,000 ps.
    double gapPs = -std::log1p(-u) / s.what.rate * 1e12;
    // The cap keeps the conversion to uint64_t in range at very low rates. The added 1 makes time
    // advance even for a gap of 0, which the loop in boundary() needs in order to end.
    s.nextPs = fromPs + uint64_t(std::min(gapPs, 1e18)) + 1;
}

Cycle FaultInjector::limit(const Board &b) const
{
    Cycle l = kNever;
    for (const Stream &s : list_)
        if (!s.done)
            l = std::min(l, b.cycleAtPs(s.nextPs));
    return l;
}

// Streams are served in list order, each catching up fully before the next, so faults due in the
// same call are in time order only within a stream.
bool FaultInjector::boundary(Board &b)
{
    if (list_.empty())
        return false;  // spares the time's conversion at every boundary
    bool reset = false;
    // Read once, before any reset below, so that all streams are compared with the same instant.
    uint64_t ps = b.psAt(b.now());
    for (Stream &s : list_) {
        while (!s.done && s.nextPs <= ps) {
            switch (s.what.kind) {
            case Injection::Kind::Irq:
                // Exception numbers 0 to 15 belong to the Cortex-M core, so interrupt 17 is pended
                // as 33.
                b.chip().nvic().setPending(16 + s.what.irq);
                b.cpu().interruptsChanged();
                ++counts_[kIrqs];
                s.done = true;
                break;
            case Injection::Kind::Reset:
                b.reset();
                reset = true;
                ++counts_[kResets];
                s.done = true;
                break;
            case Injection::Kind::Junk:
                b.uart(0).send(uint8_t(random(s)));
                ++counts_[kJunkBytes];
                // Counting from the due time rather than from now keeps the average rate when the
                // board stops late.
                schedule(s, s.nextPs);
                break;
            case Injection::Kind::RxError: {
                static const uint16_t kErrors[] = {0x100, 0x200, 0x400, 0x300, 0x500};  // fe, pe, be, fe+pe, fe+be
                uint64_t r = random(s);
                // One draw serves twice: its low 8 bits are the data byte and the bits above them
                // choose the error.
                b.uart(0).send(uint8_t(r), kErrors[(r >> 8) % std::size(kErrors)]);
                ++counts_[kErrorBytes];
                schedule(s, s.nextPs);
                break;
            }
            }
        }
    }
    return reset;
}

uint64_t FaultInjector::total() const
{
    uint64_t t = 0;
    for (uint64_t c : counts_)
        t += c;
    return t;
}

const char *InjectOptions::help()
{
    return R"(Faults (--inject, repeatable; seeded, so a run repeats exactly):
  irq:N@TIME       pend interrupt N (0-63) at TIME, as a stray pend or a debugger would
  reset@TIME       reset the chip at TIME: core and peripherals, the image starts again
  junk:RATE[,SEED] random bytes on UART0's receive line, RATE a second on average
  rx-error:RATE[,SEED]  random bytes with framing, parity or break errors, likewise)";
}

void InjectOptions::add(CLI::App &app)
{
    app.add_option("--inject", specs_, "inject a fault: irq:N@TIME, reset@TIME, junk:RATE[,SEED], rx-error:RATE[,SEED]");
}

std::vector<Injection> InjectOptions::parse() const
{
    std::vector<Injection> out;
    for (const std::string &s : specs_) {
        try {
            out.push_back(parseInjection(s));
        } catch (const std::invalid_argument &e) {
            throw std::invalid_argument(std::string("--inject ") + e.what());
        }
    }
    return out;
}

} // namespace board
