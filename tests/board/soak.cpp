// board_soak: the whole program on an in-process board for many dialogue
// cycles under a seeded mix of faults (junk bytes and bytes with line
// errors on UART0's receive line, stray pends of the sequencer's interrupt
// between captures and of disabled interrupts at any time, chip resets at
// any time), with a constant on channel 1. Checks every capture (64 values,
// each the constant's code), the prompt after each, the banner and prompt
// after each reset, no fault, the stack within its area, and that no RAM
// byte outside the program's variables and its stack ever changes. Prints
// a summary; exits 1 at the first failure, naming it. scripts/soak.sh runs
// it on both images.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "board.h"
#include "inject.h"

namespace {

using namespace board;

const std::string kBanner = "\r\n\r\nADC Test Program";
const std::string kPrompt =
    "\r\n\r\nSample frequency (Hz): 8000\r\nNumber of samples: 64\r\nPress ENTER to begin sampling.\r\n";
constexpr double kVolts = 1.5;

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class Soak : public Host
{
public:
    Soak(Board &b, uint64_t cycles, uint64_t seed) : b_(b), cycles_(cycles), rng_(seed)
    {
        line_ = std::to_string(adcCode(kVolts));
        for (int i = 1; i < 64; ++i)
            line_ += "\t" + std::to_string(adcCode(kVolts));
        cycle_ = line_ + kPrompt;
        // Background noise on the line for the whole run.
        faults_.add(parseInjection("junk:20," + std::to_string(splitmix64(rng_))));
        faults_.add(parseInjection("rx-error:5," + std::to_string(splitmix64(rng_))));
        // What may change: the program's variables and its stack.
        for (const Symbol &s : b_.image().symbols)
            if (!s.function && s.size && s.addr >= kRamBase && s.addr < kRamBase + kRamSize)
                mayChange_.emplace_back(s.addr, s.addr + s.size);
        if (!b_.stack().base || !b_.stack().top)
            throw Failure("the image names no stack area");
        mayChange_.emplace_back(*b_.stack().base, *b_.stack().top);
        atReset_ = ram();
        b_.onUartByte = [this](int n, uint8_t c, uint64_t) {
            if (n == 0)
                byte(char(c));
        };
    }

    bool boundary(Board &b) override
    {
        if (!failure_.empty())
            return false;
        uint64_t ps = b.psAt(b.now());
        if (faults_.limit(b) <= b.now()) {
            checkStack();  // the board's counts start again at a reset
            if (faults_.boundary(b))
                resetSeen();
        }
        if (enterAtPs_ && ps >= *enterAtPs_) {
            enterAtPs_.reset();
            b.uart(0).send('\r');
        }
        return failure_.empty() && checked_ < cycles_;
    }

    Cycle limit(Board &b) override
    {
        Cycle l = faults_.limit(b);
        if (enterAtPs_)
            l = std::min(l, b.cycleAtPs(*enterAtPs_));
        return l;
    }

    const std::string &failure() const { return failure_; }
    uint64_t checked() const { return checked_; }
    const FaultInjector &faults() const { return faults_; }
    uint64_t prompts() const { return prompts_; }

private:
    std::vector<uint8_t> ram() const
    {
        std::vector<uint8_t> r(kRamSize);
        for (uint32_t a = 0; a < kRamSize; a += 4) {
            uint32_t w = b_.readWord(kRamBase + a);
            std::memcpy(&r[a], &w, 4);
        }
        return r;
    }

    void fail(const std::string &why)
    {
        if (failure_.empty()) {
            std::ostringstream s;
            s << "after " << checked_ << " captures, at " << double(b_.psAt(b_.now())) * 1e-12 << " s: " << why;
            failure_ = s.str();
            b_.requestStop();
        }
    }

    uint64_t uniformPs(uint64_t maxPs) { return splitmix64(rng_) % (maxPs + 1); }
    bool chance(double p) { return double(splitmix64(rng_) >> 11) / double(1ull << 53) < p; }

    // The output since the last reset is the banner and the prompt, then a
    // line of values and the prompt, again and again.
    void byte(char c)
    {
        seg_ += c;
        const std::string &want = started_ ? cycle_ : head_;
        if (seg_.size() < want.size())
            return;
        if (seg_ != want) {
            fail("expected '" + printable(want.substr(0, 80)) + "...', got '" + printable(seg_.substr(0, 80)) + "...'");
            return;
        }
        checked_ += started_;
        sinceReset_ += started_;
        started_ = true;
        seg_.clear();
        atPrompt();
    }

    // The program waits for Enter: check what it left, then mix in faults
    // and press Enter a little later.
    void atPrompt()
    {
        ++prompts_;
        checkStack();
        std::vector<uint8_t> now = ram();
        for (uint32_t a = 0; a < kRamSize; ++a) {
            uint32_t addr = kRamBase + a;
            bool allowed = false;
            for (auto [lo, hi] : mayChange_)
                allowed |= addr >= lo && addr < hi;
            if (!allowed && now[a] != atReset_[a]) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "RAM at 0x%08x, outside every variable and the stack, changed", addr);
                fail(buf);
                return;
            }
        }
        uint64_t ps = b_.psAt(b_.now());
        if (sinceReset_ && chance(0.2)) {
            // The sequencer's interrupt between captures. Before the first
            // capture since reset its line is not yet enabled in the NVIC:
            // a pend then waits and is taken when the capture is armed,
            // as a first sample read from the empty FIFO.
            Injection i;
            i.irq = 17;
            i.atPs = ps;
            faults_.add(i);
        }
        if (chance(0.05)) {
            // An interrupt that is not enabled, at any time in the next cycle.
            static const int kDisabled[] = {0, 1, 2, 5, 6, 14, 15, 16, 18, 19, 28, 29};
            Injection i;
            i.irq = kDisabled[splitmix64(rng_) % std::size(kDisabled)];
            i.atPs = ps + uniformPs(40000000000ull);
            faults_.add(i);
        }
        if (chance(0.03)) {
            // A reset anywhere in the next cycle: the capture, the printing, the prompt.
            Injection i;
            i.kind = Injection::Kind::Reset;
            i.atPs = ps + uniformPs(40000000000ull);
            faults_.add(i);
        }
        enterAtPs_ = ps + uniformPs(5000000000ull);
    }

    void resetSeen()
    {
        // What the reset cut must be the start of what was due.
        const std::string &want = started_ ? cycle_ : head_;
        if (want.compare(0, seg_.size(), seg_) != 0)
            fail("before a reset: '" + printable(seg_.substr(0, 80)) + "'");
        seg_.clear();
        started_ = false;
        sinceReset_ = 0;
        enterAtPs_.reset();
        atReset_ = ram();
    }

    void checkStack()
    {
        const StackStats &s = b_.stack();
        uint32_t low = std::min(s.lowestSp, s.deepestWrite);
        if (low < *s.base) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "the stack reached 0x%08x, below its area's base 0x%08x", low, *s.base);
            fail(buf);
        }
    }

    static std::string printable(const std::string &s)
    {
        std::string o;
        for (char c : s)
            o += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t")
                                                                                          : std::string(1, c);
        return o;
    }

    Board &b_;
    uint64_t cycles_, rng_;
    FaultInjector faults_;
    std::string line_, head_ = kBanner + kPrompt, cycle_;
    std::string seg_;  // output not yet matched
    bool started_ = false;  // the banner and the first prompt came
    uint64_t checked_ = 0, prompts_ = 0, sinceReset_ = 0;
    std::optional<uint64_t> enterAtPs_;
    std::vector<std::pair<uint32_t, uint32_t>> mayChange_;
    std::vector<uint8_t> atReset_;
    std::string failure_;
};

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"board_soak: dialogue cycles of a firmware image on the board under a seeded mix of faults"};
    std::string image;
    uint64_t cycles = 200, seed = 1;
    app.add_option("image", image, "firmware image")->required();
    app.add_option("--cycles", cycles, "captures to check")->check(CLI::Range(uint64_t(1), uint64_t(1) << 40));
    app.add_option("--seed", seed, "seed of the fault mix");
    CLI11_PARSE(app, argc, argv);
    try {
        BoardOptions o;
        o.analog[1] = parseAnalogSource("const:" + std::to_string(kVolts));
        Board b(loadImage(image, memoryMap()), o);
        Soak soak(b, cycles, seed);
        auto t0 = std::chrono::steady_clock::now();
        RunEnd e = b.run(soak);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto &c = soak.faults().counts();
        std::printf("%s: %llu cycles (prompts answered), %llu captures checked, in %.1f s simulated and %.2f s "
                    "host (%.0f cycles/s); faults injected: %llu (%llu resets, %llu interrupt pends, %llu junk bytes, "
                    "%llu bytes with line errors)\n",
                    image.c_str(), (unsigned long long)soak.prompts(), (unsigned long long)soak.checked(),
                    double(b.psAt(b.now())) * 1e-12, wall, wall > 0 ? double(soak.prompts()) / wall : 0.0,
                    (unsigned long long)soak.faults().total(),
                    (unsigned long long)c[FaultInjector::kResets], (unsigned long long)c[FaultInjector::kIrqs],
                    (unsigned long long)c[FaultInjector::kJunkBytes], (unsigned long long)c[FaultInjector::kErrorBytes]);
        if (!soak.failure().empty()) {
            std::fprintf(stderr, "board_soak: %s: FAILED %s\n", image.c_str(), soak.failure().c_str());
            return 1;
        }
        if (e.reason != EndReason::Host) {
            std::fprintf(stderr, "board_soak: %s: FAILED the run ended: %s (%s)\n", image.c_str(), e.message.c_str(),
                         endReasonName(e.reason));
            return 1;
        }
        return 0;
    } catch (const std::exception &x) {
        std::fprintf(stderr, "board_soak: %s\n", x.what());
        return 2;
    }
}
