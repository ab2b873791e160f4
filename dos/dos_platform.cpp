// The seam on the real machine: 16-bit real mode under MS-DOS.
//
// The program is a .COM: CS = DS = ES = SS, and a pointer's low 16 bits are
// its offset in that segment. The BIOS data area and the vector table are
// reached through FS, which the compiler never uses.

#include <stddef.h>
#include <stdint.h>

#include "dos/dos_functions.h"
#include "dos/dos_services.h"
#include "dos/transfer_place.h"
#include "pc/bios_data_area.h"
#include "platform/platform.h"

namespace {

using namespace dos;

// The program segment prefix: the command tail at 80h (its length) and 81h
// (its text ending in a carriage return), room to the end of the prefix.
constexpr uintptr_t PSP_TAIL_TEXT = 0x81;
constexpr uint16_t PSP_TAIL_CAPACITY = 0x100 - PSP_TAIL_TEXT;

constexpr uint16_t ATTRIBUTES_NORMAL = 0x0000;
constexpr uint16_t STANDARD_INPUT = 0;

constexpr uint8_t lowByte(uint16_t word) { return static_cast<uint8_t>(word); }

// A near pointer: the offset DOS sees in DS:DX.
uint16_t offsetOf(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint16_t programSegment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

uint8_t readFar(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(uint32_t{offset})
                 : "memory");
    return value;
}

// A call whose answer is AX, with the carry flag as the failure indication.
platform::DosResult callForResult(dos::Registers r) {
    const bool failed = dos::callDos(r);
    return platform::DosResult{failed, r.ax};
}

// The area the TransferBuffer is taken from, and the half chosen at start-up.
alignas(2) uint8_t transferArea[2 * platform::TRANSFER_BUFFER_SIZE];
uint8_t* transferBytes = nullptr;

}  // namespace

// Set by the INT 23h handler below; it only ever turns on.
extern "C" {
volatile uint8_t dosConsoleBreakFlag = 0;
}

// The console break handler: records the break and returns with IRET, so DOS
// goes on with the interrupted call and the program ends as Abort does. It
// may interrupt DOS or the BIOS with any DS and stack, so it touches no
// register and no flag: the one store goes through CS, our own segment.
asm(R"(
    .text
    .globl dosConsoleBreakHandler
dosConsoleBreakHandler:
    movb $1, %cs:dosConsoleBreakFlag
    iretw
)");
extern "C" void dosConsoleBreakHandler();

namespace dos {

// Every register in and out; the carry flag is the failure indication.
bool callDos(Registers& r) {
    bool carry;
    asm volatile("int $0x21"
                 : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di)
                 :
                 : "memory", "cc");
    return carry;
}

void setUpPlatform() {
    uint16_t segment = programSegment();
    uint16_t area = offsetOf(transferArea);
    transferBytes = transferArea + (transferBufferOffset(segment, area, platform::TRANSFER_BUFFER_SIZE) - area);

    Registers r{};
    r.ax = makeWord(DOS_SET_VECTOR, CONSOLE_BREAK_VECTOR);
    r.dx = offsetOf(reinterpret_cast<const void*>(&dosConsoleBreakHandler));
    callDos(r);
}

}  // namespace dos

namespace platform {

uint8_t portIn(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void portOut(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

uint8_t biosReadByte(uint16_t offset) { return readFar(pc::BIOS_DATA_SEGMENT, offset); }

void biosWriteByte(uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %1, %%fs:(%2)"
                 :
                 : "r"(pc::BIOS_DATA_SEGMENT), "q"(value), "r"(uint32_t{offset})
                 : "memory");
}

uint16_t biosReadWord(uint16_t offset) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(pc::BIOS_DATA_SEGMENT), "r"(uint32_t{offset})
                 : "memory");
    return value;
}

// XCHG with memory is one bus-locked instruction: no interrupt splits it.
uint8_t biosExchangeByte(uint16_t offset, uint8_t value) {
    asm volatile("movw %w1, %%fs\n\txchgb %0, %%fs:(%2)"
                 : "+q"(value)
                 : "r"(pc::BIOS_DATA_SEGMENT), "r"(uint32_t{offset})
                 : "memory");
    return value;
}

// One AND on memory, so the BIOS's handlers see the byte before or after.
void biosClearBits(uint16_t offset, uint8_t mask) {
    asm volatile("movw %w0, %%fs\n\tandb %1, %%fs:(%2)"
                 :
                 : "r"(pc::BIOS_DATA_SEGMENT), "q"(static_cast<uint8_t>(~mask)), "r"(uint32_t{offset})
                 : "memory", "cc");
}

uint8_t farReadByte(uint16_t segment, uint16_t offset) { return readFar(segment, offset); }

void disableInterrupts() { asm volatile("cli" : : : "memory"); }
void enableInterrupts() { asm volatile("sti" : : : "memory"); }

TransferBufferPlace transferBuffer() {
    return TransferBufferPlace{transferBytes, programSegment(), offsetOf(transferBytes)};
}

CommandTail commandTail() {
    return CommandTail{reinterpret_cast<char*>(PSP_TAIL_TEXT), PSP_TAIL_CAPACITY};
}

void dosDisplayString(const char* dollarTerminated) {
    dos::Registers r{};
    r.ax = makeWord(DOS_DISPLAY_STRING, 0);
    r.dx = offsetOf(dollarTerminated);
    dos::callDos(r);
}

uint8_t dosReadKeyWithEcho() {
    dos::Registers r{};
    r.ax = makeWord(DOS_READ_KEY_WITH_ECHO, 0);
    dos::callDos(r);
    return lowByte(r.ax);
}

// The console always has more to give: only a redirected input can run dry.
bool dosInputAtEnd() {
    dos::Registers info{};
    info.ax = makeWord(DOS_IOCTL, IOCTL_GET_DEVICE_INFORMATION);
    info.bx = STANDARD_INPUT;
    if (dos::callDos(info)) {
        return false;
    }
    if ((info.dx & DEVICE_INFO_IS_DEVICE) && (info.dx & DEVICE_INFO_CONSOLE_INPUT)) {
        return false;
    }
    dos::Registers status{};
    status.ax = makeWord(DOS_IOCTL, IOCTL_INPUT_STATUS);
    status.bx = STANDARD_INPUT;
    if (dos::callDos(status)) {
        return false;
    }
    return lowByte(status.ax) == INPUT_STATUS_NOT_READY;
}

DosResult dosCreateFile(const char* name) {
    return callForResult(
        {.ax = makeWord(DOS_CREATE_FILE, 0), .cx = ATTRIBUTES_NORMAL, .dx = offsetOf(name)});
}

DosResult dosOpenFile(const char* name, uint8_t accessMode) {
    return callForResult({.ax = makeWord(DOS_OPEN_FILE, accessMode), .dx = offsetOf(name)});
}

DosResult dosCloseFile(uint16_t handle) {
    return callForResult({.ax = makeWord(DOS_CLOSE_FILE, 0), .bx = handle});
}

DosResult dosReadFile(uint16_t handle, void* buffer, uint16_t count) {
    return callForResult(
        {.ax = makeWord(DOS_READ_FILE, 0), .bx = handle, .cx = count, .dx = offsetOf(buffer)});
}

DosResult dosWriteFile(uint16_t handle, const void* buffer, uint16_t count) {
    return callForResult(
        {.ax = makeWord(DOS_WRITE_FILE, 0), .bx = handle, .cx = count, .dx = offsetOf(buffer)});
}

DosResult dosSeekFile(uint16_t handle, uint32_t offsetFromStart) {
    return callForResult({.ax = makeWord(DOS_SEEK_FILE, SEEK_FROM_START),
                          .bx = handle,
                          .cx = static_cast<uint16_t>(offsetFromStart >> 16),
                          .dx = static_cast<uint16_t>(offsetFromStart)});
}

DosResult dosGetDeviceParameters(uint8_t driveNumber, uint8_t* parameterBlock) {
    return callForResult({.ax = makeWord(DOS_IOCTL, IOCTL_GENERIC_BLOCK_REQUEST),
                          .bx = driveNumber,
                          .cx = makeWord(IOCTL_CATEGORY_DISK, IOCTL_GET_DEVICE_PARAMETERS),
                          .dx = offsetOf(parameterBlock)});
}

// DOS puts back the break vector it saved in the program segment prefix.
void dosTerminate(uint8_t exitCode) {
    dos::Registers r{};
    r.ax = makeWord(DOS_TERMINATE, exitCode);
    dos::callDos(r);
    __builtin_unreachable();
}

bool consoleBreakRequested() { return dosConsoleBreakFlag != 0; }

}  // namespace platform
