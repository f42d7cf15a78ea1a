// Text console on one UART.
#ifndef CONSOLE_UARTSTDIO_H
#define CONSOLE_UARTSTDIO_H

#include <stdint.h>

extern "C" {
void UARTStdioInit(uint32_t ulPortNum);
void UARTStdioInitExpClk(uint32_t ulPortNum, uint32_t ulBaud);
int UARTwrite(const char *pcBuf, uint32_t ulLen);
unsigned char UARTgetc(void);
void UARTprintf(const char *pcString, ...);
int UARTgets(char *pcBuf, uint32_t ulLen);
}

#endif // CONSOLE_UARTSTDIO_H
