/* An image whose code lies where the board has no memory. */
SECTIONS
{
    .vectors 0 : { KEEP(*(.vectors)) }
    .text 0x10000000 : { *(.text*) *(.rodata*) }
    .bss 0x20000000 (NOLOAD) : { *(.bss*) }
    .stack (NOLOAD) : ALIGN(8) { __stack = .; . = . + 256; __STACK_TOP = .; }
}
