// Analog-to-digital converter register block.
#ifndef HW_ADC_H
#define HW_ADC_H

// Offsets from the ADC's base.
#define ADC_O_ACTSS             0x000       // active sample sequencers
#define ADC_O_RIS               0x004       // raw interrupt status
#define ADC_O_IM                0x008       // interrupt mask
#define ADC_O_ISC               0x00C       // interrupt status and clear
#define ADC_O_OSTAT             0x010       // FIFO overflow status
#define ADC_O_EMUX              0x014       // trigger select
#define ADC_O_USTAT             0x018       // FIFO underflow status
#define ADC_O_SSPRI             0x020       // sequencer priorities
#define ADC_O_PSSI              0x028       // processor trigger
#define ADC_O_SAC               0x030       // hardware averaging
#define ADC_O_SSMUX3            0x0A0       // sequencer 3 input select
#define ADC_O_SSCTL3            0x0A4       // sequencer 3 control
#define ADC_O_SSFIFO3           0x0A8       // sequencer 3 result FIFO
#define ADC_O_SSFSTAT3          0x0AC       // sequencer 3 FIFO status

// ADC0 by name, for the application.
#define ADC_ACTSS_R             HWREG(0x40038000)
#define ADC0_ACTSS_R            ADC_ACTSS_R
#define ADC0_IM_R               HWREG(0x40038008)
#define ADC0_ISC_R              HWREG(0x4003800C)
#define ADC0_EMUX_R             HWREG(0x40038014)
#define ADC0_SSPRI_R            HWREG(0x40038020)
#define ADC0_SSMUX3_R           HWREG(0x400380A0)
#define ADC0_SSCTL3_R           HWREG(0x400380A4)
#define ADC0_SSFIFO3_R          HWREG(0x400380A8)

// ADC_O_ACTSS, ADC_O_RIS, ADC_O_IM, ADC_O_ISC, ADC_O_OSTAT, ADC_O_USTAT, ADC_O_PSSI
#define ADC_ACTSS_ASEN3         0x00000008
#define ADC_RIS_INR3            0x00000008
#define ADC_IM_MASK3            0x00000008
#define ADC_ISC_IN3             0x00000008
#define ADC_OSTAT_OV3           0x00000008
#define ADC_USTAT_UV3           0x00000008
#define ADC_PSSI_SS3            0x00000008

// ADC_O_EMUX
#define ADC_EMUX_EM3_M          0x0000F000
#define ADC_EMUX_EM3_PROCESSOR  0x00000000
#define ADC_EMUX_EM3_TIMER      0x00005000
#define ADC_EMUX_EM3_ALWAYS     0x0000F000

// ADC_O_SSPRI
#define ADC_SSPRI_SS3_4TH       0x00003000
#define ADC_SSPRI_SS2_3RD       0x00000200
#define ADC_SSPRI_SS1_2ND       0x00000010
#define ADC_SSPRI_SS0_1ST       0x00000000

// ADC_O_SSMUX3
#define ADC_SSMUX3_MUX0_M       0x00000003
#define ADC_SSMUX3_MUX0_S       0

// ADC_O_SSCTL3
#define ADC_SSCTL3_TS0          0x00000008  // temperature sensor
#define ADC_SSCTL3_IE0          0x00000004  // interrupt at this sample
#define ADC_SSCTL3_END0         0x00000002  // last sample of the sequence
#define ADC_SSCTL3_D0           0x00000001  // differential

// ADC_O_SSFIFO3
#define ADC_SSFIFO3_DATA_M      0x000003FF

// ADC_O_SSFSTAT3
#define ADC_SSFSTAT3_FULL       0x00001000
#define ADC_SSFSTAT3_EMPTY      0x00000100

#endif // HW_ADC_H
