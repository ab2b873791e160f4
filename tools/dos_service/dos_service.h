// The INT 21h calls of a .COM program served in host code, for the harnesses
// that run the DOS programs without DOS: dosrun on the simulated PC and
// qemurun on QEMU. The services themselves are the host programs' own
// (host/); this is the register and memory side of each call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace dosservice {

// The registers of one call, read at its start and written back at its end.
struct Registers {
    uint32_t ax = 0, bx = 0, cx = 0, dx = 0, ds = 0, es = 0, flags = 0;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t bl() const { return static_cast<uint8_t>(bx); }
    uint16_t word(uint32_t reg) const { return static_cast<uint16_t>(reg); }
    void setAl(uint8_t value) { ax = (ax & ~0xFFu) | value; }

    // Each register by its place in the order AX, BX, CX, DX, DS, ES, flags,
    // for a harness that copies them in and out.
    static constexpr size_t COUNT = 7;
    uint32_t* field(size_t place) {
        uint32_t* all[COUNT] = {&ax, &bx, &cx, &dx, &ds, &es, &flags};
        return all[place];
    }
};

// The guest's real-mode memory as one call sees it.
class GuestMemory {
public:
    virtual ~GuestMemory() = default;
    // `count` bytes at segment:offset, to read and change until the call
    // ends; nullptr when they would reach beyond the memory.
    virtual uint8_t* bytes(uint16_t segment, uint16_t offset, size_t count) = 0;
    // A text at segment:offset ended by `terminator`; nullptr when no
    // terminator comes before the end of the memory.
    virtual const char* text(uint16_t segment, uint16_t offset, char terminator) = 0;
};

enum class AfterCall {
    Return,        // back to the program behind the INT 21h
    ConsoleBreak,  // through the program's INT 23h handler first, as DOS does
};

// Serves the INT 21h call in `r` and leaves its results there. A call that
// ends the program does not return (platform::dosTerminate). `harness`
// names the caller in the one line of a call that nothing here serves.
AfterCall serveDosCall(GuestMemory& memory, Registers& r, const char* harness);

// Size of the program segment prefix in front of a .COM program.
constexpr size_t PSP_SIZE = 0x100;
constexpr uint16_t PROGRAM_OFFSET = 0x100;
// The command tail area at 81h: up to 126 characters and the carriage return.
constexpr size_t TAIL_MAX_SIZE = 127;

// The program segment prefix, the fields a program may look at: INT 20h at
// its start, the first segment beyond the program's memory, blank file
// control blocks, and `tail` (ended by a carriage return, at most
// TAIL_MAX_SIZE bytes) at 80h.
void buildProgramSegmentPrefix(uint8_t* psp, uint16_t topOfMemorySegment, const std::string& tail);

}  // namespace dosservice
