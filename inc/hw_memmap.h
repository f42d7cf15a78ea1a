// Base addresses of the register blocks.
#ifndef HW_MEMMAP_H
#define HW_MEMMAP_H

#define FLASH_BASE              0x00000000
#define SRAM_BASE               0x20000000
#define GPIO_PORTA_BASE         0x40004000
// GPIO_PORTC_DATA_R in hw_gpio.h is this base plus GPIO_O_DATA_ALL, 0x40006000 + 0x3FC =
// 0x400063FC, written out as a literal, so both must change together.
#define GPIO_PORTC_BASE         0x40006000
#define UART0_BASE              0x4000C000
#define UART1_BASE              0x4000D000
#define UART2_BASE              0x4000E000
#define TIMER0_BASE             0x40030000
#define ADC0_BASE               0x40038000
#define SYSCTL_BASE             0x400FE000
#define NVIC_BASE               0xE000E000

#endif // HW_MEMMAP_H
