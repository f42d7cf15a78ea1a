// Each primitive is the instruction itself and a return: naked, so the
// compiler adds no frame and touches nothing else.
#include "primitives.h"

extern "C" {

__attribute__((naked)) void DisableInterrupts(void)
{
    __asm volatile("cpsid i\n\t"
                   "bx    lr");
}

__attribute__((naked)) void EnableInterrupts(void)
{
    __asm volatile("cpsie i\n\t"
                   "bx    lr");
}

__attribute__((naked)) uint32_t StartCritical(void)
{
    __asm volatile("mrs   r0, primask\n\t"
                   "cpsid i\n\t"
                   "bx    lr");
}

__attribute__((naked)) void EndCritical(uint32_t)
{
    __asm volatile("msr   primask, r0\n\t"
                   "bx    lr");
}

__attribute__((naked)) void WaitForInterrupt(void)
{
    __asm volatile("wfi\n\t"
                   "bx    lr");
}

} // extern "C"
