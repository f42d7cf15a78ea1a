@ Interrupt entry, masking and return: a software-pended interrupt 5 must
@ wait while PRIMASK is set, be taken as soon as it is cleared, and come
@ back with every register as it was.
        .syntax unified
        .thumb
        .bss
        .global count, seen_masked, seen_after, regs_ok, sp_after
count:       .word 0
seen_masked: .word 0
seen_after:  .word 0
regs_ok:     .word 0
sp_after:    .word 0

        .text
        .thumb_func
        .global reset
reset:  cpsid   i
        ldr     r0, =0xE000E100         @ EN0
        movs    r1, #(1 << 5)
        str     r1, [r0]
        ldr     r0, =0xE000E200         @ PEND0
        str     r1, [r0]
        ldr     r2, =count
        nop
        nop
        ldr     r3, [r2]
        ldr     r4, =seen_masked
        str     r3, [r4]
        movs    r5, #55
        mov     r8, r5
        movs    r6, #66
        mov     r12, r6
        mov     r0, sp
        cpsie   i
        ldr     r3, [r2]                @ the handler has run before this load
        ldr     r4, =seen_after
        str     r3, [r4]
        mov     r1, sp
        ldr     r4, =sp_after
        str     r1, [r4]
        movs    r7, #0
        cmp     r5, #55
        bne     1f
        cmp     r8, r5
        bne     1f
        cmp     r12, r6
        bne     1f
        cmp     r0, r1
        bne     1f
        movs    r7, #1
1:      ldr     r4, =regs_ok
        str     r7, [r4]
        .thumb_func
        .global done
done:   b       done

        .thumb_func
        .global UART0_Handler
UART0_Handler:
        ldr     r0, =count
        ldr     r1, [r0]
        adds    r1, #1
        str     r1, [r0]
        movs    r5, #0                  @ r5 is callee-saved: restored by hand
        mov     r12, r5                 @ r12 is in the frame: restored by the core
        movs    r5, #55
        bx      lr

#include "vectors.inc"
