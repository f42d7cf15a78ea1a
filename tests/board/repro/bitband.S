        .thumb; .word 0x20000400, reset+1  @ sets bit 1 of 0x20000004 through the alias, copies the alias word of bit 1 to 0x20000008
reset:  ldr r0, =0x22000084; movs r1, #1; str r1, [r0]; ldr r2, [r0]; ldr r3, =0x20000008; str r2, [r3]; b .; .ltorg
