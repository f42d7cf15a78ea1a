// Text console on one UART: open a port, raw output with line-feed
// translation, single keys, formatted output and edited line input.
//
// Every call blocks by polling the UART; there is no buffering and no
// interrupt. Before the first successful open the console is closed and
// touches no UART at all:
//   - UARTwrite and UARTprintf discard their text (UARTwrite still returns
//     ulLen, the characters it took);
//   - UARTgetc returns 0 at once, reading nothing;
//   - UARTgets stores an empty line (a lone 0) and returns 0 at once.
//
// Arguments of UARTprintf are 32-bit words on the chip; on the host %s takes
// a pointer and every other conversion a 32-bit word (int or unsigned int).
#ifndef CONSOLE_UARTSTDIO_H
#define CONSOLE_UARTSTDIO_H

#include <stdint.h>

extern "C" {

// Opens the console on UART ulPortNum (0 to 2) at 115200 baud, 8N1.
void UARTStdioInit(uint32_t ulPortNum);

// The same at ulBaud. A port whose UART the chip lacks, or a port number
// above 2, is not opened: the console stays where it was (or closed) and no
// register of any UART is touched. Opening another port moves the console;
// the former UART stays enabled.
void UARTStdioInitExpClk(uint32_t ulPortNum, uint32_t ulBaud);

// Sends ulLen characters, each line feed preceded by a carriage return; a
// byte 0 is an ordinary character. Returns ulLen.
int UARTwrite(const char *pcBuf, uint32_t ulLen);

// Waits for one received character; the receive error flags are dropped.
// No echo.
unsigned char UARTgetc(void);

// Formats to the console: %c %d %s %u %x %X %p and %%, each with an optional
// decimal width; a width starting with 0 zero-fills numbers. Anything else
// after the percent sign prints "ERROR" and takes no argument; a percent sign
// at the very end prints "ERROR" and ends the call. A number pads to its
// width only when the fill is 1 to 14 characters; wider fields (up to 25
// characters) are sent in full.
void UARTprintf(const char *pcString, ...);

// Reads one line with echo into pcBuf (room for ulLen - 1 characters and a
// terminating 0). Backspace (8) erases; CR, LF or ESC end the line, ESC
// keeping what was typed; the LF of a CR LF pair is swallowed even across
// calls. Characters beyond the room are dropped without echo. Returns the
// length of the line. With ulLen 0 it returns 0 at once, reading no key and
// writing nothing to pcBuf.
int UARTgets(char *pcBuf, uint32_t ulLen);
}

#endif // CONSOLE_UARTSTDIO_H
