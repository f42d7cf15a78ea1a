// System-control driver: peripheral presence and clock gating, and the
// processor clock.
#ifndef DRIVERLIB_SYSCTL_H
#define DRIVERLIB_SYSCTL_H

#include <stdint.h>

#include "hw_types.h"

// A peripheral identifier: group index in bits 31:28, shift in bits 20:16,
// bit pattern in bits 15:0.
#define SYSCTL_PERIPH_INDEX(a)  (((a) >> 28) & 0xf)
#define SYSCTL_PERIPH_MASK(a)   (((a) & 0xffff) << (((a) & 0x001f0000) >> 16))

#define SYSCTL_PERIPH_UART0     0x10000001
#define SYSCTL_PERIPH_UART1     0x10000002
#define SYSCTL_PERIPH_UART2     0x10000004

extern "C" {
tBoolean SysCtlPeripheralPresent(uint32_t ulPeripheral);
void SysCtlPeripheralEnable(uint32_t ulPeripheral);
uint32_t SysCtlClockGet(void);
void SysCtlClockSet(uint32_t ulConfig);
void SysCtlDelay(uint32_t ulCount);
}

#endif // DRIVERLIB_SYSCTL_H
