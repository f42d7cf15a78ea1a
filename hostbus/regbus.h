// Host stand-in for the chip's register space. Firmware built for the host
// reaches every register through the installed Bus, which records each access
// in order and answers reads as the test scripted them.
#ifndef HOSTBUS_REGBUS_H
#define HOSTBUS_REGBUS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hostbus {

struct Access
{
    enum Kind : uint8_t { Read, Write, Event };

    Kind kind;
    uint32_t addr;      // register address; 0 for an event
    uint32_t value;     // value read or written; an event's argument
    std::string name;   // event name, empty for register accesses

    bool operator==(const Access &o) const
    {
        return kind == o.kind && addr == o.addr && value == o.value && name == o.name;
    }
};

// Expected steps, written as the hardware sequence reads.
inline Access R(uint32_t addr, uint32_t value) { return {Access::Read, addr, value, {}}; }
inline Access W(uint32_t addr, uint32_t value) { return {Access::Write, addr, value, {}}; }
inline Access E(std::string name, uint32_t arg = 0) { return {Access::Event, 0, arg, std::move(name)}; }

std::string describe(const Access &a);

// Empty when the two sequences match; otherwise names the first step that
// differs, both sides in hex, with a few steps of context.
std::string mismatch(const std::vector<Access> &expected, const std::vector<Access> &actual);

// Thrown by a test's callback to leave firmware code that never returns.
struct Halt
{
    std::string why;
};

class Bus
{
public:
    using ReadFn = std::function<uint32_t(uint32_t addr)>;
    using WriteFn = std::function<void(uint32_t addr, uint32_t value)>;

    // A Bus installs itself for its lifetime; buses do not nest.
    Bus();
    ~Bus();
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    static Bus &current();

    // Registers behave as plain storage unless scripted: a read returns the
    // last value written (0 at first).
    void set(uint32_t addr, uint32_t value);
    // Successive reads return these values; the last one repeats.
    void sequence(uint32_t addr, std::vector<uint32_t> values);
    void onRead(uint32_t addr, ReadFn fn);
    // Called after the write is recorded and stored.
    void onWrite(uint32_t addr, WriteFn fn);
    uint32_t peek(uint32_t addr) const;

    uint32_t read(uint32_t addr);
    void write(uint32_t addr, uint32_t value);
    void event(std::string name, uint32_t arg = 0);

    const std::vector<Access> &log() const { return log_; }
    void clearLog() { log_.clear(); }
    // Accesses to one address only, in order.
    std::vector<Access> accessesTo(uint32_t addr) const;
    size_t count(Access::Kind kind, uint32_t addr) const;

    // Stop recording reads and writes (events still go in); for long runs.
    void quiet(bool on) { quiet_ = on; }

    // Interrupt mask kept for the host's interrupt primitives.
    uint32_t primask = 0;
    // Runs inside WaitForInterrupt, where a test can deliver an interrupt.
    std::function<void()> onWaitForInterrupt;
    // Runs whenever a primitive clears PRIMASK: where a pending interrupt
    // would be taken, so a test delivers its interrupts there.
    std::function<void()> onUnmask;

private:
    struct Script
    {
        std::vector<uint32_t> values;
        size_t next = 0;
    };

    std::map<uint32_t, uint32_t> store_;
    std::map<uint32_t, Script> sequences_;
    std::map<uint32_t, ReadFn> readers_;
    std::map<uint32_t, WriteFn> writers_;
    std::vector<Access> log_;
    bool quiet_ = false;
};

} // namespace hostbus

#endif // HOSTBUS_REGBUS_H
