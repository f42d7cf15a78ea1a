        .thumb; .word 0x20000400, reset+1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, tick+1  @ SysTick pended; its handler returns on a stack at 0xFFFFFFF0
reset:  ldr r0, =0xE000ED04; ldr r1, =0x04000000; str r1, [r0]; b .; .ltorg; tick: ldr r0, =0xFFFFFFF0; mov sp, r0; bx lr; .ltorg
