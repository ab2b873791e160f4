/* The boot sector of qemurun's boot image: loads the shim behind itself and
   the program segment prefix with the program at the load segment, then
   starts the shim. The host fills in the two sector counts. */
#include "tools/qemurun/protocol.h"

#define DISK_SERVICE 0x13
#define READ_EXTENDED 0x42
#define ADDRESS_PACKET_SIZE 16
#define FIRST_SHIM_SECTOR 1
/* Sectors of one read: 32 KiB, so that the offset can stay 0 and each read
   moves the segment on by a whole number of paragraphs. */
#define SECTORS_PER_READ 64
#define PARAGRAPHS_PER_READ (SECTORS_PER_READ * QEMURUN_SECTOR_SIZE / 16)
/* What the BIOS looks for at the end of a boot sector. */
#define SIGNATURE_LOW 0x55
#define SIGNATURE_HIGH 0xAA

    .code16
    .section .boot, "ax"
    .globl _start
_start:
    jmp begin
    nop
    .org QEMURUN_BOOT_SHIM_SECTORS
shim_sectors:
    .word 0
    .org QEMURUN_BOOT_PROGRAM_SECTORS
program_sectors:
    .word 0

begin:
    ljmp $QEMURUN_BOOT_SEGMENT, $in_own_segment
in_own_segment:
    cli
    xorw %ax, %ax
    movw %ax, %ss
    movw $QEMURUN_BOOT_STACK_TOP, %sp
    movw %cs, %ax
    movw %ax, %ds
    sti
    cld
    movb %dl, boot_drive

    movw $FIRST_SHIM_SECTOR, packet_sector
    movw $QEMURUN_SHIM_SEGMENT, packet_segment
    movw shim_sectors, %cx
    call read_sectors
    /* The prefix and the program: from the sector after the shim on. */
    movw $QEMURUN_LOAD_SEGMENT, packet_segment
    movw program_sectors, %cx
    call read_sectors
    ljmp $QEMURUN_SHIM_SEGMENT, $0

/* Reads CX sectors from packet_sector on to packet_segment:0000, a chunk
   at a time; both move on behind what was read. */
read_sectors:
    jcxz 2f
    movw %cx, %bx
    cmpw $SECTORS_PER_READ, %bx
    jbe 1f
    movw $SECTORS_PER_READ, %bx
1:  movw %bx, packet_count
    movb $READ_EXTENDED, %ah
    movb boot_drive, %dl
    movw $packet, %si
    int $DISK_SERVICE
    jc failed
    addw %bx, packet_sector
    addw $PARAGRAPHS_PER_READ, packet_segment
    subw %bx, %cx
    jmp read_sectors
2:  ret

failed:
    movw $QEMURUN_EXIT_PORT, %dx
    movb $QEMURUN_BOOT_FAILED, %al
    outb %al, %dx
3:  hlt
    jmp 3b

boot_drive:
    .byte 0
    .balign 4
packet:
    .byte ADDRESS_PACKET_SIZE, 0
packet_count:
    .word 0
packet_offset:
    .word 0
packet_segment:
    .word 0
packet_sector:
    .word 0, 0, 0, 0

    .org QEMURUN_BOOT_SIGNATURE
    .byte SIGNATURE_LOW, SIGNATURE_HIGH
