// Serial console on one UART. It reaches the UART only through the UART and
// system-control drivers and keeps one piece of state, the console's base.
#include "uartstdio.h"

#include <stdarg.h>
#include <stdint.h>

#include "hw_memmap.h"
#include "hw_types.h"
#include "sysctl.h"
#include "uart.h"

#ifdef VELTRANE_HOST
#include "uartstdio_host.h"
#endif

namespace {

constexpr uint32_t PORT_COUNT = 3;

// Private to the module; the asm labels keep the names plain in maps and
// symbol tables, as the debugger and the emulator show them.
const uint32_t g_ulUARTBase[PORT_COUNT] asm("g_ulUARTBase") = {UART0_BASE, UART1_BASE, UART2_BASE};
const uint32_t g_ulUARTPeriph[PORT_COUNT] asm("g_ulUARTPeriph") = {SYSCTL_PERIPH_UART0, SYSCTL_PERIPH_UART1,
                                                                   SYSCTL_PERIPH_UART2};
static_assert(sizeof g_ulUARTBase / sizeof g_ulUARTBase[0] == PORT_COUNT);
static_assert(sizeof g_ulUARTPeriph / sizeof g_ulUARTPeriph[0] == PORT_COUNT);

const char *const g_pcHex asm("g_pcHex") = "0123456789abcdef";

// Both start at 0 from the start-up path's copy of the initialised data, not
// from code; 0 in g_ulBase means the console is closed.
__attribute__((section(".data"))) uint32_t g_ulBase asm("g_ulBase") = 0;
__attribute__((section(".data"))) tBoolean bLastWasCR asm("bLastWasCR") = 0;

constexpr uint32_t CONSOLE_CONFIG = UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE;
static_assert(CONSOLE_CONFIG == 0x60);

constexpr char CHAR_BS = 8;
constexpr char CHAR_LF = 10;
constexpr char CHAR_CR = 13;
constexpr char CHAR_ESC = 27;

constexpr uint32_t FIELD_SIZE = 16;
// Fill is honoured only for these fill counts; wider gaps print no fill.
constexpr uint32_t FILL_MAX = 14;

// A number field under construction. Only fields wider than FIELD_SIZE (up
// to FILL_MAX + sign + 10 digits) need the mid-way flush.
struct Field
{
    char pcBuf[FIELD_SIZE];
    uint32_t ulPos;

    void place(char c)
    {
        if (ulPos == FIELD_SIZE) {
            UARTwrite(pcBuf, ulPos);
            ulPos = 0;
        }
        pcBuf[ulPos++] = c;
    }
};

void PrintNumber(uint32_t ulValue, uint32_t ulBase, uint32_t ulNeg, uint32_t ulCount, char cFill)
{
    Field field;
    field.ulPos = 0;

    // Largest power of the base not above the value; the division test stops
    // the multiplication before it wraps.
    uint32_t ulIdx = 1;
    while (ulIdx * ulBase <= ulValue && (ulIdx * ulBase) / ulBase == ulIdx) {
        ulIdx *= ulBase;
        ulCount--;
    }

    if (ulNeg)
        ulCount--;

    // Zero fill goes after the sign, space fill before it.
    if (ulNeg && cFill == '0') {
        field.place('-');
        ulNeg = 0;
    }

    if (ulCount > 1 && ulCount <= FILL_MAX + 1) {
        for (ulCount--; ulCount; ulCount--)
            field.place(cFill);
    }

    if (ulNeg)
        field.place('-');

    for (; ulIdx; ulIdx /= ulBase)
        field.place(g_pcHex[(ulValue / ulIdx) % ulBase]);

    UARTwrite(field.pcBuf, field.ulPos);
}

} // namespace

extern "C" {

void UARTStdioInit(uint32_t ulPortNum)
{
    UARTStdioInitExpClk(ulPortNum, 115200);
}

void UARTStdioInitExpClk(uint32_t ulPortNum, uint32_t ulBaud)
{
    // Beyond the tables: no such port, so the same as an absent UART.
    if (ulPortNum >= PORT_COUNT)
        return;

    if (!SysCtlPeripheralPresent(g_ulUARTPeriph[ulPortNum]))
        return;

    g_ulBase = g_ulUARTBase[ulPortNum];
    SysCtlPeripheralEnable(g_ulUARTPeriph[ulPortNum]);

    // The clock query is all that separates the clock enable from the UART's
    // first register access.
    uint32_t ulClock = SysCtlClockGet();
    UARTConfigSetExpClk(g_ulBase, ulClock, ulBaud, CONSOLE_CONFIG);
    UARTEnable(g_ulBase);
}

int UARTwrite(const char *pcBuf, uint32_t ulLen)
{
#ifdef VELTRANE_HOST
    uartstdio_host::traceWrite(ulLen);
#endif
    // Closed console: the text is taken and dropped; base 0 is no UART.
    if (g_ulBase == 0)
        return static_cast<int>(ulLen);

    for (uint32_t uIdx = 0; uIdx < ulLen; uIdx++) {
        if (pcBuf[uIdx] == CHAR_LF)
            UARTCharPut(g_ulBase, CHAR_CR);
        UARTCharPut(g_ulBase, static_cast<uint8_t>(pcBuf[uIdx]));
    }
    return static_cast<int>(ulLen);
}

unsigned char UARTgetc(void)
{
    if (g_ulBase == 0)
        return 0;
    return static_cast<unsigned char>(UARTCharGet(g_ulBase) & 0xFF);
}

void UARTprintf(const char *pcString, ...)
{
    va_list vaArgP;
    va_start(vaArgP, pcString);

    while (*pcString) {
        uint32_t ulIdx = 0;
        while (pcString[ulIdx] != '%' && pcString[ulIdx] != '\0')
            ulIdx++;
        UARTwrite(pcString, ulIdx);
        pcString += ulIdx;

        if (*pcString != '%')
            break;
        pcString++;

        uint32_t ulCount = 0;
        char cFill = ' ';
        char c;
        // Width digits, then one conversion character.
        for (;;) {
            c = *pcString;
            if (c < '0' || c > '9')
                break;
            pcString++;
            if (c == '0' && ulCount == 0)
                cFill = '0';
            ulCount = ulCount * 10 + static_cast<uint32_t>(c - '0');
        }

        // A percent sign at the very end: the terminator is the conversion
        // character, and nothing past it may be read.
        if (c == '\0') {
            UARTwrite("ERROR", 5);
            break;
        }
        pcString++;

        switch (c) {
        case '%':
            UARTwrite("%", 1);
            break;

        case 'c': {
            char cChar = static_cast<char>(va_arg(vaArgP, uint32_t) & 0xFF);
            UARTwrite(&cChar, 1);
            break;
        }

        case 'd': {
            uint32_t ulValue = va_arg(vaArgP, uint32_t);
            uint32_t ulNeg = 0;
            if (ulValue & 0x80000000u) {
                ulValue = 0u - ulValue;
                ulNeg = 1;
            }
            PrintNumber(ulValue, 10, ulNeg, ulCount, cFill);
            break;
        }

        case 's': {
            const char *pcStr = va_arg(vaArgP, const char *);
            for (ulIdx = 0; pcStr[ulIdx] != '\0'; ulIdx++) {
            }
            UARTwrite(pcStr, ulIdx);
            // Trailing spaces one by one, so any width fits without a buffer.
            if (ulCount > ulIdx) {
                for (ulCount -= ulIdx; ulCount; ulCount--)
                    UARTwrite(" ", 1);
            }
            break;
        }

        case 'u':
            PrintNumber(va_arg(vaArgP, uint32_t), 10, 0, ulCount, cFill);
            break;

        case 'x':
        case 'X':
        case 'p':
            PrintNumber(va_arg(vaArgP, uint32_t), 16, 0, ulCount, cFill);
            break;

        default:
            UARTwrite("ERROR", 5);
            break;
        }
    }

    va_end(vaArgP);
}

int UARTgets(char *pcBuf, uint32_t ulLen)
{
    // No room even for the terminator.
    if (ulLen == 0)
        return 0;
    if (g_ulBase == 0) {
        pcBuf[0] = '\0';
        return 0;
    }

    const uint32_t ulRoom = ulLen - 1;
    uint32_t ulCount = 0;

    for (;;) {
        char cChar = static_cast<char>(UARTCharGet(g_ulBase) & 0xFF);

        if (cChar == CHAR_BS) {
            if (ulCount > 0) {
                UARTwrite("\b \b", 3);
                ulCount--;
            }
            continue;
        }

        // Second half of a CR LF pair, possibly left over from the last call.
        if (cChar == CHAR_LF && bLastWasCR) {
            bLastWasCR = 0;
            continue;
        }

        if (cChar == CHAR_CR || cChar == CHAR_LF || cChar == CHAR_ESC) {
            if (cChar == CHAR_CR)
                bLastWasCR = 1;
            break;
        }

        if (ulCount < ulRoom) {
            pcBuf[ulCount++] = cChar;
            UARTCharPut(g_ulBase, static_cast<uint8_t>(cChar));
        }
    }

    pcBuf[ulCount] = '\0';
    UARTwrite("\r\n", 2);
    return static_cast<int>(ulCount);
}

} // extern "C"

#ifdef VELTRANE_HOST
namespace uartstdio_host {
uint32_t base() { return g_ulBase; }
uint8_t lastWasCR() { return bLastWasCR; }
void restart()
{
    g_ulBase = 0;
    bLastWasCR = 0;
}
} // namespace uartstdio_host
#endif
