// Faults injected into a running board, seeded and deterministic: a
// spurious pend of an interrupt at a time, a chip reset at a time, random
// bytes on UART0's receive line at a rate, and random bytes with receive
// errors (framing, parity, break) at a rate. veltrane-board and every tool
// that runs a board in-process take them with the same --inject option.
#ifndef BOARD_CLI_INJECT_H
#define BOARD_CLI_INJECT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace CLI {
class App;
}

namespace board {

struct Injection
{
    enum class Kind { Irq, Reset, Junk, RxError };
    Kind kind = Kind::Irq;
    int irq = 0;         // Irq: the interrupt number (0 to 63)
    uint64_t atPs = 0;   // Irq, Reset: when
    double rate = 0;     // Junk, RxError: bytes per simulated second
    uint64_t seed = 1;   // Junk, RxError
};

// The next number of a splitmix64 sequence: the same on every host and
// library, unlike the standard distributions.
uint64_t splitmix64(uint64_t &state);

// "irq:N@TIME", "reset@TIME", "junk:RATE[,SEED]", "rx-error:RATE[,SEED]";
// throws std::invalid_argument saying what is wrong.
Injection parseInjection(const std::string &spec);

class FaultInjector
{
public:
    explicit FaultInjector(std::vector<Injection> list = {});
    void add(const Injection &i);
    // The first cycle at which an injection is due (kNever when none is):
    // a host bounds the board's run by it, so that each happens on time.
    Cycle limit(const Board &b) const;
    // Does whatever is due by now; true when the chip was reset.
    bool boundary(Board &b);
    bool empty() const { return list_.empty(); }

    enum Counter { kIrqs, kResets, kJunkBytes, kErrorBytes, kCounters };
    const std::array<uint64_t, kCounters> &counts() const { return counts_; }
    uint64_t total() const;

private:
    struct Stream
    {
        Injection what;
        uint64_t nextPs = 0;
        uint64_t state = 0;  // the generator's state for rates
        bool done = false;
    };
    uint64_t random(Stream &s);
    void schedule(Stream &s, uint64_t fromPs);
    std::vector<Stream> list_;
    std::array<uint64_t, kCounters> counts_{};
};

// The --inject option, for every tool that runs a board.
class InjectOptions
{
public:
    void add(CLI::App &app);
    // Throws std::invalid_argument naming the option and the fault.
    std::vector<Injection> parse() const;
    static const char *help();

private:
    std::vector<std::string> specs_;
};

} // namespace board

#endif // BOARD_CLI_INJECT_H
