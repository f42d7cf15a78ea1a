#include "adc_capture.h"

#include "hw_adc.h"
#include "hw_gpio.h"
#include "hw_nvic.h"
#include "hw_sysctl.h"
#include "hw_timer.h"
#include "hw_types.h"
#include "primitives.h"

extern "C" {

volatile uint32_t ADCbuffer[MAXBUFFERSIZE];
// Kept with the initialised data, as the start-up path sets it up.
__attribute__((section(".data"))) volatile uint16_t index = 0;

void ADC_InitTimer0ATriggerSeq3(uint8_t channelNum, uint8_t prescale, uint16_t period)
{
    volatile uint32_t delay;

    // The add steps below rely on the channel fitting its 2-bit field.
    if (channelNum > 3)
        return;

    DisableInterrupts();

    SYSCTL_RCGC0_R |= SYSCTL_RCGC0_ADC;
    SYSCTL_RCGC0_R &= ~SYSCTL_RCGC0_ADCSPD_M;
    SYSCTL_RCGC0_R += SYSCTL_RCGC0_ADCSPD500K;
    SYSCTL_RCGC1_R |= SYSCTL_RCGC1_TIMER0;
    delay = SYSCTL_RCGC1_R;     // gives the newly clocked timer time to start
    (void)delay;

    TIMER0_CTL_R &= ~TIMER_CTL_TAEN;
    TIMER0_CTL_R |= TIMER_CTL_TAOTE;
    TIMER0_CFG_R = TIMER_CFG_16_BIT;
    TIMER0_TAMR_R = TIMER_TAMR_TAMR_PERIOD;
    TIMER0_TAPR_R = prescale;
    TIMER0_TAILR_R = period;
    TIMER0_IMR_R &= ~TIMER_IMR_TATOIM;
    TIMER0_CTL_R |= TIMER_CTL_TAEN;

    ADC0_SSPRI_R = ADC_SSPRI_SS3_4TH + ADC_SSPRI_SS2_3RD + ADC_SSPRI_SS1_2ND + ADC_SSPRI_SS0_1ST;
    ADC_ACTSS_R &= ~ADC_ACTSS_ASEN3;
    ADC0_EMUX_R &= ~ADC_EMUX_EM3_M;
    ADC0_EMUX_R += ADC_EMUX_EM3_TIMER;
    ADC0_SSMUX3_R &= ~ADC_SSMUX3_MUX0_M;
    ADC0_SSMUX3_R += static_cast<uint32_t>(channelNum) << ADC_SSMUX3_MUX0_S;
    ADC0_SSCTL3_R = ADC_SSCTL3_IE0 + ADC_SSCTL3_END0;
    ADC0_IM_R |= ADC_IM_MASK3;
    ADC_ACTSS_R |= ADC_ACTSS_ASEN3;

    NVIC_PRI4_R = (NVIC_PRI4_R & ~NVIC_PRI4_INT17_M) | 0x00004000;   // priority level 2
    NVIC_EN0_R |= NVIC_EN0_INT17;

    EnableInterrupts();
}

void ADC3_Handler(void)
{
    ADC0_ISC_R = ADC_ISC_IN3;
    // One interrupt more than the buffer holds (a stray pend, a late
    // trigger) is acknowledged and leaves everything else as it was.
    if (index >= MAXBUFFERSIZE)
        return;
    GPIO_PORTC_DATA_R ^= GPIO_PIN_5;
    ADCbuffer[index] = ADC0_SSFIFO3_R & ADC_SSFIFO3_DATA_M;
    index = index + 1;
    // The sequencer stops before its trigger, so no 65th conversion is queued.
    if (index == MAXBUFFERSIZE) {
        ADC_ACTSS_R &= ~ADC_ACTSS_ASEN3;
        TIMER0_CTL_R &= ~TIMER_CTL_TAEN;
    }
}

} // extern "C"
