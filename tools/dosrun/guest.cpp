#include "tools/dosrun/guest.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "dos/dos_functions.h"
#include "tools/dos_service/dos_service.h"
#include "tools/dosrun/dos_calls.h"

namespace dosrun {
namespace {

constexpr uint32_t PARAGRAPH = 16;
constexpr uint16_t PROGRAM_OFFSET = 0x100;
constexpr uint16_t INITIAL_STACK_POINTER = 0xFFFE;

constexpr char CARRIAGE_RETURN = '\r';

constexpr uint32_t EFLAGS_IF = 1u << 9;

// The low word of the BIOS tick count, 0040:006C.
constexpr uint64_t BIOS_TICK_COUNT = 0x0400 + 0x006C;

// Processor time per byte of code a block holds: a 386 runs a few cycles
// per instruction of a few bytes. Polling loops that read the tick count see
// time pass with the blocks they execute.
constexpr sim::Nanoseconds NANOSECONDS_PER_CODE_BYTE = 40;
constexpr sim::Nanoseconds TICK_COUNT_READING_TIME = 100'000;

void check(uc_err error, const char* what) {
    if (error != UC_ERR_OK) {
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(error));
    }
}

void writeWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

Guest& guestOf(void* userData) { return *static_cast<Guest*>(userData); }

void onBlock(uc_engine*, uint64_t, uint32_t size, void* userData) {
    Guest& guest = guestOf(userData);
    guest.syncInterruptFlag();
    guest.pc().advance(size * NANOSECONDS_PER_CODE_BYTE);
}

// The platform does byte I/O only; a wider access is taken byte by byte.
uint32_t onIn(uc_engine*, uint32_t port, int size, void* userData) {
    Guest& guest = guestOf(userData);
    guest.syncInterruptFlag();
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        value |= uint32_t{guest.pc().in(static_cast<uint16_t>(port + i))} << (8 * i);
    }
    return value;
}

void onOut(uc_engine*, uint32_t port, int size, uint32_t value, void* userData) {
    Guest& guest = guestOf(userData);
    guest.syncInterruptFlag();
    for (int i = 0; i < size; ++i) {
        guest.pc().out(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A program that polls the tick count waits for time to pass: each reading
// lets a stretch of time go by, short beside a sector's passing under the
// head. Not a jump to the next event: the reading that starts a wait would
// then skip ahead even when the interrupt waited for has already come, and
// the next command would find the diskette turned on by up to a tick.
void onTickCountRead(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* userData) {
    Guest& guest = guestOf(userData);
    guest.syncInterruptFlag();
    guest.pc().advance(TICK_COUNT_READING_TIME);
}

void onInterrupt(uc_engine*, uint32_t number, void* userData) {
    Guest& guest = guestOf(userData);
    serveInterrupt(guest, static_cast<uint8_t>(number));
}

}  // namespace

Guest::Guest(sim::Pc& pc, uint16_t loadSegment) : pc_(pc), segment_(loadSegment) {
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "starting the processor");
    // The processor and the simulated PC's chips share one memory.
    check(uc_mem_map_ptr(uc_, 0, sim::Pc::MEMORY_SIZE, UC_PROT_ALL, pc_.memory()), "mapping memory");
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&onBlock), this, 1, 0),
          "hooking blocks");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&onTickCountRead), this,
                      BIOS_TICK_COUNT, BIOS_TICK_COUNT + 1),
          "hooking the tick count");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&onInterrupt), this, 1, 0),
          "hooking interrupts");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&onIn), this, 1, 0, UC_X86_INS_IN),
          "hooking IN");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&onOut), this, 1, 0, UC_X86_INS_OUT),
          "hooking OUT");
}

Guest::~Guest() {
    if (uc_) {
        uc_close(uc_);
    }
}

uint8_t* Guest::linear(uint16_t segment, uint16_t offset) {
    return pc_.memory() + uint32_t{segment} * PARAGRAPH + offset;
}

void Guest::load(const std::vector<uint8_t>& program, const std::string& tail) {
    if (program.size() > COM_MAX_SIZE) {
        throw std::runtime_error("the program is larger than a .COM can be");
    }
    if (tail.empty() || tail.back() != CARRIAGE_RETURN || tail.size() > TAIL_MAX_SIZE) {
        throw std::runtime_error("the DOS command tail is longer than 126 characters");
    }
    dosservice::buildProgramSegmentPrefix(linear(segment_, 0), TOP_OF_MEMORY_SEGMENT, tail);

    std::memcpy(linear(segment_, PROGRAM_OFFSET), program.data(), program.size());
    // A plain RET from the program reaches the INT 20h at the prefix's start.
    writeWord(linear(segment_, INITIAL_STACK_POINTER), 0);

    for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) {
        uint32_t value = segment_;
        check(uc_reg_write(uc_, reg, &value), "setting a segment register");
    }
    uint32_t sp = INITIAL_STACK_POINTER;
    check(uc_reg_write(uc_, UC_X86_REG_ESP, &sp), "setting the stack pointer");
    uint32_t flags = EFLAGS_IF;
    check(uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags), "setting the flags");
}

std::string Guest::run() {
    syncInterruptFlag();
    uint64_t start = uint64_t{segment_} * PARAGRAPH + PROGRAM_OFFSET;
    uc_err error = uc_emu_start(uc_, start, 0, 0, 0);
    if (!stopReason_.empty()) {
        return stopReason_;
    }
    uint32_t cs = 0, ip = 0;
    uc_reg_read(uc_, UC_X86_REG_CS, &cs);
    uc_reg_read(uc_, UC_X86_REG_EIP, &ip);
    char where[32];
    std::snprintf(where, sizeof where, " at %04X:%04X", cs, ip);
    return std::string(error == UC_ERR_OK ? "the processor stopped" : uc_strerror(error)) + where;
}

void Guest::stop(const std::string& reason) {
    stopReason_ = reason;
    uc_emu_stop(uc_);
}

void Guest::syncInterruptFlag() {
    uint32_t flags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
    bool enabled = (flags & EFLAGS_IF) != 0;
    if (enabled != pc_.interruptsEnabled()) {
        pc_.setInterruptsEnabled(enabled);
    }
}

}  // namespace dosrun
