/* An image whose zero-filled RAM lies where the board has none, or is
   larger than the RAM: the word table, then BSS_SIZE bytes of .bss. */
    .section .vectors, "ax"
    .syntax unified
    .thumb
    .word 0x20000400, 9
    b .
    .bss
    .space BSS_SIZE
