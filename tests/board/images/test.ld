/* Small test images for the board: flash at 0, RAM at 0x20000000, a
   256-byte stack at the top of the used RAM. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}
SECTIONS
{
    .vectors 0 : { KEEP(*(.vectors)) } > FLASH
    .text : { *(.text*) *(.rodata*) } > FLASH
    .bss (NOLOAD) : { *(.bss*) } > SRAM
    .stack (NOLOAD) : ALIGN(8) { __stack = .; . = . + 256; __STACK_TOP = .; } > SRAM
}
