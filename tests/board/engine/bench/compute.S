/* A compute-bound loop for the engine's speed benchmark: a checksum over
   the first 4 KiB of flash (word loads, shifts, XOR, add), a decimal
   conversion of the result into RAM (UDIV, MLS, byte stores), a call and
   return, round and round; the round count in r11. */
    .syntax unified
    .thumb
    .cpu cortex-m3

    .section .vectors, "a"
    .word __STACK_TOP
    .word reset + 1
    .rept 14
    .word fault + 1
    .endr

    .text
    .thumb_func
reset:
    movs    r11, #0
round:
    movs    r0, #0              @ address
    ldr     r1, =0xFFFFFFFF     @ checksum
    movw    r2, #4096
sum:
    ldr     r3, [r0], #4
    eors    r1, r1, r3
    lsls    r4, r1, #5
    add     r1, r4, r1, lsr #27
    adds    r1, r1, #0x9E
    cmp     r0, r2
    bne     sum
    bl      decimal
    adds    r11, r11, #1
    b       round

    .thumb_func
decimal:                        @ r1 in decimal to buf, last digit first
    push    {r4, r5, lr}
    ldr     r4, =buf
    movs    r5, #10
1:  udiv    r2, r1, r5
    mls     r3, r2, r5, r1
    adds    r3, r3, #'0'
    strb    r3, [r4], #1
    movs    r1, r2
    cmp     r1, #0
    bne     1b
    pop     {r4, r5, pc}

    .thumb_func
fault:
    bkpt    #1

    .bss
buf:
    .space  16
