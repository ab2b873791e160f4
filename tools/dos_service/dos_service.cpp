#include "tools/dos_service/dos_service.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dos/dos_functions.h"
#include "platform/platform.h"

namespace dosservice {
namespace {

using namespace dos;

// Device parameters (440Dh) is the one generic block request served.
constexpr uint16_t GET_DEVICE_PARAMETERS =
    makeWord(IOCTL_CATEGORY_DISK, IOCTL_GET_DEVICE_PARAMETERS);
constexpr uint16_t DEVICE_INFO_CONSOLE =
    DEVICE_INFO_IS_DEVICE | DEVICE_INFO_CONSOLE_INPUT | DEVICE_INFO_CONSOLE_OUTPUT;
constexpr uint16_t DEVICE_INFO_FILE = 0x0000;

constexpr uint16_t ERROR_INVALID_FUNCTION = 0x0001;
constexpr uint16_t ERROR_INVALID_HANDLE = 0x0006;
constexpr uint8_t HARNESS_ERROR_EXIT = 2;

constexpr uint32_t EFLAGS_CF = 1u << 0;
constexpr uint16_t VECTOR_SIZE = 4;
constexpr uint16_t VECTOR_TABLE_SEGMENT = 0x0000;

// The program segment prefix.
constexpr uint8_t INT_OPCODE = 0xCD;
constexpr size_t PSP_TOP_OF_MEMORY = 0x02;
constexpr size_t PSP_FCB_1 = 0x5C;
constexpr size_t PSP_FCB_2 = 0x6C;
constexpr size_t PSP_FCB_NAME = 1;
constexpr size_t FCB_NAME_LENGTH = 11;
constexpr size_t PSP_TAIL_LENGTH = 0x80;
constexpr size_t PSP_TAIL_TEXT = 0x81;

void setResult(Registers& r, platform::DosResult result) {
    r.ax = (r.ax & ~0xFFFFu) | result.value;
    r.flags = result.failed ? (r.flags | EFLAGS_CF) : (r.flags & ~EFLAGS_CF);
}

uint16_t readWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

void writeWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

uint8_t* vectorEntry(GuestMemory& memory, uint8_t number) {
    return memory.bytes(VECTOR_TABLE_SEGMENT, static_cast<uint16_t>(number * VECTOR_SIZE), VECTOR_SIZE);
}

const char* harnessName = "";

[[noreturn]] void harnessFailure(const char* what, unsigned value) {
    std::fprintf(stderr, "%s: %s %02Xh\n", harnessName, what, value);
    platform::dosTerminate(HARNESS_ERROR_EXIT);
}

platform::DosResult invalidBuffer() { return platform::DosResult{true, ERROR_INVALID_FUNCTION}; }

void ioctl(GuestMemory& memory, Registers& r) {
    switch (r.al()) {
        case IOCTL_GET_DEVICE_INFORMATION: {
            // Standard input and output are the harness's own; the rest are files.
            int handle = r.word(r.bx);
            if (handle > STDERR_FILENO) {
                setResult(r, {false, r.word(r.ax)});
                r.dx = DEVICE_INFO_FILE;
                return;
            }
            bool console = isatty(handle);
            r.dx = console ? DEVICE_INFO_CONSOLE : DEVICE_INFO_FILE;
            setResult(r, {false, r.word(r.ax)});
            return;
        }
        case IOCTL_INPUT_STATUS:
            if (r.word(r.bx) != STDIN_FILENO) {
                setResult(r, {true, ERROR_INVALID_HANDLE});
                return;
            }
            setResult(r, {false, r.word(r.ax)});
            r.setAl(platform::dosInputAtEnd() ? INPUT_STATUS_NOT_READY : INPUT_STATUS_READY);
            return;
        case IOCTL_GENERIC_BLOCK_REQUEST: {
            if (r.word(r.cx) != GET_DEVICE_PARAMETERS) {
                harnessFailure("IOCTL 440Dh: no such request", r.word(r.cx));
            }
            // The parameter block's fixed part is far larger than the byte read.
            constexpr size_t PARAMETER_BLOCK_SIZE = 32;
            uint8_t* block = memory.bytes(r.word(r.ds), r.word(r.dx), PARAMETER_BLOCK_SIZE);
            setResult(r, block ? platform::dosGetDeviceParameters(r.bl(), block) : invalidBuffer());
            return;
        }
        default:
            harnessFailure("IOCTL 44h: no such subfunction", r.al());
    }
}

// Returns true for the console services, after which DOS looks for a break.
bool serveDos(GuestMemory& memory, Registers& r) {
    switch (r.ah()) {
        case DOS_READ_KEY_WITH_ECHO:
            r.setAl(platform::dosReadKeyWithEcho());
            return true;
        case DOS_DISPLAY_STRING:
            if (const char* text = memory.text(r.word(r.ds), r.word(r.dx), '$')) {
                platform::dosDisplayString(text);
            }
            return true;
        case DOS_SET_VECTOR:
            if (uint8_t* vector = vectorEntry(memory, r.al())) {
                writeWord(vector, r.word(r.dx));
                writeWord(vector + 2, r.word(r.ds));
            }
            return false;
        case DOS_GET_VECTOR:
            if (uint8_t* vector = vectorEntry(memory, r.al())) {
                r.bx = readWord(vector);
                r.es = readWord(vector + 2);
            }
            return false;
        case DOS_CREATE_FILE: {
            const char* name = memory.text(r.word(r.ds), r.word(r.dx), '\0');
            setResult(r, name ? platform::dosCreateFile(name) : invalidBuffer());
            return false;
        }
        case DOS_OPEN_FILE: {
            const char* name = memory.text(r.word(r.ds), r.word(r.dx), '\0');
            setResult(r, name ? platform::dosOpenFile(name, r.al()) : invalidBuffer());
            return false;
        }
        case DOS_CLOSE_FILE:
            setResult(r, platform::dosCloseFile(r.word(r.bx)));
            return false;
        case DOS_READ_FILE: {
            uint8_t* buffer = memory.bytes(r.word(r.ds), r.word(r.dx), r.word(r.cx));
            setResult(r, buffer ? platform::dosReadFile(r.word(r.bx), buffer, r.word(r.cx)) : invalidBuffer());
            return false;
        }
        case DOS_WRITE_FILE: {
            uint8_t* buffer = memory.bytes(r.word(r.ds), r.word(r.dx), r.word(r.cx));
            setResult(r, buffer ? platform::dosWriteFile(r.word(r.bx), buffer, r.word(r.cx)) : invalidBuffer());
            return false;
        }
        case DOS_SEEK_FILE: {
            if (r.al() != SEEK_FROM_START) {
                harnessFailure("seek: no such method", r.al());
            }
            uint32_t offset = uint32_t{r.word(r.cx)} << 16 | r.word(r.dx);
            platform::DosResult result = platform::dosSeekFile(r.word(r.bx), offset);
            setResult(r, result);
            if (!result.failed) {
                // DX:AX is the new position, counted from the start.
                r.ax = offset & 0xFFFF;
                r.dx = offset >> 16;
            }
            return false;
        }
        case DOS_IOCTL:
            ioctl(memory, r);
            return false;
        case DOS_TERMINATE:
            platform::dosTerminate(r.al());
        default:
            harnessFailure("INT 21h: no such function", r.ah());
    }
}

bool breakDelivered = false;

}  // namespace

AfterCall serveDosCall(GuestMemory& memory, Registers& r, const char* harness) {
    harnessName = harness;
    bool console = serveDos(memory, r);
    if (!console || !platform::consoleBreakRequested() || breakDelivered) {
        return AfterCall::Return;
    }
    breakDelivered = true;
    const uint8_t* vector = vectorEntry(memory, CONSOLE_BREAK_VECTOR);
    if (!vector || (readWord(vector) == 0 && readWord(vector + 2) == 0)) {
        // No handler of the program's: DOS's default ends the program.
        platform::dosTerminate(0);
    }
    return AfterCall::ConsoleBreak;
}

void buildProgramSegmentPrefix(uint8_t* psp, uint16_t topOfMemorySegment, const std::string& tail) {
    std::memset(psp, 0, PSP_SIZE);
    psp[0] = INT_OPCODE;
    psp[1] = TERMINATE_INTERRUPT;
    writeWord(psp + PSP_TOP_OF_MEMORY, topOfMemorySegment);
    // Blank file control blocks, as for a command line without drive names.
    for (size_t fcb : {PSP_FCB_1, PSP_FCB_2}) {
        std::memset(psp + fcb + PSP_FCB_NAME, ' ', FCB_NAME_LENGTH);
    }
    // The length counts the characters before the carriage return.
    psp[PSP_TAIL_LENGTH] = static_cast<uint8_t>(tail.size() - 1);
    std::memcpy(psp + PSP_TAIL_TEXT, tail.data(), tail.size());
}

}  // namespace dosservice
