/* The boot sector and the shim: flat binaries, each at offset 0 of its
   own segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : { KEEP(*(.boot)) KEEP(*(.shim)) *(.text .text.*) *(.data .data.*) *(.bss .bss.*) }
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}
