// Two engines run side by side, one instruction at a time, and compared:
// the primary (the engine under test) drives the board; the reference
// (Unicorn) follows it. After every step the register file (all of Reg),
// the sleep state, the step's outcome, RAM, the peripheral accesses and
// the changes to the NVIC's exception state must be the same; time is not
// compared.
//
// The primary runs on the board's memory, bus and NVIC port, seen through
// a recorder. The reference runs on a copy of flash and RAM, a bus that
// replays the primary's peripheral accesses (a read yields what the
// primary's read yielded; the reference's accesses must be the same ones,
// in order) and a port that answers from the NVIC's state as it was before
// the step and only records what the reference changes. So the models see
// every access once.
//
// A difference ends the run: the step returns Stop::Lockup, and
// diagnostic() names the instruction (address, encoding in hex,
// disassembly), and the registers, memory, accesses or exception changes
// that differ. Where Unicorn is known to differ from the chip, the step is
// not compared: the reference is set to the primary's state instead
// (the list, with reasons, is kLockstepExclusions in lockstep.cpp).
#ifndef BOARD_ENGINE_LOCKSTEP_H
#define BOARD_ENGINE_LOCKSTEP_H

#include <functional>
#include <map>
#include <string>

#include "engine.h"

namespace board::engine {

using EngineMaker = std::function<std::unique_ptr<Engine>(Memory, Bus &, ExceptionPort &)>;

class Lockstep : public Engine
{
public:
    // Steps compared, and steps where the reference was resynchronised
    // instead, by exclusion name.
    virtual uint64_t compared() const = 0;
    virtual const std::map<std::string, uint64_t> &resynced() const = 0;
    // Empty until the engines differ.
    virtual const std::string &mismatch() const = 0;
    virtual Engine &primary() = 0;
    virtual Engine &reference() = 0;
};

// The primary and the reference are built by the makers, on the buses and
// ports the lockstep engine gives them.
std::unique_ptr<Lockstep> makeLockstepEngine(Memory mem, Bus &bus, ExceptionPort &port, const EngineMaker &primary,
                                             const EngineMaker &reference);
// The board's `--engine lockstep`: the native engine checked against Unicorn.
std::unique_ptr<Engine> makeLockstepEngine(Memory mem, Bus &bus, ExceptionPort &port);

// The instruction at an address, for messages: "f8d12004 ldr.w r2, [r1, #4]"
// (Capstone's disassembly when built with it).
std::string describeInstruction(const Memory &mem, uint32_t addr);

} // namespace board::engine

#endif // BOARD_ENGINE_LOCKSTEP_H
