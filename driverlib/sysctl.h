// System-control driver: peripheral presence and clock gating, and the
// processor clock.
#ifndef DRIVERLIB_SYSCTL_H
#define DRIVERLIB_SYSCTL_H

#include <stdint.h>

#include "hw_sysctl.h"
#include "hw_types.h"

// A peripheral identifier: group index in bits 31:28, shift in bits 20:16,
// bit pattern in bits 15:0.
#define SYSCTL_PERIPH_INDEX(a)  (((a) >> 28) & 0xf)
#define SYSCTL_PERIPH_MASK(a)   (((a) & 0xffff) << (((a) & 0x001f0000) >> 16))

#define SYSCTL_PERIPH_UART0     0x10000001
#define SYSCTL_PERIPH_UART1     0x10000002
#define SYSCTL_PERIPH_UART2     0x10000004
// Its presence is reported in SYSCTL_DCEXT, not in SYSCTL_DC4.
#define SYSCTL_PERIPH_DCEXT     0x20100001

// Device-class tests on a value of SYSCTL_DID0.
constexpr bool SysCtlDID0IsClass(uint32_t ulDID0, uint32_t ulClass)
{
    return (ulDID0 & (SYSCTL_DID0_VER_M | SYSCTL_DID0_CLASS_M)) == (SYSCTL_DID0_VER_1 | ulClass);
}
constexpr bool SysCtlDID0IsSandstorm(uint32_t ulDID0)
{
    // Version 0 parts predate the class field.
    return (ulDID0 & SYSCTL_DID0_VER_M) == SYSCTL_DID0_VER_0 ||
           SysCtlDID0IsClass(ulDID0, SYSCTL_DID0_CLASS_SANDSTORM);
}
constexpr bool SysCtlDID0IsRevision(uint32_t ulDID0, uint32_t ulMajor, uint32_t ulMinor)
{
    return (ulDID0 & (SYSCTL_DID0_MAJ_M | SYSCTL_DID0_MIN_M)) == (ulMajor | ulMinor);
}

// The tests themselves: each evaluation reads SYSCTL_DID0 once, afresh.
#define CLASS_IS_SANDSTORM  (SysCtlDID0IsSandstorm(HWREG(SYSCTL_DID0)))
#define CLASS_IS_FURY       (SysCtlDID0IsClass(HWREG(SYSCTL_DID0), SYSCTL_DID0_CLASS_FURY))
#define CLASS_IS_DUSTDEVIL  (SysCtlDID0IsClass(HWREG(SYSCTL_DID0), SYSCTL_DID0_CLASS_DUSTDEVIL))
#define CLASS_IS_TEMPEST    (SysCtlDID0IsClass(HWREG(SYSCTL_DID0), SYSCTL_DID0_CLASS_TEMPEST))
#define REVISION_IS_A0 (SysCtlDID0IsRevision(HWREG(SYSCTL_DID0), SYSCTL_DID0_MAJ_REVA, SYSCTL_DID0_MIN_0))
#define REVISION_IS_A1 (SysCtlDID0IsRevision(HWREG(SYSCTL_DID0), SYSCTL_DID0_MAJ_REVA, SYSCTL_DID0_MIN_1))
#define REVISION_IS_A2 (SysCtlDID0IsRevision(HWREG(SYSCTL_DID0), SYSCTL_DID0_MAJ_REVA, SYSCTL_DID0_MIN_2))
#define REVISION_IS_B0 (SysCtlDID0IsRevision(HWREG(SYSCTL_DID0), SYSCTL_DID0_MAJ_REVB, SYSCTL_DID0_MIN_0))
#define REVISION_IS_B1 (SysCtlDID0IsRevision(HWREG(SYSCTL_DID0), SYSCTL_DID0_MAJ_REVB, SYSCTL_DID0_MIN_1))
#define REVISION_IS_C0 (SysCtlDID0IsRevision(HWREG(SYSCTL_DID0), SYSCTL_DID0_MAJ_REVC, SYSCTL_DID0_MIN_0))
#define REVISION_IS_C1 (SysCtlDID0IsRevision(HWREG(SYSCTL_DID0), SYSCTL_DID0_MAJ_REVC, SYSCTL_DID0_MIN_1))
#define REVISION_IS_C2 (SysCtlDID0IsRevision(HWREG(SYSCTL_DID0), SYSCTL_DID0_MAJ_REVC, SYSCTL_DID0_MIN_2))

extern "C" {
tBoolean SysCtlPeripheralPresent(uint32_t ulPeripheral);
void SysCtlPeripheralEnable(uint32_t ulPeripheral);
uint32_t SysCtlClockGet(void);
void SysCtlClockSet(uint32_t ulConfig);
void SysCtlDelay(uint32_t ulCount);
}

#endif // DRIVERLIB_SYSCTL_H
