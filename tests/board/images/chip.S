@ The blocks beyond the firmware's own: GPIO ports B, D and E (masked
@ writes, pulls, the digital enable, an edge interrupt from an outside
@ level), Timers 1 and 2 interrupting at their periods, and UART1 in
@ loop-back with the receive time-out interrupt.
        .syntax unified
        .thumb
        .bss
        .global pb_read, pb3_start, pd4_no_den, pe0_start, pe_read
        .global gpiob_count, gpiob_ris, t1_count, t2a_count, t2b_count
        .global rt_count, uart_mis, rx_bytes, rx_len
pb_read:     .word 0
pb3_start:   .word 0
pd4_no_den:  .word 0
pe0_start:   .word 0
pe_read:     .word 0
gpiob_count: .word 0
gpiob_ris:   .word 0
t1_count:    .word 0
t2a_count:   .word 0
t2b_count:   .word 0
rt_count:    .word 0
uart_mis:    .word 0
rx_len:      .word 0
rx_bytes:    .space 8

        .equ    GPIOB, 0x40005000
        .equ    GPIOD, 0x40007000
        .equ    GPIOE, 0x40024000
        .equ    TIMER1, 0x40031000
        .equ    TIMER2, 0x40032000
        .equ    UART1, 0x4000D000

        .text
        .thumb_func
        .global reset
reset:  ldr     r0, =0x400FE000
        ldr     r1, =0x00060002         @ RCGC1: Timer1, Timer2, UART1
        str     r1, [r0, #0x104]
        movs    r1, #0x1A               @ RCGC2: ports B, D, E
        str     r1, [r0, #0x108]

        @ Port B: PB0-PB2 outputs, PB3 an input with its pull-up.
        ldr     r0, =GPIOB
        movs    r1, #0x07
        str     r1, [r0, #0x400]        @ DIR
        movs    r1, #0x8F               @ PB7 keeps its debug function's enable
        ldr     r2, =0x51C
        str     r1, [r0, r2]            @ DEN
        movs    r1, #0x08
        ldr     r2, =0x510
        str     r1, [r0, r2]            @ PUR
        movs    r1, #0xFF
        str     r1, [r0, #(0x05 << 2)]  @ data through mask 0x05: PB0 and PB2 only
        movs    r1, #0x00
        str     r1, [r0, #(0x04 << 2)]  @ mask 0x04: PB2 back to 0
        ldr     r1, [r0, #(0x0F << 2)]  @ PB0-PB3: 1001
        ldr     r2, =pb_read
        str     r1, [r2]
        ldr     r1, [r0, #(0x08 << 2)]
        ldr     r2, =pb3_start
        str     r1, [r2]
        @ PB3 interrupts on its falling edge.
        movs    r1, #0x08
        ldr     r2, =0x41C
        str     r1, [r0, r2]            @ ICR
        str     r1, [r0, #0x410]        @ IM

        @ Port D: PD4 pulled up but its digital function off reads 0.
        ldr     r0, =GPIOD
        movs    r1, #0x10
        ldr     r2, =0x510
        str     r1, [r0, r2]
        ldr     r1, [r0, #(0x10 << 2)]
        ldr     r2, =pd4_no_den
        str     r1, [r2]

        @ Port E: PE0 an input driven from outside, PE1 an output.
        ldr     r0, =GPIOE
        movs    r1, #0x02
        str     r1, [r0, #0x400]
        movs    r1, #0x03
        ldr     r2, =0x51C
        str     r1, [r0, r2]
        ldr     r1, [r0, #(0x01 << 2)]
        ldr     r2, =pe0_start
        str     r1, [r2]
        movs    r1, #0xFF
        str     r1, [r0, #(0x02 << 2)]
        ldr     r1, [r0, #(0xFF << 2)]  @ only PE0-PE1 exist
        ldr     r2, =pe_read
        str     r1, [r2]

        @ Timer1: 32-bit periodic, 6000 cycles.
        ldr     r0, =TIMER1
        movs    r1, #0
        str     r1, [r0, #0x000]        @ CFG: 32-bit
        movs    r1, #2
        str     r1, [r0, #0x004]        @ TAMR: periodic
        ldr     r1, =5999
        str     r1, [r0, #0x028]        @ TAILR
        movs    r1, #1
        str     r1, [r0, #0x018]        @ IMR: A time-out
        str     r1, [r0, #0x00C]        @ CTL: A on
        @ Timer2: two 16-bit halves, A every 3000 cycles, B every 2 x 5000.
        ldr     r0, =TIMER2
        movs    r1, #4
        str     r1, [r0, #0x000]        @ CFG: 16-bit
        movs    r1, #2
        str     r1, [r0, #0x004]
        str     r1, [r0, #0x008]        @ TBMR: periodic
        ldr     r1, =2999
        str     r1, [r0, #0x028]
        ldr     r1, =4999
        str     r1, [r0, #0x02C]        @ TBILR
        movs    r1, #1
        str     r1, [r0, #0x03C]        @ TBPR: every second cycle
        ldr     r1, =0x101
        str     r1, [r0, #0x018]        @ IMR: A and B time-outs
        str     r1, [r0, #0x00C]        @ CTL: A and B on

        @ UART1 8N1 (any rate does for loop-back), FIFOs on, in loop-back, the
        @ receive time-out interrupt on; three bytes sent.
        ldr     r0, =UART1
        movs    r1, #3
        str     r1, [r0, #0x024]
        movs    r1, #16
        str     r1, [r0, #0x028]
        movs    r1, #0x70
        str     r1, [r0, #0x02C]
        movs    r1, #0x40
        str     r1, [r0, #0x038]        @ IM: RTIM
        ldr     r1, =0x381
        str     r1, [r0, #0x030]        @ CTL: RXE, TXE, LBE, UARTEN
        movs    r1, #'a'
        str     r1, [r0]
        movs    r1, #'b'
        str     r1, [r0]
        movs    r1, #'c'
        str     r1, [r0]

        ldr     r0, =0xE000E100         @ EN0: GPIOB, UART1, Timer1A, Timer2A, Timer2B
        ldr     r1, =((1 << 1) | (1 << 6) | (1 << 21) | (1 << 23) | (1 << 24))
        str     r1, [r0]
        .thumb_func
        .global idle
idle:   b       idle

        .thumb_func
        .global GPIOB_Handler
GPIOB_Handler:
        ldr     r0, =GPIOB
        ldr     r1, [r0, #0x414]        @ RIS
        ldr     r2, =gpiob_ris
        str     r1, [r2]
        ldr     r2, =0x41C
        str     r1, [r0, r2]            @ ICR
        ldr     r0, =gpiob_count
        b       count

        .thumb_func
        .global Timer1A_Handler
Timer1A_Handler:
        ldr     r0, =TIMER1
        movs    r1, #1
        str     r1, [r0, #0x024]        @ ICR
        ldr     r0, =t1_count
        b       count

        .thumb_func
        .global Timer2A_Handler
Timer2A_Handler:
        ldr     r0, =TIMER2
        movs    r1, #1
        str     r1, [r0, #0x024]
        ldr     r0, =t2a_count
        b       count

        .thumb_func
        .global Timer2B_Handler
Timer2B_Handler:
        ldr     r0, =TIMER2
        ldr     r1, =0x100
        str     r1, [r0, #0x024]
        ldr     r0, =t2b_count
        b       count

        .thumb_func
        .global UART1_Handler
UART1_Handler:
        ldr     r0, =UART1
        ldr     r1, [r0, #0x040]        @ MIS
        ldr     r2, =uart_mis
        str     r1, [r2]
        ldr     r2, =rx_bytes
        ldr     r3, =rx_len
1:      ldr     r1, [r0, #0x018]        @ FR
        tst     r1, #0x10               @ RXFE
        bne     2f
        ldr     r1, [r0]
        ldr     r12, [r3]
        strb    r1, [r2, r12]
        add     r12, r12, #1
        str     r12, [r3]
        b       1b
2:      ldr     r0, =rt_count
        @ fall through

count:  ldr     r1, [r0]
        adds    r1, #1
        str     r1, [r0]
        bx      lr

#include "vectors.inc"
