// Host build only: the console's private state, for tests and fuzzers, and
// the trace that shows each UARTwrite call in the register bus log.
#ifndef CONSOLE_UARTSTDIO_HOST_H
#define CONSOLE_UARTSTDIO_HOST_H

#include <stdint.h>

#ifndef VELTRANE_HOST
#error "uartstdio_host.h belongs to the host build"
#endif

namespace uartstdio_host {

uint32_t base();        // g_ulBase: 0 while the console is closed
uint8_t lastWasCR();    // bLastWasCR
void restart();         // both back to 0, as the start-up path leaves them

// Records the event "UARTwrite" with the length of the call.
void traceWrite(uint32_t ulLen);

} // namespace uartstdio_host

#endif // CONSOLE_UARTSTDIO_HOST_H
