@ Faults and refusals, one per entry point; r0 at reset selects which
@ (the test sets it through the image's `which` word).
        .syntax unified
        .thumb
        .text
        .thumb_func
        .global reset
reset:  ldr     r0, =which
        ldr     r0, [r0]
        cmp     r0, #1
        beq     flash_write
        cmp     r0, #2
        beq     unclocked_read
        cmp     r0, #3
        beq     touch_ssi0
        cmp     r0, #4
        beq     absent_uart2
        cmp     r0, #5
        beq     undefined
        b       .

        .thumb_func
        .global flash_write
flash_write:
        movs    r1, #0
        ldr     r2, =0x00001000
        str     r1, [r2]
        b       .

        .thumb_func
        .global unclocked_read
unclocked_read:
        ldr     r2, =0x4000C018         @ UART0 FR, clock never switched on
        ldr     r1, [r2]
        b       .

        .thumb_func
        .global touch_ssi0
touch_ssi0:
        ldr     r2, =0x40008008         @ SSI0 data: not modelled
        ldr     r1, [r2]
        b       .

        .thumb_func
        .global absent_uart2
absent_uart2:
        ldr     r0, =0x400FE104
        movs    r1, #4                  @ RCGC1: UART2 clocked, yet the chip has none
        str     r1, [r0]
        ldr     r2, =0x4000E030
        ldr     r1, [r2]
        b       .

        .thumb_func
        .global undefined
undefined:
        .hword  0xDE00                  @ UDF
        b       .

        .section .rodata
        .global which
which:  .word   0

#include "vectors.inc"
