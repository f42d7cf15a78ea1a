// Interrupt-mask primitives of the processor.
#ifndef STARTUP_PRIMITIVES_H
#define STARTUP_PRIMITIVES_H

#include <stdint.h>

extern "C" {
void DisableInterrupts(void);             // PRIMASK = 1
void EnableInterrupts(void);              // PRIMASK = 0
uint32_t StartCritical(void);             // returns PRIMASK, then PRIMASK = 1
void EndCritical(uint32_t ulPriMask);     // PRIMASK = the value StartCritical returned
void WaitForInterrupt(void);              // sleeps until an interrupt
}

#endif // STARTUP_PRIMITIVES_H
