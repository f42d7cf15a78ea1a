// Unicorn's Cortex-M3 (Debian's 2.0.1) behind the engine interface: the
// reference that the native engine is checked against in lockstep, and
// `--engine unicorn`.
//
// What it does itself, since Unicorn's M profile lacks it or differs from
// the chip (see ../../../shared/notes/emulation.md):
// - exception entry and return, faults, SVC, WFI and WFE through the native
//   engine's exception model (exceptions.h) on a core that holds Unicorn's
//   registers meanwhile: Unicorn has no NVIC, and reaches the host on an
//   EXC_RETURN (interrupt 8) only. One model for both engines keeps the
//   lockstep comparison about instructions;
// - IT blocks, one instruction a step: Unicorn runs a skipped instruction
//   without calling its hooks and so cannot stop between it and its
//   neighbours; the engine skips failed conditions itself and runs each
//   passed one as a one-instruction IT block;
// - WFI, WFE and SEV (no-ops in Unicorn), and BKPT;
// - the privilege Unicorn translates with, refreshed after CONTROL or IPSR
//   is written from outside (it keeps the old one otherwise);
// - precise bus faults and bus stops: the registers are restored to the
//   instruction's start, since Unicorn completes an access that the bus
//   refused;
// - a branch to an even address faults INVSTATE at the next instruction.
// Flash and RAM are the board's buffers (uc_mem_map_ptr); peripheral space
// and the private bus (everything outside flash and RAM) go to Bus, with the exact PC, since the engine runs
// one instruction per uc_emu_start. Time: one cycle per instruction, exception
// entries and returns as the cycle table has them.
#ifndef BOARD_ENGINE_UNICORN_H
#define BOARD_ENGINE_UNICORN_H

#include "engine.h"

namespace board::engine {

std::unique_ptr<Engine> makeUnicornEngine(Memory mem, Bus &bus, ExceptionPort &port);

} // namespace board::engine

#endif // BOARD_ENGINE_UNICORN_H
