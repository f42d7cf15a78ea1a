/* The word table at 0, then .bss at bss_at, set on the command line. */
SECTIONS
{
    .vectors 0 : { KEEP(*(.vectors)) }
    .bss bss_at (NOLOAD) : { *(.bss*) }
}
