#include "tools/dosrun/dos_calls.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "dos/dos_functions.h"
#include "platform/platform.h"
#include "tools/dos_service/dos_service.h"
#include "tools/dosrun/guest.h"

namespace dosrun {
namespace {

using namespace dos;

constexpr uint32_t EFLAGS_TF = 1u << 8;
constexpr uint32_t EFLAGS_IF = 1u << 9;
constexpr uint32_t VECTOR_SIZE = 4;

using dosservice::Registers;

constexpr int REGISTER_IDS[Registers::COUNT] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                                                 UC_X86_REG_EDX, UC_X86_REG_DS,  UC_X86_REG_ES,
                                                 UC_X86_REG_EFLAGS};

Registers readRegisters(uc_engine* uc) {
    Registers r{};
    for (size_t i = 0; i < Registers::COUNT; ++i) {
        uc_reg_read(uc, REGISTER_IDS[i], r.field(i));
    }
    return r;
}

void writeRegisters(uc_engine* uc, Registers& r) {
    for (size_t i = 0; i < Registers::COUNT; ++i) {
        uc_reg_write(uc, REGISTER_IDS[i], r.field(i));
    }
}

uint16_t readWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

void writeWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// The calls see the simulated PC's memory itself, which the processor shares.
class PcMemory : public dosservice::GuestMemory {
public:
    explicit PcMemory(Guest& guest) : guest_(guest) {}

    uint8_t* bytes(uint16_t segment, uint16_t offset, size_t count) override {
        size_t start = segment * size_t{16} + offset;
        if (start + count > sim::Pc::MEMORY_SIZE) {
            return nullptr;
        }
        return guest_.pc().memory() + start;
    }

    const char* text(uint16_t segment, uint16_t offset, char terminator) override {
        uint8_t* start = bytes(segment, offset, 1);
        if (!start) {
            return nullptr;
        }
        size_t room = guest_.pc().memory() + sim::Pc::MEMORY_SIZE - start;
        return std::memchr(start, terminator, room) ? reinterpret_cast<const char*>(start) : nullptr;
    }

private:
    Guest& guest_;
};

uint8_t* vectorEntry(Guest& guest, uint8_t number) { return guest.pc().memory() + number * VECTOR_SIZE; }

// As DOS does when it finds a break after a console service: the program's
// INT 23h handler runs, and its IRET resumes the program after the call.
void deliverConsoleBreak(Guest& guest) {
    uc_engine* uc = guest.engine();
    uint8_t* vector = vectorEntry(guest, CONSOLE_BREAK_VECTOR);
    uint16_t handlerOffset = readWord(vector);
    uint16_t handlerSegment = readWord(vector + 2);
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

}  // namespace

void serveInterrupt(Guest& guest, uint8_t number) {
    switch (number) {
        case TERMINATE_INTERRUPT:
            platform::dosTerminate(0);
        case DOS_INTERRUPT: {
            Registers r = readRegisters(guest.engine());
            PcMemory memory(guest);
            dosservice::AfterCall after = dosservice::serveDosCall(memory, r, "dosrun");
            writeRegisters(guest.engine(), r);
            if (after == dosservice::AfterCall::ConsoleBreak) {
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
