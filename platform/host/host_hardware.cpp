// The hardware side of the seam, bound to the process's one simulated PC.
//
// The simulated PC runs its interrupt handlers only inside its own calls (port
// accesses, tick-count reads, time passing), never between two statements of
// this file; so a read followed by a write here is as indivisible as the one
// instruction the real machine uses.
#include <algorithm>

#include "floppy/disk.h"
#include "floppy/pc_hardware.h"
#include "platform/host/host.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr uint32_t PARAGRAPH_SHIFT = 4;
constexpr uint32_t ADDRESS_MASK = 0xFFFFF;  // 20 address lines
constexpr uint32_t BIOS_DATA_BASE = uint32_t{pc::BIOS_DATA_SEGMENT} << PARAGRAPH_SHIFT;
constexpr uint16_t TICK_COUNT_SIZE = 4;

// Segment 1000h offset 0: 64 KiB aligned, so no transfer crosses a DMA page.
constexpr uint16_t TRANSFER_SEGMENT = 0x1000;
constexpr uint16_t TRANSFER_OFFSET = 0x0000;

uint32_t physical(uint16_t segment, uint16_t offset) {
    return ((uint32_t{segment} << PARAGRAPH_SHIFT) + offset) & ADDRESS_MASK;
}

uint8_t* biosByte(uint16_t offset) {
    return host::machine().memory() + ((BIOS_DATA_BASE + offset) & ADDRESS_MASK);
}

// A read of the tick count lets virtual time run on to the next event, so a
// polling loop waits in virtual time instead of spinning the host.
void noteTickCountRead(uint16_t offset, uint16_t size) {
    uint16_t end = offset + size;
    if (offset < pc::BDA_TICK_COUNT + TICK_COUNT_SIZE && end > pc::BDA_TICK_COUNT)
        host::machine().tickCountRead();
}

}  // namespace

uint8_t portIn(uint16_t port) { return host::machine().in(port); }
void portOut(uint16_t port, uint8_t value) { host::machine().out(port, value); }

uint8_t biosReadByte(uint16_t offset) {
    noteTickCountRead(offset, 1);
    return *biosByte(offset);
}

void biosWriteByte(uint16_t offset, uint8_t value) { *biosByte(offset) = value; }

uint16_t biosReadWord(uint16_t offset) {
    noteTickCountRead(offset, 2);
    return static_cast<uint16_t>(*biosByte(offset) | *biosByte(offset + 1) << 8);
}

uint8_t biosExchangeByte(uint16_t offset, uint8_t value) {
    uint8_t old = *biosByte(offset);
    *biosByte(offset) = value;
    return old;
}

void biosClearBits(uint16_t offset, uint8_t mask) { *biosByte(offset) &= ~mask; }

uint8_t farReadByte(uint16_t segment, uint16_t offset) {
    return host::machine().memory()[physical(segment, offset)];
}

void disableInterrupts() { host::machine().setInterruptsEnabled(false); }
void enableInterrupts() { host::machine().setInterruptsEnabled(true); }

TransferBufferPlace transferBuffer() {
    static_assert((uint32_t{TRANSFER_SEGMENT} << PARAGRAPH_SHIFT) % 0x10000 + TRANSFER_OFFSET +
                      TRANSFER_BUFFER_SIZE <= 0x10000,
                  "the transfer buffer must not cross a 64 KiB boundary");
    return {host::machine().memory() + physical(TRANSFER_SEGMENT, TRANSFER_OFFSET),
            TRANSFER_SEGMENT, TRANSFER_OFFSET};
}

}  // namespace platform
