#include "tools/dosrun/dos_calls.h"

#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/dos/dos_functions.h"
#include "platform/platform.h"
#include "tools/dosrun/guest.h"

namespace dosrun {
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
constexpr uint32_t EFLAGS_TF = 1u << 8;
constexpr uint32_t EFLAGS_IF = 1u << 9;
constexpr uint32_t VECTOR_SIZE = 4;

// The registers of one call, read at its start and written back at its end.
struct Registers {
    uint32_t ax, bx, cx, dx, ds, es, flags;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t bl() const { return static_cast<uint8_t>(bx); }
    uint16_t word(uint32_t reg) const { return static_cast<uint16_t>(reg); }
    void setAl(uint8_t value) { ax = (ax & ~0xFFu) | value; }
};

constexpr int REGISTER_IDS[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_EFLAGS};

Registers readRegisters(uc_engine* uc) {
    Registers r{};
    uint32_t* fields[] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.ds, &r.es, &r.flags};
    for (size_t i = 0; i < std::size(REGISTER_IDS); ++i) {
        uc_reg_read(uc, REGISTER_IDS[i], fields[i]);
    }
    return r;
}

void writeRegisters(uc_engine* uc, Registers& r) {
    uint32_t* fields[] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.ds, &r.es, &r.flags};
    for (size_t i = 0; i < std::size(REGISTER_IDS); ++i) {
        uc_reg_write(uc, REGISTER_IDS[i], fields[i]);
    }
}

void setResult(Registers& r, platform::DosResult result) {
    r.ax = (r.ax & ~0xFFFFu) | result.value;
    r.flags = result.failed ? (r.flags | EFLAGS_CF) : (r.flags & ~EFLAGS_CF);
}

uint16_t readWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

void writeWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// A guest buffer of `count` bytes at segment:offset, or nullptr when it
// would reach beyond the PC's memory.
uint8_t* guestBuffer(Guest& guest, uint32_t segment, uint32_t offset, size_t count) {
    size_t start = (segment & 0xFFFF) * size_t{16} + (offset & 0xFFFF);
    if (start + count > sim::Pc::MEMORY_SIZE) {
        return nullptr;
    }
    return guest.pc().memory() + start;
}

// A text ended by `terminator` within the PC's memory, or nullptr.
const char* guestText(Guest& guest, uint32_t segment, uint32_t offset, char terminator) {
    uint8_t* start = guestBuffer(guest, segment, offset, 1);
    if (!start) {
        return nullptr;
    }
    size_t room = guest.pc().memory() + sim::Pc::MEMORY_SIZE - start;
    return std::memchr(start, terminator, room) ? reinterpret_cast<const char*>(start) : nullptr;
}

uint8_t* vectorEntry(Guest& guest, uint8_t number) { return guest.pc().memory() + number * VECTOR_SIZE; }

[[noreturn]] void harnessFailure(const char* what, unsigned value) {
    std::fprintf(stderr, "dosrun: %s %02Xh\n", what, value);
    platform::dosTerminate(HARNESS_ERROR_EXIT);
}

platform::DosResult invalidBuffer() { return platform::DosResult{true, ERROR_INVALID_FUNCTION}; }

void ioctl(Guest& guest, Registers& r) {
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
            uint8_t* block = guestBuffer(guest, r.ds, r.dx, PARAMETER_BLOCK_SIZE);
            setResult(r, block ? platform::dosGetDeviceParameters(r.bl(), block) : invalidBuffer());
            return;
        }
        default:
            harnessFailure("IOCTL 44h: no such subfunction", r.al());
    }
}

// Returns true for the console services, after which DOS looks for a break.
bool serveDos(Guest& guest, Registers& r) {
    switch (r.ah()) {
        case DOS_READ_KEY_WITH_ECHO:
            r.setAl(platform::dosReadKeyWithEcho());
            return true;
        case DOS_DISPLAY_STRING:
            if (const char* text = guestText(guest, r.ds, r.dx, '$')) {
                platform::dosDisplayString(text);
            }
            return true;
        case DOS_SET_VECTOR:
            writeWord(vectorEntry(guest, r.al()), r.word(r.dx));
            writeWord(vectorEntry(guest, r.al()) + 2, r.word(r.ds));
            return false;
        case DOS_GET_VECTOR:
            r.bx = readWord(vectorEntry(guest, r.al()));
            r.es = readWord(vectorEntry(guest, r.al()) + 2);
            return false;
        case DOS_CREATE_FILE: {
            const char* name = guestText(guest, r.ds, r.dx, '\0');
            setResult(r, name ? platform::dosCreateFile(name) : invalidBuffer());
            return false;
        }
        case DOS_OPEN_FILE: {
            const char* name = guestText(guest, r.ds, r.dx, '\0');
            setResult(r, name ? platform::dosOpenFile(name, r.al()) : invalidBuffer());
            return false;
        }
        case DOS_CLOSE_FILE:
            setResult(r, platform::dosCloseFile(r.word(r.bx)));
            return false;
        case DOS_READ_FILE: {
            uint8_t* buffer = guestBuffer(guest, r.ds, r.dx, r.word(r.cx));
            setResult(r, buffer ? platform::dosReadFile(r.word(r.bx), buffer, r.word(r.cx)) : invalidBuffer());
            return false;
        }
        case DOS_WRITE_FILE: {
            uint8_t* buffer = guestBuffer(guest, r.ds, r.dx, r.word(r.cx));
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
            ioctl(guest, r);
            return false;
        case DOS_TERMINATE:
            platform::dosTerminate(r.al());
        default:
            harnessFailure("INT 21h: no such function", r.ah());
    }
}

// As DOS does when it finds a break after a console service: the program's
// INT 23h handler runs, and its IRET resumes the program after the call.
void deliverConsoleBreak(Guest& guest) {
    uc_engine* uc = guest.engine();
    uint8_t* vector = vectorEntry(guest, CONSOLE_BREAK_VECTOR);
    uint16_t handlerOffset = readWord(vector);
    uint16_t handlerSegment = readWord(vector + 2);
    if (handlerOffset == 0 && handlerSegment == 0) {
        // No handler of the program's: DOS's default ends the program.
        platform::dosTerminate(0);
    }
    uint32_t flags = 0, cs = 0, ip = 0, ss = 0, sp = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    uc_reg_read(uc, UC_X86_REG_CS, &cs);
    uc_reg_read(uc, UC_X86_REG_EIP, &ip);
    uc_reg_read(uc, UC_X86_REG_SS, &ss);
    uc_reg_read(uc, UC_X86_REG_ESP, &sp);
    uint16_t top = static_cast<uint16_t>(sp);
    for (uint32_t word : {flags, cs, ip}) {
        top = static_cast<uint16_t>(top - 2);
        writeWord(guest.linear(static_cast<uint16_t>(ss), top), static_cast<uint16_t>(word));
    }
    sp = (sp & ~0xFFFFu) | top;
    flags &= ~(EFLAGS_IF | EFLAGS_TF);
    uint32_t newCs = handlerSegment, newIp = handlerOffset;
    uc_reg_write(uc, UC_X86_REG_ESP, &sp);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    uc_reg_write(uc, UC_X86_REG_CS, &newCs);
    uc_reg_write(uc, UC_X86_REG_EIP, &newIp);
}

bool breakDelivered = false;

}  // namespace

void serveInterrupt(Guest& guest, uint8_t number) {
    switch (number) {
        case TERMINATE_INTERRUPT:
            platform::dosTerminate(0);
        case DOS_INTERRUPT: {
            Registers r = readRegisters(guest.engine());
            bool console = serveDos(guest, r);
            writeRegisters(guest.engine(), r);
            if (console && platform::consoleBreakRequested() && !breakDelivered) {
                breakDelivered = true;
                deliverConsoleBreak(guest);
            }
            return;
        }
        default: {
            char reason[64];
            std::snprintf(reason, sizeof reason, "interrupt %02Xh, which nothing here serves", number);
            guest.stop(reason);
        }
    }
}

}  // namespace dosrun
