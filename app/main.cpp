// The ADC test program: prints its settings, waits for Enter, captures
// MAXBUFFERSIZE samples of channel 1 and prints them on one line, for ever.
#include <stdint.h>

#include "adc_capture.h"
#include "hw_gpio.h"
#include "hw_sysctl.h"
#include "hw_types.h"
#include "sysctl.h"
#include "uartstdio.h"

#define SAMPLEFREQ      8000        // Hz
#define CLOCKFREQ       6000000     // Hz, the 6 MHz crystal straight to the core

// Main oscillator, 6 MHz crystal, PLL bypassed and powered down, no divider.
#define CLOCKCONFIG     0x07803AC0

#define TIMERPERIOD     (CLOCKFREQ / SAMPLEFREQ)
static_assert(TIMERPERIOD == 750, "one time-out per sample");
static_assert(TIMERPERIOD <= 0xFFFF, "the period fits the 16-bit timer");

#define ADCCHANNEL      1
#define CR              13
#define TAB             9

extern "C" int main(void)
{
    uint16_t i;

    SysCtlClockSet(CLOCKCONFIG);
    SYSCTL_RCGC2_R |= SYSCTL_RCGC2_GPIOC + SYSCTL_RCGC2_GPIOA;
    UARTStdioInit(0);
    GPIO_PORTA_AFSEL_R |= GPIO_PIN_1 | GPIO_PIN_0;  // PA0, PA1: UART0 receive and transmit
    GPIO_PORTC_DIR_R |= GPIO_PIN_5;                 // PC5: the sample marker
    GPIO_PORTC_DEN_R |= GPIO_PIN_5;
    GPIO_PORTC_DATA_R &= ~GPIO_PIN_5;
    UARTprintf("\n\nADC Test Program");

    for (;;) {
        UARTprintf("\n\nSample frequency (Hz): %d", SAMPLEFREQ);
        UARTprintf("\nNumber of samples: %d", MAXBUFFERSIZE);
        UARTprintf("\nPress ENTER to begin sampling.\n");
        while (UARTgetc() != CR) {
        }

        index = 0;
        ADC_InitTimer0ATriggerSeq3(ADCCHANNEL, 0, TIMERPERIOD);
        while (index < MAXBUFFERSIZE) {
        }

        UARTprintf("%d", ADCbuffer[0]);
        for (i = 1; i < MAXBUFFERSIZE; i++)
            UARTprintf("%c%d", TAB, ADCbuffer[i]);
    }
}
