// General-purpose timer register block.
#ifndef HW_TIMER_H
#define HW_TIMER_H

// Offsets from a timer's base.
#define TIMER_O_CFG             0x000       // configuration
#define TIMER_O_TAMR            0x004       // Timer A mode
#define TIMER_O_TBMR            0x008       // Timer B mode
#define TIMER_O_CTL             0x00C       // control
#define TIMER_O_IMR             0x018       // interrupt mask
#define TIMER_O_RIS             0x01C       // raw interrupt status
#define TIMER_O_MIS             0x020       // masked interrupt status
#define TIMER_O_ICR             0x024       // interrupt clear
#define TIMER_O_TAILR           0x028       // Timer A interval load
#define TIMER_O_TBILR           0x02C       // Timer B interval load
#define TIMER_O_TAMATCHR        0x030       // Timer A match
#define TIMER_O_TBMATCHR        0x034       // Timer B match
#define TIMER_O_TAPR            0x038       // Timer A prescale
#define TIMER_O_TBPR            0x03C       // Timer B prescale
#define TIMER_O_TAR             0x048       // Timer A value
#define TIMER_O_TBR             0x04C       // Timer B value

// Timer0 by name, for the application.
#define TIMER0_CFG_R            HWREG(0x40030000)
#define TIMER0_TAMR_R           HWREG(0x40030004)
#define TIMER0_CTL_R            HWREG(0x4003000C)
#define TIMER0_IMR_R            HWREG(0x40030018)
#define TIMER0_TAILR_R          HWREG(0x40030028)
#define TIMER0_TAPR_R           HWREG(0x40030038)

// TIMER_O_CFG
#define TIMER_CFG_32_BIT_TIMER  0x00000000
#define TIMER_CFG_32_BIT_RTC    0x00000001
#define TIMER_CFG_16_BIT        0x00000004  // two 16-bit timers

// TIMER_O_TAMR
#define TIMER_TAMR_TAMR_M       0x00000003
#define TIMER_TAMR_TAMR_1_SHOT  0x00000001
#define TIMER_TAMR_TAMR_PERIOD  0x00000002
#define TIMER_TAMR_TAMR_CAP     0x00000003

// TIMER_O_CTL
#define TIMER_CTL_TAOTE         0x00000020  // Timer A output trigger to the ADC
#define TIMER_CTL_TAEN          0x00000001  // Timer A enable
#define TIMER_CTL_TBOTE         0x00002000
#define TIMER_CTL_TBEN          0x00000100

// TIMER_O_IMR, TIMER_O_RIS, TIMER_O_MIS, TIMER_O_ICR
#define TIMER_IMR_TATOIM        0x00000001  // Timer A time-out
#define TIMER_RIS_TATORIS       0x00000001
#define TIMER_ICR_TATOCINT      0x00000001

// TIMER_O_TAILR
#define TIMER_TAILR_TAILRL_M    0x0000FFFF  // load value in 16-bit mode

#endif // HW_TIMER_H
