// A compute-bound image for comparing emulators: bitwise CRC-32 over a
// counter and decimal conversions into RAM, then the result on UART0 and
// "DONE". Both emulators provably do the same work: the result is printed.
#include <stdint.h>

#include "hw_gpio.h"
#include "hw_memmap.h"
#include "hw_sysctl.h"
#include "hw_types.h"
#include "sysctl.h"
#include "uartstdio.h"

#define ROUNDS 400000

extern "C" {

char g_pcDigits[16];

static uint32_t Crc32Word(uint32_t ulCrc, uint32_t ulWord)
{
    for (int i = 0; i < 32; ++i) {
        uint32_t ulBit = (ulCrc ^ ulWord) & 1;
        ulCrc >>= 1;
        if (ulBit)
            ulCrc ^= 0xEDB88320;
        ulWord >>= 1;
    }
    return ulCrc;
}

// Decimal digits of ulValue into g_pcDigits; returns their sum.
static uint32_t Decimal(uint32_t ulValue)
{
    int n = 0;
    do {
        g_pcDigits[n++] = char('0' + ulValue % 10);
        ulValue /= 10;
    } while (ulValue);
    uint32_t ulSum = 0;
    while (n)
        ulSum += uint32_t(g_pcDigits[--n] - '0');
    return ulSum;
}

int main(void)
{
    SysCtlClockSet(0x07803AC0);
    SYSCTL_RCGC2_R |= SYSCTL_RCGC2_GPIOA;
    UARTStdioInit(0);
    GPIO_PORTA_AFSEL_R |= GPIO_PIN_0 | GPIO_PIN_1;

    uint32_t ulCrc = 0xFFFFFFFF, ulDigits = 0;
    for (uint32_t i = 0; i < ROUNDS; ++i) {
        ulCrc = Crc32Word(ulCrc, i);
        ulDigits += Decimal(i * 2654435761u);
    }
    UARTprintf("CRC %x DIGITS %u\nDONE\n", ~ulCrc, ulDigits);
    for (;;) {
    }
}
}
