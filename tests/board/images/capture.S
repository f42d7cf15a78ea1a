@ Timer0A periodic in 16-bit mode with its time-out routed to ADC0
@ sequencer 3, as the sampler arms it, but with the timer's own interrupt
@ on as well: 8 samples, then both stop.
        .syntax unified
        .thumb
        .bss
        .global samples, nsamples, ticks
samples:  .space 32
nsamples: .word 0
ticks:    .word 0

        .text
        .thumb_func
        .global reset
reset:  ldr     r0, =0x400FE000
        ldr     r1, =0x00010200         @ RCGC0: ADC, 500 ksps
        str     r1, [r0, #0x100]
        ldr     r1, =0x00010000         @ RCGC1: Timer0
        str     r1, [r0, #0x104]
        ldr     r0, =0x40030000
        movs    r1, #4                  @ CFG: 16-bit
        str     r1, [r0, #0x000]
        movs    r1, #2                  @ TAMR: periodic
        str     r1, [r0, #0x004]
        movs    r1, #0
        str     r1, [r0, #0x038]        @ TAPR
        ldr     r1, =999
        str     r1, [r0, #0x028]        @ TAILR
        movs    r1, #1
        str     r1, [r0, #0x018]        @ IMR: time-out
        ldr     r0, =0x40038000
        ldr     r1, =0x5000
        str     r1, [r0, #0x014]        @ EMUX: sequencer 3 by the timer
        movs    r1, #1
        str     r1, [r0, #0x0A0]        @ SSMUX3: channel 1
        movs    r1, #6
        str     r1, [r0, #0x0A4]        @ SSCTL3: IE0 | END0
        movs    r1, #8
        str     r1, [r0, #0x008]        @ IM
        str     r1, [r0, #0x000]        @ ACTSS
        ldr     r0, =0xE000E100
        ldr     r1, =(1 << 17) | (1 << 19)
        str     r1, [r0]
        ldr     r0, =0x40030000
        ldr     r1, =0x21               @ CTL: TAOTE | TAEN
        str     r1, [r0, #0x00C]
        ldr     r2, =nsamples
1:      ldr     r3, [r2]
        cmp     r3, #8
        blo     1b
        .thumb_func
        .global done
done:   b       done

        .thumb_func
        .global ADC3_Handler
ADC3_Handler:
        ldr     r0, =0x40038000
        movs    r1, #8
        str     r1, [r0, #0x00C]        @ ISC
        ldr     r1, [r0, #0x0A8]        @ SSFIFO3
        ldr     r2, =nsamples
        ldr     r3, [r2]
        ldr     r12, =samples
        str     r1, [r12, r3, lsl #2]
        adds    r3, #1
        str     r3, [r2]
        cmp     r3, #8
        bne     2f
        movs    r1, #0
        str     r1, [r0, #0x000]        @ ACTSS: off
        ldr     r0, =0x40030000
        str     r1, [r0, #0x00C]        @ timer off
2:      bx      lr

        .thumb_func
        .global Timer0A_Handler
Timer0A_Handler:
        ldr     r0, =0x40030000
        movs    r1, #1
        str     r1, [r0, #0x024]        @ ICR
        ldr     r0, =ticks
        ldr     r1, [r0]
        adds    r1, #1
        str     r1, [r0]
        bx      lr

#include "vectors.inc"
