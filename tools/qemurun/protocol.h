/* The conversation between qemurun and its shim in the guest, and the places
   in the boot image both sides agree on. Plain macros: the boot sector and
   the shim are assembly and read this header through the C preprocessor.

   Guest to host, on the debug console port (a Unix socket on the host):
     MESSAGE_READY                       the shim is resident, the program starts
     MESSAGE_CALL, number, FRAME_SIZE    an INT 21h or INT 20h with its register frame
     the bytes of a memory read, right after ORDER_READ
   Host to guest, on COM1 (a Unix socket on the host):
     ORDER_READ, linear (4 bytes), count (2)           send count bytes of memory
     ORDER_WRITE, linear (4), count (2), count bytes   store them
     ORDER_RETURN, FRAME_SIZE bytes, break (1)         leave the call with this frame;
                                                       RETURN_THROUGH_BREAK: through
                                                       INT 23h first
     ORDER_QUIT, code (1)                              end QEMU through isa-debug-exit
   Numbers are little-endian. A count is at most ORDER_MAX_COUNT, so that
   segment:offset arithmetic in the guest never wraps. */
#ifndef QEMURUN_PROTOCOL_H
#define QEMURUN_PROTOCOL_H

#define QEMURUN_DEBUG_PORT 0xE9
#define QEMURUN_EXIT_PORT 0x501
#define QEMURUN_EXIT_PORT_SIZE 2
#define QEMURUN_SERIAL_DATA 0x3F8
#define QEMURUN_SERIAL_FIFO_CONTROL 0x3FA
#define QEMURUN_SERIAL_LINE_STATUS 0x3FD
#define QEMURUN_SERIAL_DATA_READY 0x01
/* FIFO on, both FIFOs cleared, the receiver trigger at 14 bytes: QEMU then
   hands over up to 14 bytes at a time instead of one. */
#define QEMURUN_SERIAL_FIFO_ON 0xC7

#define QEMURUN_MESSAGE_READY 0x53 /* 'S' */
#define QEMURUN_MESSAGE_CALL 0x49  /* 'I' */
#define QEMURUN_ORDER_READ 0x52    /* 'R' */
#define QEMURUN_ORDER_WRITE 0x57   /* 'W' */
#define QEMURUN_ORDER_RETURN 0x58  /* 'X' */
#define QEMURUN_ORDER_QUIT 0x51    /* 'Q' */
#define QEMURUN_ORDER_MAX_COUNT 0xFFF0
#define QEMURUN_RETURN_PLAIN 0
#define QEMURUN_RETURN_THROUGH_BREAK 1

/* The register frame as the shim's entry leaves it on the caller's stack:
   the registers it pushes, then what the INT instruction pushed. */
#define QEMURUN_FRAME_AX 0
#define QEMURUN_FRAME_BX 2
#define QEMURUN_FRAME_CX 4
#define QEMURUN_FRAME_DX 6
#define QEMURUN_FRAME_SI 8
#define QEMURUN_FRAME_DI 10
#define QEMURUN_FRAME_DS 12
#define QEMURUN_FRAME_ES 14
#define QEMURUN_FRAME_BP 16
#define QEMURUN_FRAME_IP 18
#define QEMURUN_FRAME_CS 20
#define QEMURUN_FRAME_FLAGS 22
#define QEMURUN_FRAME_SIZE 24

/* The boot image: the boot sector, the shim from the next sector on, then
   the program segment prefix with the program behind it. The boot sector's
   parameter block, filled in by the host, says how many sectors each holds. */
#define QEMURUN_SECTOR_SIZE 512
/* Both are linked at offset 0 of their own segment. The BIOS starts the
   boot sector at 0000:7C00, that is 07C0:0000; the shim follows it. */
#define QEMURUN_BOOT_SEGMENT 0x07C0
#define QEMURUN_BOOT_STACK_TOP 0x7C00
#define QEMURUN_SHIM_SEGMENT 0x07E0
#define QEMURUN_BOOT_SHIM_SECTORS 4   /* offset of a word in the boot sector */
#define QEMURUN_BOOT_PROGRAM_SECTORS 6 /* offset of a word in the boot sector */
#define QEMURUN_BOOT_SIGNATURE 0x1FE
#define QEMURUN_LOAD_SEGMENT 0x1000
#define QEMURUN_PROGRAM_OFFSET 0x100
#define QEMURUN_STACK_POINTER 0xFFFE
/* The failures of the boot sector, as isa-debug-exit codes. */
#define QEMURUN_BOOT_FAILED 0x7E

#endif
