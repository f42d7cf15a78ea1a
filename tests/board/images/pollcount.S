@ A poll of Timer0's time-out that counts its passes in RAM, with every
@ register the same at each read: skipping passes of this loop would lose
@ counts, so it must run pass by pass whether or not waits are skipped.
        .syntax unified
        .thumb
        .bss
        .global passes
passes: .word 0

        .text
        .thumb_func
        .global reset
reset:  ldr     r0, =0x400FE000
        ldr     r1, =0x00010000         @ RCGC1: Timer0
        str     r1, [r0, #0x104]
        ldr     r0, =0x40030000
        movs    r1, #0                  @ CFG: 32-bit
        str     r1, [r0, #0x000]
        movs    r1, #1                  @ TAMR: one-shot
        str     r1, [r0, #0x004]
        ldr     r1, =20000
        str     r1, [r0, #0x028]        @ TAILR
        movs    r1, #1
        str     r1, [r0, #0x00C]        @ CTL: TAEN
        ldr     r1, =passes
1:      ldr     r3, [r0, #0x01C]        @ RIS
        ldr     r2, [r1]
        adds    r2, #1
        str     r2, [r1]
        movs    r2, #0
        lsls    r3, r3, #31             @ TATORIS
        beq     1b
        .thumb_func
        .global done
done:   b       done

#include "vectors.inc"
