// Timer-triggered capture of one ADC channel into ADCbuffer.
//
// Declares the global `index`: on a Linux host that name clashes with the C
// library's index() from <string.h>, so a host file that includes this header
// must not include the C library's string headers.
#ifndef APP_ADC_CAPTURE_H
#define APP_ADC_CAPTURE_H

#include <stdint.h>

#define MAXBUFFERSIZE 64    // samples per capture

extern "C" {

// Written only by ADC3_Handler; read by the foreground once index is 64.
extern volatile uint32_t ADCbuffer[MAXBUFFERSIZE];
// Samples stored so far; the foreground sets it to 0 before each arming.
extern volatile uint16_t index;

// Arms one capture of channelNum (0 to 3): Timer0A periodic at `period`
// counts of the prescaled clock, each time-out starting one conversion of
// sequencer 3. Returns with interrupts enabled.
void ADC_InitTimer0ATriggerSeq3(uint8_t channelNum, uint8_t prescale, uint16_t period);

// Interrupt 17: one conversion done.
void ADC3_Handler(void);
}

#endif // APP_ADC_CAPTURE_H
