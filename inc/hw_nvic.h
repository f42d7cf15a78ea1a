// Nested vectored interrupt controller and system control block.
#ifndef HW_NVIC_H
#define HW_NVIC_H

#define NVIC_EN0                0xE000E100  // interrupts 0-31 set enable
#define NVIC_EN1                0xE000E104  // interrupts 32-63 set enable
#define NVIC_DIS0               0xE000E180  // clear enable
#define NVIC_DIS1               0xE000E184
#define NVIC_PEND0              0xE000E200  // set pending
#define NVIC_PEND1              0xE000E204
#define NVIC_UNPEND0            0xE000E280  // clear pending
#define NVIC_UNPEND1            0xE000E284
#define NVIC_ACTIVE0            0xE000E300  // active
#define NVIC_ACTIVE1            0xE000E304
#define NVIC_PRI0               0xE000E400  // priorities, one byte per interrupt
#define NVIC_PRI4               0xE000E410  // interrupts 16-19
#define NVIC_INT_CTRL           0xE000ED04  // interrupt control and state
#define NVIC_VTABLE             0xE000ED08  // vector table offset
#define NVIC_APINT              0xE000ED0C  // application interrupt and reset control
#define NVIC_SYS_CTRL           0xE000ED10
#define NVIC_CFG_CTRL           0xE000ED14  // configuration and control
#define NVIC_SYS_PRI1           0xE000ED18
#define NVIC_SYS_PRI2           0xE000ED1C
#define NVIC_SYS_PRI3           0xE000ED20
#define NVIC_SYS_HND_CTRL       0xE000ED24  // system handler control and state

// Registers by name, for the application.
#define NVIC_EN0_R              HWREG(NVIC_EN0)
#define NVIC_PRI4_R             HWREG(NVIC_PRI4)

#define NVIC_EN0_INT17          0x00020000  // ADC sequencer 3
#define NVIC_PRI4_INT17_M       0x0000FF00
#define NVIC_PRI4_INT17_S       8

#endif // HW_NVIC_H
