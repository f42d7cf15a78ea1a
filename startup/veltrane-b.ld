/* Start-up variant B. RAM from the bottom: initialised data, zero-initialised
   data, then the 1024-byte stack, aligned to 8. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}

SECTIONS
{
    RESET 0x00000000 : { KEEP(*(RESET)) } > FLASH
    .text : { *(.text .text.*) } > FLASH
    .rodata : { *(.rodata .rodata.*) . = ALIGN(4); } > FLASH

    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > SRAM

    STACK (NOLOAD) : ALIGN(8) { KEEP(*(STACK)) } > SRAM
    __initial_sp = ADDR(STACK) + SIZEOF(STACK);

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .init_array* .fini_array* .comment) }
}

ASSERT(SIZEOF(RESET) == 64 * 4, "the vector table is 64 words")
ASSERT(SIZEOF(STACK) == 1024, "the stack is 1024 bytes")
