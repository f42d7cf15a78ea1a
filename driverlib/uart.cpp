// Polled UART driver. No state of its own: everything lives in the UART's
// registers, and every wait is an unbounded loop on a flag.
#include "uart.h"

#include "hw_types.h"
#include "hw_uart.h"

namespace {

// Receiver clocks per bit in normal mode; high-speed mode halves it.
constexpr uint32_t UART_CLOCKS_PER_BIT = 16;

// The chip's udiv yields 0 for a zero divisor; spelled out so that the host
// agrees and the compiler may not assume a non-zero baud rate.
inline uint32_t Divide(uint32_t ulNum, uint32_t ulDen)
{
    return ulDen ? ulNum / ulDen : 0;
}

} // namespace

extern "C" {

void UARTEnable(uint32_t ulBase)
{
    HWREG(ulBase + UART_O_LCRH) |= UART_LCRH_FEN;
    HWREG(ulBase + UART_O_CTL) |= UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE;
}

void UARTDisable(uint32_t ulBase)
{
    // Let the character on the line finish before the FIFOs are flushed.
    while (HWREG(ulBase + UART_O_FR) & UART_FR_BUSY) {
    }
    HWREG(ulBase + UART_O_LCRH) &= ~UART_LCRH_FEN;
    HWREG(ulBase + UART_O_CTL) &= ~(UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
}

void UARTConfigSetExpClk(uint32_t ulBase, uint32_t ulUARTClk, uint32_t ulBaud, uint32_t ulConfig)
{
    UARTDisable(ulBase);

    // Too slow a clock for 16 samples a bit: sample 8 times, at half the rate.
    if (ulUARTClk < ulBaud * UART_CLOCKS_PER_BIT) {
        HWREG(ulBase + UART_O_CTL) |= UART_CTL_HSE;
        ulBaud /= 2;
    } else {
        HWREG(ulBase + UART_O_CTL) &= ~UART_CTL_HSE;
    }

    // Divisor in 64ths, rounded: 4 * clock / baud, doubled and halved.
    uint32_t ulDiv = (Divide(ulUARTClk * 8, ulBaud) + 1) / 2;
    HWREG(ulBase + UART_O_IBRD) = ulDiv >> UART_FBRD_DIVFRAC_BITS;
    HWREG(ulBase + UART_O_FBRD) = ulDiv & UART_FBRD_DIVFRAC_M;

    HWREG(ulBase + UART_O_LCRH) = ulConfig;
    HWREG(ulBase + UART_O_FR) = 0;

    UARTEnable(ulBase);
}

int32_t UARTCharGet(uint32_t ulBase)
{
    while (HWREG(ulBase + UART_O_FR) & UART_FR_RXFE) {
    }
    // The error flags in bits 11:8 go to the caller with the character.
    return static_cast<int32_t>(HWREG(ulBase + UART_O_DR).read());
}

void UARTCharPut(uint32_t ulBase, uint8_t ucData)
{
    while (HWREG(ulBase + UART_O_FR) & UART_FR_TXFF) {
    }
    HWREG(ulBase + UART_O_DR) = ucData;
}

} // extern "C"
