// The one interface every register block of the board implements. Models
// know nothing of the CPU or of each other: the board moves them in time,
// reads their interrupt lines and routes their outputs.
#ifndef BOARD_DEVICE_H
#define BOARD_DEVICE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace board {

// Time on the board is counted in system-clock cycles from reset.
using Cycle = uint64_t;
inline constexpr Cycle kNever = ~Cycle(0);

enum class Access {
    Ok,
    Unknown,      // no register at this offset
    Unsupported,  // the register exists; what the program asked of it is not modelled
};

class Device
{
public:
    virtual ~Device() = default;
    virtual const char *name() const = 0;
    virtual void reset() = 0;
    // Whole-word accesses at a word offset from the block's base.
    virtual Access read(uint32_t offset, uint32_t &value) = 0;
    // A debugger's read: the value a read would give, with none of its side
    // effects (no FIFO popped, no flag cleared). Blocks whose reads are all
    // free of effects answer with read(); the rest say which differ.
    virtual Access peek(uint32_t offset, uint32_t &value)
    {
        (void)offset, (void)value;
        return unsupported(std::string(name()) + " cannot be read without side effects");
    }
    // Whether a read of this register leaves the block as it was (no FIFO
    // popped, no flag cleared): the board then has nothing to look at again.
    virtual bool readIsQuiet(uint32_t offset) const { return (void)offset, false; }
    // Whether a quiet read's value follows from the block's state alone, not
    // from its clock: it stays the same until the block is touched or its
    // next event comes, so the bus may answer a poll again without asking.
    virtual bool readIsSteady(uint32_t offset) const { return (void)offset, false; }
    virtual Access write(uint32_t offset, uint32_t value) = 0;
    // Byte and half-word stores. Most blocks take them only at a word's
    // low lane, as a whole-word write of the zero-extended value.
    virtual Access writeNarrow(uint32_t offset, uint32_t value, unsigned size)
    {
        if (offset & 3)
            return unsupported(std::to_string(size) + "-byte store inside a register");
        return write(offset, value);
    }
    // Brings the model's own time to `now`, handling every event on the way.
    // Every model keeps to this: to a time before nextEvent(), it does no
    // more than catchUp(), and its next event stays the same.
    virtual void advance(Cycle now) { catchUp(now); }
    // The next cycle at which the model changes by itself; its state alone
    // says, not its clock.
    virtual Cycle nextEvent() const { return kNever; }
    // Moves the model's clock with nothing due on the way.
    void catchUp(Cycle now) { now_ = std::max(now_, now); }

    Cycle now() const { return now_; }
    // Why the last access came to Unsupported.
    const std::string &diagnostic() const { return diag_; }

protected:
    // The read-only identification words at 0xFD0 to 0xFFC, one byte each.
    using IdBytes = uint8_t[12];
    static bool isIdRegister(uint32_t offset) { return offset >= 0xFD0 && offset <= 0xFFC; }
    static Access readId(const IdBytes &ids, uint32_t offset, uint32_t &value)
    {
        if (!isIdRegister(offset))
            return Access::Unknown;
        value = ids[(offset - 0xFD0) / 4];
        return Access::Ok;
    }

    Access unsupported(std::string why)
    {
        diag_ = std::move(why);
        return Access::Unsupported;
    }
    Cycle now_ = 0;
    std::string diag_;
};

} // namespace board

#endif // BOARD_DEVICE_H
