// Start-up variant A: 60-word table, 256-byte stack, one loop per handler.
#include "handlers.h"

extern "C" {

// Defined by the linker script. Declared as functions so that the table can
// hold the stack's top as a constant, with no cast and no run-time init.
void __STACK_TOP(void);
extern uint32_t __stack[];
extern uint32_t __data_load__[], __data_start__[], __data_end__[];
extern uint32_t __bss_start__[], __bss_end__[];

int main(void);

static void Reset_Handler(void);

#define FILE_LOCAL_LOOP(name) static __attribute__((naked, used)) void name(void) LOOP_BODY
#define WEAK_LOOP(name) __attribute__((weak, naked)) void name(void) LOOP_BODY

FILE_LOCAL_LOOP(NMI_Handler)
FILE_LOCAL_LOOP(HardFault_Handler)
FILE_LOCAL_LOOP(MemManage_Handler)
FILE_LOCAL_LOOP(BusFault_Handler)
FILE_LOCAL_LOOP(UsageFault_Handler)
FILE_LOCAL_LOOP(SVC_Handler)
FILE_LOCAL_LOOP(DebugMon_Handler)
WEAK_LOOP(PendSV_Handler)
WEAK_LOOP(SysTick_Handler)
WEAK_LOOP(IntDefaultHandler)
WEAK_LOOP(GPIOPortA_Handler)
WEAK_LOOP(GPIOPortB_Handler)
WEAK_LOOP(GPIOPortC_Handler)
WEAK_LOOP(GPIOPortD_Handler)
WEAK_LOOP(GPIOPortE_Handler)
WEAK_LOOP(UART0_Handler)
WEAK_LOOP(UART1_Handler)
WEAK_LOOP(SSI0_Handler)
WEAK_LOOP(I2C0_Handler)
WEAK_LOOP(PWMFault_Handler)
WEAK_LOOP(PWM0_Handler)
WEAK_LOOP(PWM1_Handler)
WEAK_LOOP(PWM2_Handler)
WEAK_LOOP(Quadrature0_Handler)
WEAK_LOOP(ADC0_Handler)
WEAK_LOOP(ADC1_Handler)
WEAK_LOOP(ADC2_Handler)
WEAK_LOOP(ADC3_Handler)
WEAK_LOOP(WDT_Handler)
WEAK_LOOP(Timer0A_Handler)
WEAK_LOOP(Timer0B_Handler)
WEAK_LOOP(Timer1A_Handler)
WEAK_LOOP(Timer1B_Handler)
WEAK_LOOP(Timer2A_Handler)
WEAK_LOOP(Timer2B_Handler)
WEAK_LOOP(Comp0_Handler)
WEAK_LOOP(Comp1_Handler)
WEAK_LOOP(Comp2_Handler)
WEAK_LOOP(SysCtl_Handler)
WEAK_LOOP(FlashCtl_Handler)
WEAK_LOOP(GPIOPortF_Handler)
WEAK_LOOP(GPIOPortG_Handler)
WEAK_LOOP(GPIOPortH_Handler)
WEAK_LOOP(UART2_Handler)
WEAK_LOOP(SSI1_Handler)
WEAK_LOOP(Timer3A_Handler)
WEAK_LOOP(Timer3B_Handler)
WEAK_LOOP(I2C1_Handler)
WEAK_LOOP(Quadrature1_Handler)
WEAK_LOOP(CAN0_Handler)
WEAK_LOOP(CAN1_Handler)
WEAK_LOOP(CAN2_Handler)
WEAK_LOOP(Ethernet_Handler)
WEAK_LOOP(Hibernate_Handler)
// Interrupts 44 to 47 have no slot in this table.
WEAK_LOOP(USB0_Handler)
WEAK_LOOP(PWM3_Handler)
WEAK_LOOP(uDMA_Handler)
WEAK_LOOP(uDMA_Error)

extern const tVector g_pfnVectors[60];
__attribute__((section(".intvecs"), used)) const tVector g_pfnVectors[60] = {
    __STACK_TOP,            // 0: initial stack pointer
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
    Hibernate_Handler,      // 59: interrupt 43
};

static __attribute__((naked, used)) void Reset_Handler(void)
{
    __asm volatile("b _c_int00");
}

// Copies the initialised data and clears the zero-initialised data. Runs
// before main, so it may rely on nothing but the stack.
__attribute__((used)) void __init_ram(void)
{
    const uint32_t *pulSrc = __data_load__;
    for (uint32_t *pulDst = __data_start__; pulDst < __data_end__;)
        *pulDst++ = *pulSrc++;
    for (uint32_t *pulDst = __bss_start__; pulDst < __bss_end__;)
        *pulDst++ = 0;
}

// The run-time's exit routine: main has nowhere to return to.
__attribute__((noreturn, used)) void __exit(int)
{
    for (;;) {
    }
}

// The run-time start: the stack pointer again (the top rounded down to
// 8 bytes, as the calling standard wants), RAM, then main(0). main is
// entered from assembly because C++ code may not call it.
__attribute__((naked, noreturn)) void _c_int00(void)
{
    __asm volatile("ldr   r0, =__stack\n\t"
                   "ldr   r1, =__STACK_SIZE\n\t"
                   "add   r0, r0, r1\n\t"
                   "bic   r0, r0, #7\n\t"
                   "mov   sp, r0\n\t"
                   "bl    __init_ram\n\t"
                   "movs  r0, #0\n\t"
                   "bl    main\n\t"
                   "movs  r0, #1\n\t"
                   "bl    __exit");
}

} // extern "C"
