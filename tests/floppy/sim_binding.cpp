/*
 * Connects the platform functions to one simulated PC: port calls go to its in() and out(), while
 * BIOS data, far reads and the transfer buffer reach straight into its memory. machine() builds
 * the PC on first use and freshMachine() replaces it, after which references and buffer pointers
 * taken earlier are invalid.
 */
#include "tests/floppy/sim_binding.h"

#include <memory>

#include "floppy/pc_hardware.h"
#include "platform/platform.h"

namespace floppytest {
namespace {

constexpr uint32_t BDA_BASE = uint32_t{pc::BIOS_DATA_SEGMENT} << 4;
std::unique_ptr<sim::Pc> current;

// Returns a reference, so the same helper serves reads, writes and the clearing of bits.
uint8_t& bda(uint16_t offset) { return machine().memory()[BDA_BASE + offset]; }

}  // namespace

sim::Pc& machine() {
    if (!current) freshMachine();
    return *current;
}

// A program starts with the processor's interrupts enabled, as DOS leaves them.
void freshMachine() {
    current = std::make_unique<sim::Pc>();
    current->setInterruptsEnabled(true);
}

}  // namespace floppytest

namespace platform {

using floppytest::bda;
using floppytest::machine;

uint8_t portIn(uint16_t port) { return machine().in(port); }
void portOut(uint16_t port, uint8_t value) { machine().out(port, value); }
uint8_t biosReadByte(uint16_t offset) { return bda(offset); }
void biosWriteByte(uint16_t offset, uint8_t value) { bda(offset) = value; }
uint16_t biosReadWord(uint16_t offset) {
    // Told before the bytes are fetched, so a change it makes to the count is already in this
    // value.
    if (offset == pc::BDA_TICK_COUNT) machine().tickCountRead();
    return static_cast<uint16_t>(bda(offset) | (bda(offset + 1) << 8));
}
// The simulated processor runs nothing between these reads and writes.
uint8_t biosExchangeByte(uint16_t offset, uint8_t value) {
    const uint8_t old = bda(offset);
    bda(offset) = value;
    return old;
}
void biosClearBits(uint16_t offset, uint8_t mask) { bda(offset) &= static_cast<uint8_t>(~mask); }
uint8_t farReadByte(uint16_t segment, uint16_t offset) {
    return machine().memory()[((uint32_t{segment} << 4) + offset) % sim::Pc::MEMORY_SIZE];
}
void disableInterrupts() { machine().setInterruptsEnabled(false); }
void enableInterrupts() { machine().setInterruptsEnabled(true); }
TransferBufferPlace transferBuffer() {
    // The pointer and the segment name the same bytes of simulated memory.
    return {machine().memory() + (uint32_t{floppytest::TRANSFER_SEGMENT} << 4), floppytest::TRANSFER_SEGMENT, 0};
}
// Numbers count from 1: 1 and 2 ask the simulator for drives 0 and 1, and 3 is the fixed disk.
// Others, 0 included, are refused and leave the block untouched.
DosResult dosGetDeviceParameters(uint8_t driveNumber, uint8_t* parameterBlock) {
    constexpr uint16_t INVALID_DRIVE = 0x0F;
    if (driveNumber == 1 || driveNumber == 2) {
        parameterBlock[1] = machine().driveType(static_cast<uint8_t>(driveNumber - 1));
        return {false, 0};
    }
    if (driveNumber == 3) {
        parameterBlock[1] = floppytest::FIXED_DISK_TYPE;
        return {false, 0};
    }
    return {true, INVALID_DRIVE};
}

}  // namespace platform
