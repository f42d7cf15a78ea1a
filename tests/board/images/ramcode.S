@ Code that runs from RAM: a routine is copied there and called. It must
@ run as from flash, and its stack use must still be seen.
        .syntax unified
        .thumb
        .bss
        .global buf, result
        .balign 4
buf:    .space 64
result: .word 0

        .text
        .thumb_func
        .global reset
reset:  ldr     r0, =routine
        subs    r0, #1                  @ the Thumb bit
        ldr     r1, =buf
        movs    r2, #0
1:      ldr     r3, [r0, r2]
        str     r3, [r1, r2]
        adds    r2, #4
        cmp     r2, #(routine_end - routine + 3) & ~3
        blo     1b
        ldr     r0, =buf + 1
        movs    r4, #0
        movs    r5, #7
        blx     r0
        ldr     r1, =result
        str     r4, [r1]
        .thumb_func
        .global done
done:   b       done

        .balign 4
        .thumb_func
routine:
        push    {r6, lr}
2:      adds    r4, r4, r5              @ r4 = 7 + 6 + ... + 1
        subs    r5, #1
        bne     2b
        pop     {r6, pc}
        .balign 4
routine_end:

#include "vectors.inc"
