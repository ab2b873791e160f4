/* The resident shim: stands in for DOS under QEMU. INT 21h and INT 20h send
   their register frame to the host over the debug console port and then
   obey the host's orders from COM1 (protocol.h) until it says return or
   quit. It runs on the caller's stack and changes nothing of the program's
   but what the host writes and the frame it gives back. */
#include "tools/qemurun/protocol.h"

#define TERMINATE_INTERRUPT 0x20
#define DOS_INTERRUPT 0x21
#define CONSOLE_BREAK_INTERRUPT 0x23
#define VECTOR_SIZE 4
#define PARAGRAPH_SHIFT 4
#define OFFSET_IN_PARAGRAPH 0x0F
#define SEGMENT_OF_HIGH_WORD 12

    .code16
    .section .shim, "ax"
    .globl _start
_start:
    xorw %ax, %ax
    movw %ax, %ds
    movw $QEMURUN_SERIAL_FIFO_CONTROL, %dx
    movb $QEMURUN_SERIAL_FIFO_ON, %al
    outb %al, %dx

    cli
    movw $dos_entry, DOS_INTERRUPT * VECTOR_SIZE
    movw %cs, DOS_INTERRUPT * VECTOR_SIZE + 2
    movw $terminate_entry, TERMINATE_INTERRUPT * VECTOR_SIZE
    movw %cs, TERMINATE_INTERRUPT * VECTOR_SIZE + 2
    /* No break handler until the program sets one: the host then ends the
       program as DOS's own handler would. */
    movw $0, CONSOLE_BREAK_INTERRUPT * VECTOR_SIZE
    movw $0, CONSOLE_BREAK_INTERRUPT * VECTOR_SIZE + 2
    sti

    movw $QEMURUN_DEBUG_PORT, %dx
    movb $QEMURUN_MESSAGE_READY, %al
    outb %al, %dx

    /* As DOS starts a .COM: every segment register on the prefix, and a
       zero word on the stack, so that a RET reaches the INT 20h at offset 0. */
    cli
    movw $QEMURUN_LOAD_SEGMENT, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $QEMURUN_STACK_POINTER, %esp
    movw $0, (%esp)
    sti
    ljmp $QEMURUN_LOAD_SEGMENT, $QEMURUN_PROGRAM_OFFSET

/* An entry pushes the rest of the frame below what INT pushed, in the order
   of protocol.h, and names its interrupt in AL. */
.macro ENTRY number
    pushw %bp
    pushw %es
    pushw %ds
    pushw %di
    pushw %si
    pushw %dx
    pushw %cx
    pushw %bx
    pushw %ax
    movb $\number, %al
    jmp call_host
.endm

dos_entry:
    ENTRY DOS_INTERRUPT
terminate_entry:
    ENTRY TERMINATE_INTERRUPT

call_host:
    movw %sp, %bp
    cld
    movb %al, %ah
    movw $QEMURUN_DEBUG_PORT, %dx
    movb $QEMURUN_MESSAGE_CALL, %al
    outb %al, %dx
    movb %ah, %al
    outb %al, %dx
    pushw %ss
    popw %ds
    movw %bp, %si
    movw $QEMURUN_FRAME_SIZE, %cx
    rep outsb

serve:
    call serial_byte
    cmpb $QEMURUN_ORDER_READ, %al
    je read_memory
    cmpb $QEMURUN_ORDER_WRITE, %al
    je write_memory
    cmpb $QEMURUN_ORDER_RETURN, %al
    je return_to_caller
    cmpb $QEMURUN_ORDER_QUIT, %al
    je quit
    jmp serve

/* The next byte from COM1 in AL; waits for it. Changes DX. */
serial_byte:
    movw $QEMURUN_SERIAL_LINE_STATUS, %dx
1:  inb %dx, %al
    testb $QEMURUN_SERIAL_DATA_READY, %al
    jz 1b
    movw $QEMURUN_SERIAL_DATA, %dx
    inb %dx, %al
    ret

/* The next two bytes in BX, low byte first. Changes AX and DX. */
serial_word:
    call serial_byte
    movb %al, %bl
    call serial_byte
    movb %al, %bh
    ret

/* A linear address from the order in BX:SI, as segment (BX) and offset
   (SI), then the count in CX. Changes AX and DX. */
address_and_count:
    call serial_word
    movw %bx, %si
    call serial_word
    /* Segment: bits 4-19 of the address; offset: bits 0-3. */
    shlw $SEGMENT_OF_HIGH_WORD, %bx
    movw %si, %ax
    shrw $PARAGRAPH_SHIFT, %ax
    orw %ax, %bx
    andw $OFFSET_IN_PARAGRAPH, %si
    pushw %bx
    call serial_word
    movw %bx, %cx
    popw %bx
    ret

read_memory:
    call address_and_count
    movw %bx, %ds
    movw $QEMURUN_DEBUG_PORT, %dx
    rep outsb
    jmp serve

write_memory:
    call address_and_count
    movw %bx, %es
    movw %si, %di
    jcxz serve
1:  call serial_byte
    stosb
    loop 1b
    jmp serve

/* The frame from the host over the one on the stack, then back to the
   caller, through its break handler when the host says so. */
return_to_caller:
    pushw %ss
    popw %es
    movw %bp, %di
    movw $QEMURUN_FRAME_SIZE, %cx
1:  call serial_byte
    stosb
    loop 1b
    call serial_byte
    movb %al, %cs:break_due
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %ds
    popw %es
    popw %bp
    cmpb $QEMURUN_RETURN_THROUGH_BREAK, %cs:break_due
    jne 1f
    movb $QEMURUN_RETURN_PLAIN, %cs:break_due
    int $CONSOLE_BREAK_INTERRUPT
1:  iret

quit:
    call serial_byte
    movw $QEMURUN_EXIT_PORT, %dx
    outb %al, %dx
1:  hlt
    jmp 1b

break_due:
    .byte QEMURUN_RETURN_PLAIN
