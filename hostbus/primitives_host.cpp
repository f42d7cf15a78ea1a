// Host counterparts of the interrupt primitives: they act on the Bus's
// PRIMASK and leave an event in its log, so tests see masking in sequence.
#include "primitives.h"
#include "regbus.h"

extern "C" {

void DisableInterrupts(void)
{
    hostbus::Bus &bus = hostbus::Bus::current();
    bus.primask = 1;
    bus.event("DisableInterrupts");
}

void EnableInterrupts(void)
{
    hostbus::Bus &bus = hostbus::Bus::current();
    bus.primask = 0;
    bus.event("EnableInterrupts");
    if (bus.onUnmask)
        bus.onUnmask();
}

uint32_t StartCritical(void)
{
    hostbus::Bus &bus = hostbus::Bus::current();
    uint32_t was = bus.primask;
    bus.primask = 1;
    bus.event("StartCritical", was);
    return was;
}

void EndCritical(uint32_t ulPriMask)
{
    hostbus::Bus &bus = hostbus::Bus::current();
    bus.primask = ulPriMask & 1;
    bus.event("EndCritical", ulPriMask);
    if (!bus.primask && bus.onUnmask)
        bus.onUnmask();
}

void WaitForInterrupt(void)
{
    hostbus::Bus &bus = hostbus::Bus::current();
    bus.event("WaitForInterrupt");
    if (bus.onWaitForInterrupt)
        bus.onWaitForInterrupt();
}

} // extern "C"
