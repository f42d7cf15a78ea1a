// The exception model's steps, for the run loop (native.cpp).
#ifndef BOARD_ENGINE_EXCEPTIONS_H
#define BOARD_ENGINE_EXCEPTIONS_H

#include <optional>
#include <string>

#include "core.h"

namespace board::engine::native {

// Records, escalates and pends a fault; false when the core locked up.
// `write` and `why` only make diagnostic()'s words.
bool pendFault(Core &c, int exc, uint32_t cfsrBits, std::optional<uint32_t> bfar, bool write = false,
               std::string why = {});
// Pushes the frame for exc (the first step of exception entry).
void beginEntry(Core &c, int exc);
// Takes the exception of highest priority once stacking ends.
void finishEntry(Core &c);
// Carries out the EXC_RETURN written to PC: unstacking or tail-chaining.
void exceptionReturn(Core &c);
// Everything due at an instruction boundary: a stop, a return, an entry,
// a wake-up. A value when the run ends here.
std::optional<Stop> service(Core &c);
int basepriGroup(Core &c);
// The default memory map's Execute Never regions (peripherals, devices,
// the system space): a fetch there is a MemManage fault, IACCVIOL, on
// every engine.
bool executeNever(uint32_t addr);

} // namespace board::engine::native

#endif // BOARD_ENGINE_EXCEPTIONS_H
