// System control: identity, capabilities, clocks and clock gating.
#ifndef HW_SYSCTL_H
#define HW_SYSCTL_H

// Register addresses, for HWREG().
#define SYSCTL_DID0             0x400FE000  // device identification 0
#define SYSCTL_DC1              0x400FE010  // device capabilities 1
#define SYSCTL_DC2              0x400FE014  // device capabilities 2
#define SYSCTL_DC4              0x400FE01C  // device capabilities 4
#define SYSCTL_DCEXT            0x400FE024  // extended capabilities
#define SYSCTL_SRCR0            0x400FE040  // software reset control 0
#define SYSCTL_SRCR1            0x400FE044
#define SYSCTL_SRCR2            0x400FE048
#define SYSCTL_RIS              0x400FE050  // raw interrupt status
#define SYSCTL_MISC             0x400FE058  // interrupt status clear
#define SYSCTL_RCC              0x400FE060  // run-mode clock configuration
#define SYSCTL_PLLCFG           0x400FE064  // PLL configuration (read only)
#define SYSCTL_RCC2             0x400FE070  // run-mode clock configuration 2
#define SYSCTL_RCGC0            0x400FE100  // run-mode clock gating 0
#define SYSCTL_RCGC1            0x400FE104
#define SYSCTL_RCGC2            0x400FE108
#define SYSCTL_SCGC0            0x400FE110  // sleep-mode clock gating 0
#define SYSCTL_SCGC1            0x400FE114
#define SYSCTL_SCGC2            0x400FE118
#define SYSCTL_DCGC0            0x400FE120  // deep-sleep-mode clock gating 0
#define SYSCTL_DCGC1            0x400FE124
#define SYSCTL_DCGC2            0x400FE128

// Registers by name, for the application.
#define SYSCTL_RCGC0_R          HWREG(SYSCTL_RCGC0)
#define SYSCTL_RCGC1_R          HWREG(SYSCTL_RCGC1)
#define SYSCTL_RCGC2_R          HWREG(SYSCTL_RCGC2)

// SYSCTL_DID0
#define SYSCTL_DID0_VER_M       0x70000000  // version
#define SYSCTL_DID0_VER_0       0x00000000
#define SYSCTL_DID0_VER_1       0x10000000
#define SYSCTL_DID0_CLASS_M     0x00FF0000  // device class
#define SYSCTL_DID0_CLASS_SANDSTORM 0x00000000
#define SYSCTL_DID0_CLASS_FURY  0x00010000
#define SYSCTL_DID0_CLASS_DUSTDEVIL 0x00030000
#define SYSCTL_DID0_CLASS_TEMPEST 0x00040000
#define SYSCTL_DID0_MAJ_M       0x0000FF00  // major revision
#define SYSCTL_DID0_MAJ_REVA    0x00000000
#define SYSCTL_DID0_MAJ_REVB    0x00000100
#define SYSCTL_DID0_MAJ_REVC    0x00000200
#define SYSCTL_DID0_MIN_M       0x000000FF  // minor revision
#define SYSCTL_DID0_MIN_0       0x00000000
#define SYSCTL_DID0_MIN_1       0x00000001
#define SYSCTL_DID0_MIN_2       0x00000002

// SYSCTL_DC2
#define SYSCTL_DC2_UART2        0x00000004
#define SYSCTL_DC2_UART1        0x00000002
#define SYSCTL_DC2_UART0        0x00000001

// SYSCTL_DCEXT
#define SYSCTL_DCEXT_PRESENT_M  0x00000003  // either bit: extended peripheral present

// SYSCTL_RIS and SYSCTL_MISC
#define SYSCTL_INT_PLL_LOCK     0x00000040  // PLL lock

// SYSCTL_RCC
#define SYSCTL_RCC_SYSDIV_M     0x07800000  // system divider, divisor minus 1
#define SYSCTL_RCC_SYSDIV_S     23
#define SYSCTL_RCC_USESYSDIV    0x00400000  // use the system divider
#define SYSCTL_RCC_PWRDN        0x00002000  // PLL power-down
#define SYSCTL_RCC_OEN          0x00001000  // PLL output control
#define SYSCTL_RCC_BYPASS       0x00000800  // PLL bypass
#define SYSCTL_RCC_XTAL_M       0x000007C0  // crystal index
#define SYSCTL_RCC_XTAL_S       6
#define SYSCTL_RCC_OSCSRC_M     0x00000030  // oscillator source
#define SYSCTL_RCC_OSCSRC_MAIN  0x00000000
#define SYSCTL_RCC_OSCSRC_INT   0x00000010
#define SYSCTL_RCC_OSCSRC_INT4  0x00000020
#define SYSCTL_RCC_OSCSRC_30    0x00000030
#define SYSCTL_RCC_IOSCDIS      0x00000002  // internal oscillator disable
#define SYSCTL_RCC_MOSCDIS      0x00000001  // main oscillator disable

// SYSCTL_PLLCFG
#define SYSCTL_PLLCFG_OD_4      0x00008000  // output divide by 4
#define SYSCTL_PLLCFG_OD_2      0x00004000  // output divide by 2
#define SYSCTL_PLLCFG_F_M       0x00003FE0  // multiplier F
#define SYSCTL_PLLCFG_F_S       5
#define SYSCTL_PLLCFG_R_M       0x0000001F  // reference divider R
#define SYSCTL_PLLCFG_R_S       0

// SYSCTL_RCC2
#define SYSCTL_RCC2_USERCC2     0x80000000  // RCC2 override
#define SYSCTL_RCC2_DIV400      0x40000000  // 7-bit divider option
#define SYSCTL_RCC2_SYSDIV2_M   0x1F800000  // system divider
#define SYSCTL_RCC2_SYSDIV2_S   23
#define SYSCTL_RCC2_SYSDIV2LSB  0x00400000  // divider low bit
#define SYSCTL_RCC2_SYSDIV400_M 0x1FC00000  // 7-bit divider: field and low bit
#define SYSCTL_RCC2_SYSDIV400_S 22
#define SYSCTL_RCC2_PWRDN2      0x00002000  // PLL power-down
#define SYSCTL_RCC2_BYPASS2     0x00000800  // PLL bypass
#define SYSCTL_RCC2_OSCSRC2_M   0x00000070  // oscillator source
#define SYSCTL_RCC2_OSCSRC2_MAIN 0x00000000
#define SYSCTL_RCC2_OSCSRC2_INT 0x00000010
#define SYSCTL_RCC2_OSCSRC2_INT4 0x00000020
#define SYSCTL_RCC2_OSCSRC2_30  0x00000030  // 30 kHz
#define SYSCTL_RCC2_OSCSRC2_EXT 0x00000040  // top bit: the extended sources
#define SYSCTL_RCC2_OSCSRC2_32  0x00000070  // 32.768 kHz
#define SYSCTL_RCC2_OSCSRC2_419 0x00000060  // 4.194304 MHz

// SYSCTL_RCGC0
#define SYSCTL_RCGC0_ADC        0x00010000  // ADC clock
#define SYSCTL_RCGC0_ADCSPD_M   0x00000300  // ADC sample rate
#define SYSCTL_RCGC0_ADCSPD125K 0x00000000
#define SYSCTL_RCGC0_ADCSPD250K 0x00000100
#define SYSCTL_RCGC0_ADCSPD500K 0x00000200

// SYSCTL_RCGC1
#define SYSCTL_RCGC1_TIMER0     0x00010000
#define SYSCTL_RCGC1_UART2      0x00000004
#define SYSCTL_RCGC1_UART1      0x00000002
#define SYSCTL_RCGC1_UART0      0x00000001

// SYSCTL_RCGC2
#define SYSCTL_RCGC2_GPIOC      0x00000004
#define SYSCTL_RCGC2_GPIOA      0x00000001

#endif // HW_SYSCTL_H
