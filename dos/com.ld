/* A .COM program: one segment, loaded at offset 100h behind the program
   segment prefix. The file holds code and initialised data; the zeroed data
   and the stack follow its end in memory only. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 4096;
SEGMENT_LIMIT = 0xFFF0;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.start))
        *(.text .text.*)
        __text_end = .;
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __file_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(16) {
        . += STACK_SIZE;
        __stack_top = .;
    }
    __program_paragraphs = (__stack_top + 15) / 16;

    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.got*) *(.igot*) }
}

ASSERT(__stack_top <= SEGMENT_LIMIT,
       "the program, its buffers and its stack do not fit in one 64 KiB segment")
