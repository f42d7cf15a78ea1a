        .word   0, 9                    @ initial SP 0; reset at 8
        .thumb; push {r0}; b .
