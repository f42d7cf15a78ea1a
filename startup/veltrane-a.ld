/* Start-up variant A. RAM from the bottom: zero-initialised data, the
   256-byte stack, then the initialised data. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}

__STACK_SIZE = 0x100;

SECTIONS
{
    .intvecs 0x00000000 : { KEEP(*(.intvecs)) } > FLASH
    .text : { *(.text .text.*) } > FLASH
    .rodata : { *(.rodata .rodata.*) . = ALIGN(4); } > FLASH

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > SRAM

    .stack (NOLOAD) : ALIGN(4)
    {
        __stack = .;
        . = . + __STACK_SIZE;
        __STACK_END = .;
    } > SRAM
    __STACK_TOP = __STACK_END;

    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .init_array* .fini_array* .comment) }
}

ASSERT(SIZEOF(.intvecs) == 60 * 4, "the vector table is 60 words")
ASSERT(__STACK_END - __stack == 256, "the stack is 256 bytes")
