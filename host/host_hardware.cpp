// The hardware side of the seam, bound to the process's one simulated PC.
//
// The simulated PC runs its interrupt handlers only inside its own calls (port
// accesses, tick-count reads, time passing), never between two statements of
// this file; so a read followed by a write here is as indivisible as the one
// instruction the real machine uses.
#include <algorithm>

#include "host/host.h"
#include "pc/bios_data_area.h"
#include "pc/real_mode.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr uint32_t BIOS_DATA_BASE = pc::physicalAddress(pc::BIOS_DATA_SEGMENT, 0);
constexpr uint16_t TICK_COUNT_SIZE = 4;

// Segment 1000h offset 0: 64 KiB aligned, so no transfer crosses a DMA page.
constexpr uint16_t TRANSFER_SEGMENT = 0x1000;
constexpr uint16_t TRANSFER_OFFSET = 0x0000;

uint8_t* biosByte(uint16_t offset) {
    return host::machine().memory() + ((BIOS_DATA_BASE + offset) & pc::ADDRESS_MASK);
}

// Anything but a BIOS data area read ends a polling loop: a port access by
// the time it takes, any other access through here.
sim::Pc& access() {
    host::detail::pollingTickCount = false;
    return host::machine();
}

// A polling loop waits in virtual time instead of spinning the host: a read
// of the tick count that follows another, with nothing but BIOS data area
// reads in between, lets virtual time run on to the next event. The first
// reading of a wait costs no more than any memory read, so a wait whose
// interrupt has come already loses no time. Apart from the check below, so
// that a read of any other byte stays a memory read.
[[gnu::noinline]] void noteTickCountRead() {
    sim::Pc& pc = host::machine();
    if (host::detail::pollingTickCount && pc.now() == host::detail::lastTickCountRead) pc.tickCountRead();
    host::detail::pollingTickCount = true;
    host::detail::lastTickCountRead = pc.now();
}

void noteBiosRead(uint16_t offset, uint16_t size) {
    uint16_t end = offset + size;
    if (offset >= pc::BDA_TICK_COUNT + TICK_COUNT_SIZE || end <= pc::BDA_TICK_COUNT) return;
    noteTickCountRead();
}

}  // namespace

uint8_t portIn(uint16_t port) { return host::machine().in(port); }
void portOut(uint16_t port, uint8_t value) { host::machine().out(port, value); }

uint8_t biosReadByte(uint16_t offset) {
    noteBiosRead(offset, 1);
    return *biosByte(offset);
}

void biosWriteByte(uint16_t offset, uint8_t value) {
    access();
    *biosByte(offset) = value;
}

uint16_t biosReadWord(uint16_t offset) {
    noteBiosRead(offset, 2);
    return static_cast<uint16_t>(*biosByte(offset) | *biosByte(offset + 1) << 8);
}

uint8_t biosExchangeByte(uint16_t offset, uint8_t value) {
    access();
    uint8_t old = *biosByte(offset);
    *biosByte(offset) = value;
    return old;
}

void biosClearBits(uint16_t offset, uint8_t mask) {
    access();
    *biosByte(offset) &= ~mask;
}

uint8_t farReadByte(uint16_t segment, uint16_t offset) {
    return access().memory()[pc::physicalAddress(segment, offset)];
}

void disableInterrupts() { access().setInterruptsEnabled(false); }
void enableInterrupts() { access().setInterruptsEnabled(true); }

TransferBufferPlace transferBuffer() {
    static_assert(pc::physicalAddress(TRANSFER_SEGMENT, 0) % 0x10000 + TRANSFER_OFFSET +
                      TRANSFER_BUFFER_SIZE <= 0x10000,
                  "the transfer buffer must not cross a 64 KiB boundary");
    return {access().memory() + pc::physicalAddress(TRANSFER_SEGMENT, TRANSFER_OFFSET),
            TRANSFER_SEGMENT, TRANSFER_OFFSET};
}

}  // namespace platform
