// The one seam between the core and the machine.
//
// Everything the programs and the floppy controller layer need from the PC and
// from MS-DOS goes through these free functions. They are bound at link time:
// host/ binds them to the simulated PC and the host's files and console,
// dos/ to the real ports, the BIOS data area and INT 21h.
//
// Freestanding: only <stdint.h> and <stddef.h> may be included here.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace platform {

// ---- Hardware ----------------------------------------------------------

// 8-bit I/O ports.
uint8_t portIn(uint16_t port);
void portOut(uint16_t port, uint8_t value);

// The BIOS data area, segment 0040h; `offset` is the offset within it.
uint8_t biosReadByte(uint16_t offset);
void biosWriteByte(uint16_t offset, uint8_t value);
// One access, so that the timer interrupt cannot split the two bytes.
uint16_t biosReadWord(uint16_t offset);
// Reads the byte and replaces it with `value` in one indivisible step; returns the old byte.
uint8_t biosExchangeByte(uint16_t offset, uint8_t value);
// Clears the bits of `mask` in one indivisible read-modify-write.
void biosClearBits(uint16_t offset, uint8_t mask);

// Any byte of real-mode memory (the vector table, the diskette parameter table).
uint8_t farReadByte(uint16_t segment, uint16_t offset);

// The processor's interrupt enable flag.
void disableInterrupts();
void enableInterrupts();

// Where the program's TransferBuffer lives. The platform places it so that no
// transfer of up to its full size crosses a 64 KiB physical boundary.
constexpr uint16_t TRANSFER_BUFFER_SIZE = 6144;
struct TransferBufferPlace {
    uint8_t* bytes;
    uint16_t segment;
    uint16_t offset;
};
TransferBufferPlace transferBuffer();

// ---- Start-up ----------------------------------------------------------

// The command tail as the operating system hands it over: the characters after
// the program name, ended by a carriage return, in an area of `capacity` bytes
// that the program may write into (the file name is completed in place).
struct CommandTail {
    char* text;
    uint16_t capacity;
};
CommandTail commandTail();

// ---- Operating-system services (INT 21h) --------------------------------

// The carry flag and AX after the call: a handle, a byte count or an error code.
struct DosResult {
    bool failed;
    uint16_t value;
};

constexpr uint8_t DOS_ACCESS_READ_ONLY = 0;
constexpr uint8_t DOS_ACCESS_READ_WRITE = 2;

// Device types as dosGetDeviceParameters reports them.
constexpr uint8_t DRIVE_TYPE_360K = 0;
constexpr uint8_t DRIVE_TYPE_1200K = 1;
constexpr uint8_t DRIVE_TYPE_720K = 2;
constexpr uint8_t DRIVE_TYPE_1440K = 7;

void dosDisplayString(const char* dollarTerminated);  // 09h
uint8_t dosReadKeyWithEcho();                         // 01h
// IOCTL 4406h on standard input: true when standard input is a file or pipe
// that has nothing more to give, so a prompt must not wait for a key.
bool dosInputAtEnd();
DosResult dosCreateFile(const char* name);                        // 3Ch, normal attributes
DosResult dosOpenFile(const char* name, uint8_t accessMode);      // 3Dh
DosResult dosCloseFile(uint16_t handle);                          // 3Eh
DosResult dosReadFile(uint16_t handle, void* buffer, uint16_t count);         // 3Fh
DosResult dosWriteFile(uint16_t handle, const void* buffer, uint16_t count);  // 40h
DosResult dosSeekFile(uint16_t handle, uint32_t offsetFromStart);             // 42h, method 0
// 440Dh, category 08h, minor code 60h: drive 1 = A:, 2 = B:, 3 = C:.
DosResult dosGetDeviceParameters(uint8_t driveNumber, uint8_t* parameterBlock);
[[noreturn]] void dosTerminate(uint8_t exitCode);  // 4Ch

// ---- Console break -------------------------------------------------------

// The platform's break handler (INT 23h, SIGINT) only records the break; the
// programs look here between their steps and end as the answer Abort does.
bool consoleBreakRequested();

}  // namespace platform
