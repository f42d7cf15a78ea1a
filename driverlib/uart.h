// Polled UART driver.
#ifndef DRIVERLIB_UART_H
#define DRIVERLIB_UART_H

#include <stdint.h>

// Line-configuration word: the image of the line-control register.
#define UART_CONFIG_WLEN_8      0x00000060
#define UART_CONFIG_STOP_ONE    0x00000000
#define UART_CONFIG_PAR_NONE    0x00000000

extern "C" {
void UARTConfigSetExpClk(uint32_t ulBase, uint32_t ulUARTClk, uint32_t ulBaud, uint32_t ulConfig);
void UARTEnable(uint32_t ulBase);
void UARTDisable(uint32_t ulBase);
int32_t UARTCharGet(uint32_t ulBase);
void UARTCharPut(uint32_t ulBase, uint8_t ucData);
}

#endif // DRIVERLIB_UART_H
