// Building blocks of the vector tables.
#ifndef STARTUP_HANDLERS_H
#define STARTUP_HANDLERS_H

#include <stdint.h>

typedef void (*tVector)(void);

// An endless loop that is the handler's whole body: one branch to itself.
// Naked, so no prologue; ICF is off in the firmware build, so each keeps
// an address of its own.
#define LOOP_BODY { __asm volatile("b ."); }

// Placeholder for a reserved vector word.
#define RESERVED nullptr

#endif // STARTUP_HANDLERS_H
