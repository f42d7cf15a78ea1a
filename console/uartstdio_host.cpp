// Host build only: kept apart so that the console itself includes no host
// library headers.
#include "uartstdio_host.h"

#include "regbus.h"

namespace uartstdio_host {

void traceWrite(uint32_t ulLen) { hostbus::Bus::current().event("UARTwrite", ulLen); }

} // namespace uartstdio_host
