// Start-up probe: linked with either start-up variant, it checks from the
// inside what the reset path promised and what the interrupt primitives do,
// and reports one line per check on UART0, ending with "DONE <failures>".
#include <stdint.h>

#include "hw_gpio.h"
#include "hw_memmap.h"
#include "hw_sysctl.h"
#include "hw_types.h"
#include "hw_uart.h"
#include "primitives.h"

#define UART0_DR    (UART0_BASE + UART_O_DR)
#define UART0_FR    (UART0_BASE + UART_O_FR)
#define STCTRL      0xE000E010
#define STRELOAD    0xE000E014
#define STCURRENT   0xE000E018

extern "C" {

uint32_t g_ulInitWord = 0x12345678;
uint8_t g_ucInitByte = 0xA5;
uint32_t g_pulZero[32];
volatile uint32_t g_ulTicks;
uint32_t g_ulSpAtMain;

int main(void);

// Strong replacements: each must take exactly its own slot.
void SysTick_Handler(void) { g_ulTicks = g_ulTicks + 1; }
void UART1_Handler(void) { g_ulTicks = 0xDEAD; }

// Captures the stack pointer as main is entered, before any frame is built.
__attribute__((naked)) int main(void)
{
    __asm volatile("ldr r0, =g_ulSpAtMain\n\t"
                   "str sp, [r0]\n\t"
                   "b   probe_main");
}
}

static uint32_t primask()
{
    uint32_t r;
    __asm volatile("mrs %0, primask" : "=r"(r));
    return r;
}

// UART0 at 115200 8N1 from the reset clock (the 15 MHz internal
// oscillator), on PA0/PA1, without the drivers under test elsewhere.
static void openUart0()
{
    SYSCTL_RCGC1_R |= SYSCTL_RCGC1_UART0;
    SYSCTL_RCGC2_R |= SYSCTL_RCGC2_GPIOA;
    (void)static_cast<uint32_t>(SYSCTL_RCGC2_R);    // lets the new clocks start
    GPIO_PORTA_AFSEL_R |= GPIO_PIN_1 | GPIO_PIN_0;
    HWREG(UART0_BASE + UART_O_CTL) = 0;
    HWREG(UART0_BASE + UART_O_IBRD) = 8;            // 15 MHz / (16 * 115200) = 8 + 9/64
    HWREG(UART0_BASE + UART_O_FBRD) = 9;
    HWREG(UART0_BASE + UART_O_LCRH) = UART_LCRH_WLEN_8 | UART_LCRH_FEN;
    HWREG(UART0_BASE + UART_O_CTL) = UART_CTL_RXE | UART_CTL_TXE | UART_CTL_UARTEN;
}

static void put(char c)
{
    while (HWREG(UART0_FR) & UART_FR_TXFF) {
    }
    HWREG(UART0_DR) = static_cast<uint8_t>(c);
}

static void puts(const char *s)
{
    while (*s)
        put(*s++);
}

static void puthex(uint32_t v)
{
    puts("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        put("0123456789abcdef"[(v >> shift) & 0xF]);
}

static uint32_t g_ulFailures;

static void check(const char *name, uint32_t got, uint32_t want)
{
    if (got == want) {
        puts("PASS ");
        puts(name);
    } else {
        ++g_ulFailures;
        puts("FAIL ");
        puts(name);
        puts(" got ");
        puthex(got);
        puts(" want ");
        puthex(want);
    }
    put('\n');
}

extern "C" __attribute__((used, noreturn)) void probe_main(void)
{
    // Word 0 of the table is the stack's top; the run-time start may round
    // it down to 8 bytes but must not leave the stack.
    openUart0();
    uint32_t top = *reinterpret_cast<volatile uint32_t *>(0);
    check("sp-in-stack", g_ulSpAtMain <= top && top - g_ulSpAtMain < 8, 1);
    check("sp-aligned-8", g_ulSpAtMain & 7, 0);
    check("primask-clear-at-main", primask(), 0);
    check("data-word", g_ulInitWord, 0x12345678);
    check("data-byte", g_ucInitByte, 0xA5);
    uint32_t any = 0;
    for (uint32_t w : g_pulZero)
        any |= w;
    check("bss-zero", any, 0);

    DisableInterrupts();
    check("disable-masks", primask(), 1);
    EnableInterrupts();
    check("enable-unmasks", primask(), 0);
    DisableInterrupts();
    DisableInterrupts();
    EnableInterrupts();
    check("disable-does-not-nest", primask(), 0);

    uint32_t outer = StartCritical();
    check("start-critical-returns-0", outer, 0);
    check("start-critical-masks", primask(), 1);
    uint32_t inner = StartCritical();
    check("nested-start-critical-returns-1", inner, 1);
    EndCritical(inner);
    check("inner-end-critical-keeps-mask", primask(), 1);
    EndCritical(outer);
    check("outer-end-critical-unmasks", primask(), 0);

    DisableInterrupts();
    uint32_t was = StartCritical();
    EndCritical(was);
    check("end-critical-restores-masked", (was << 1) | primask(), 3);
    EnableInterrupts();

    // WaitForInterrupt returns once SysTick has fired.
    HWREG(STRELOAD) = 5000;
    HWREG(STCURRENT) = 0;
    HWREG(STCTRL) = 7;
    WaitForInterrupt();
    uint32_t ticks = g_ulTicks;
    HWREG(STCTRL) = 0;
    check("wfi-returns-after-interrupt", ticks >= 1 && ticks != 0xDEAD, 1);

    puts("DONE ");
    put(static_cast<char>('0' + (g_ulFailures > 9 ? 9 : g_ulFailures)));
    put('\n');
    for (;;) {
    }
}
