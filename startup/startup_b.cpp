// Start-up variant B: 64-word table, 1024-byte stack, and one loop shared by
// every unhandled peripheral interrupt.
#include "handlers.h"

extern "C" {

#define STACK_SIZE 1024

// The stack area; the linker script puts __initial_sp at its end.
__attribute__((section("STACK"), aligned(8), used)) uint8_t StackMem[STACK_SIZE];
static_assert(sizeof(StackMem) == 1024, "variant B's stack is 1024 bytes");

void __initial_sp(void); // linker symbol, declared as a function for the table
void __main(void);

__attribute__((naked)) void Reset_Handler(void)
{
    __asm volatile("b __main");
}

#define WEAK_LOOP(name) __attribute__((weak, naked)) void name(void) LOOP_BODY
#define SHARED(name) void name(void) __attribute__((weak, alias("Default_Handler")));

WEAK_LOOP(NMI_Handler)
WEAK_LOOP(HardFault_Handler)
WEAK_LOOP(MemManage_Handler)
WEAK_LOOP(BusFault_Handler)
WEAK_LOOP(UsageFault_Handler)
WEAK_LOOP(SVC_Handler)
WEAK_LOOP(DebugMon_Handler)
WEAK_LOOP(PendSV_Handler)
WEAK_LOOP(SysTick_Handler)

// The shared loop; private, so replacing one peripheral name moves only
// that name's slot.
static __attribute__((naked, used)) void Default_Handler(void) LOOP_BODY

SHARED(GPIOPortA_Handler)
SHARED(GPIOPortB_Handler)
SHARED(GPIOPortC_Handler)
SHARED(GPIOPortD_Handler)
SHARED(GPIOPortE_Handler)
SHARED(UART0_Handler)
SHARED(UART1_Handler)
SHARED(SSI0_Handler)
SHARED(I2C0_Handler)
SHARED(PWMFault_Handler)
SHARED(PWM0_Handler)
SHARED(PWM1_Handler)
SHARED(PWM2_Handler)
SHARED(Quadrature0_Handler)
SHARED(ADC0_Handler)
SHARED(ADC1_Handler)
SHARED(ADC2_Handler)
SHARED(ADC3_Handler)
SHARED(WDT_Handler)
SHARED(Timer0A_Handler)
SHARED(Timer0B_Handler)
SHARED(Timer1A_Handler)
SHARED(Timer1B_Handler)
SHARED(Timer2A_Handler)
SHARED(Timer2B_Handler)
SHARED(Comp0_Handler)
SHARED(Comp1_Handler)
SHARED(Comp2_Handler)
SHARED(SysCtl_Handler)
SHARED(FlashCtl_Handler)
SHARED(GPIOPortF_Handler)
SHARED(GPIOPortG_Handler)
SHARED(GPIOPortH_Handler)
SHARED(UART2_Handler)
SHARED(SSI1_Handler)
SHARED(Timer3A_Handler)
SHARED(Timer3B_Handler)
SHARED(I2C1_Handler)
SHARED(Quadrature1_Handler)
SHARED(CAN0_Handler)
SHARED(CAN1_Handler)
SHARED(CAN2_Handler)
SHARED(Ethernet_Handler)
SHARED(Hibernate_Handler)
SHARED(USB0_Handler)
SHARED(PWM3_Handler)
SHARED(uDMA_Handler)
SHARED(uDMA_Error)

extern const tVector __Vectors[64];
__attribute__((section("RESET"), used)) const tVector __Vectors[64] = {
    __initial_sp,           // 0: initial stack pointer
    Reset_Handler,          // 1
    NMI_Handler,            // 2
    HardFault_Handler,      // 3
    MemManage_Handler,      // 4
    BusFault_Handler,       // 5
    UsageFault_Handler,     // 6
    RESERVED,               // 7
    RESERVED,               // 8
    RESERVED,               // 9
    RESERVED,               // 10
    SVC_Handler,            // 11
    DebugMon_Handler,       // 12
    RESERVED,               // 13
    PendSV_Handler,         // 14
    SysTick_Handler,        // 15
    GPIOPortA_Handler,      // 16: interrupt 0
    GPIOPortB_Handler,      // 17
    GPIOPortC_Handler,      // 18
    GPIOPortD_Handler,      // 19
    GPIOPortE_Handler,      // 20
    UART0_Handler,          // 21
    UART1_Handler,          // 22
    SSI0_Handler,           // 23
    I2C0_Handler,           // 24
    PWMFault_Handler,       // 25
    PWM0_Handler,           // 26
    PWM1_Handler,           // 27
    PWM2_Handler,           // 28
    Quadrature0_Handler,    // 29
    ADC0_Handler,           // 30
    ADC1_Handler,           // 31
    ADC2_Handler,           // 32
    ADC3_Handler,           // 33: interrupt 17, the capture
    WDT_Handler,            // 34
    Timer0A_Handler,        // 35
    Timer0B_Handler,        // 36
    Timer1A_Handler,        // 37
    Timer1B_Handler,        // 38
    Timer2A_Handler,        // 39
    Timer2B_Handler,        // 40
    Comp0_Handler,          // 41
    Comp1_Handler,          // 42
    Comp2_Handler,          // 43
    SysCtl_Handler,         // 44
    FlashCtl_Handler,       // 45
    GPIOPortF_Handler,      // 46
    GPIOPortG_Handler,      // 47
    GPIOPortH_Handler,      // 48
    UART2_Handler,          // 49
    SSI1_Handler,           // 50
    Timer3A_Handler,        // 51
    Timer3B_Handler,        // 52
    I2C1_Handler,           // 53
    Quadrature1_Handler,    // 54
    CAN0_Handler,           // 55
    CAN1_Handler,           // 56
    CAN2_Handler,           // 57
    Ethernet_Handler,       // 58
    Hibernate_Handler,      // 59
    USB0_Handler,           // 60
    PWM3_Handler,           // 61
    uDMA_Handler,           // 62
    uDMA_Error,             // 63: interrupt 47
};

// The run-time entry: the stack pointer again, the initialised data copied
// to the start of RAM, then everything above it up to the stack's top
// cleared (the zero-initialised data and the stack itself). It uses no
// stack, since it clears it; main is entered by a branch and never left.
__attribute__((naked, noreturn)) void __main(void)
{
    __asm volatile("ldr   r0, =__initial_sp\n\t"
                   "mov   sp, r0\n\t"
                   "ldr   r1, =__data_load__\n\t"
                   "ldr   r2, =__data_start__\n\t"
                   "ldr   r3, =__data_end__\n\t"
                   "1:\n\t"
                   "cmp   r2, r3\n\t"
                   "bhs   2f\n\t"
                   "ldr   r12, [r1], #4\n\t"
                   "str   r12, [r2], #4\n\t"
                   "b     1b\n\t"
                   "2:\n\t"
                   "movs  r12, #0\n\t"
                   "3:\n\t"
                   "cmp   r2, r0\n\t"
                   "bhs   4f\n\t"
                   "str   r12, [r2], #4\n\t"
                   "b     3b\n\t"
                   "4:\n\t"
                   "b     main");
}

} // extern "C"
