// Controller access and timing: the bottom of the floppy controller layer.
#include "floppy/controller.h"

#include "platform/platform.h"

namespace {

// Reads the main status register until RQM is set, at most
// FDC_HANDSHAKE_READINGS times; `status` holds the last reading.
bool awaitRequestForMaster(uint8_t& status) {
    for (uint32_t reading = 0; reading < FDC_HANDSHAKE_READINGS; ++reading) {
        status = platform::portIn(pc::PORT_MSR);
        if (status & pc::MSR_RQM) {
            return true;
        }
    }
    return false;
}

uint16_t tickCount() {
    return platform::biosReadWord(pc::BDA_TICK_COUNT);
}

// Modulo 65536, so the wrap of the low word costs nothing; the reset to 0 at
// midnight makes the difference large and ends the wait.
uint16_t ticksSince(uint16_t start) {
    return static_cast<uint16_t>(tickCount() - start);
}

uint8_t lowByte(uint32_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}

constexpr uint8_t BYTE_BITS = 8;
constexpr uint8_t PAGE_SHIFT = 16;
constexpr uint8_t PAGE_MASK = 0x0F;  // a real-mode address has 20 bits

}  // namespace

void fdcSend(uint8_t byte) {
    uint8_t status = 0;
    if (awaitRequestForMaster(status)) {
        platform::portOut(pc::PORT_DATA, byte);
    }
}

void fdcReadResults(uint8_t count) {
    for (uint8_t place = 0; place < count; ++place) {
        uint8_t status = 0;
        if (!awaitRequestForMaster(status)) {
            return;
        }
        if ((status & pc::MSR_RESULT_PHASE) != pc::MSR_RESULT_PHASE) {
            return;
        }
        platform::biosWriteByte(pc::BDA_RESULT_AREA + place, platform::portIn(pc::PORT_DATA));
    }
}

uint8_t resultByte(uint8_t place) {
    return platform::biosReadByte(pc::BDA_RESULT_AREA + place);
}

bool waitForInterrupt() {
    const uint16_t start = tickCount();
    for (;;) {
        // The flag before the clock: an interrupt that comes as time runs out still counts.
        if (platform::biosReadByte(pc::BDA_RECALIBRATE_STATUS) & pc::BDA_INTERRUPT_FLAG) {
            platform::biosClearBits(pc::BDA_RECALIBRATE_STATUS, pc::BDA_INTERRUPT_FLAG);
            return true;
        }
        if (ticksSince(start) >= INTERRUPT_TIMEOUT_TICKS) {
            return false;
        }
    }
}

void waitTicks(uint16_t ticks) {
    const uint16_t start = tickCount();
    while (ticksSince(start) < ticks) {
    }
}

void programDmaChannel2(uint8_t mode, uint16_t byteCount) {
    const uint16_t lastByte = static_cast<uint16_t>(byteCount - 1);
    const platform::TransferBufferPlace place = platform::transferBuffer();
    const uint32_t address = (static_cast<uint32_t>(place.segment) << pc::PARAGRAPH_SHIFT) + place.offset;

    // No interrupt may come between the flip-flop reset and the last register write.
    platform::disableInterrupts();
    platform::portOut(pc::PORT_DMA_MODE, mode);
    platform::portOut(pc::PORT_DMA_CLEAR_FLIP_FLOP, 0);
    platform::portOut(pc::PORT_DMA_CH2_COUNT, lowByte(lastByte));
    platform::portOut(pc::PORT_DMA_CH2_COUNT, lowByte(lastByte >> BYTE_BITS));
    platform::portOut(pc::PORT_DMA_CH2_ADDRESS, lowByte(address));
    platform::portOut(pc::PORT_DMA_CH2_ADDRESS, lowByte(address >> BYTE_BITS));
    platform::portOut(pc::PORT_DMA_CH2_PAGE, lowByte(address >> PAGE_SHIFT) & PAGE_MASK);
    platform::enableInterrupts();
    // The mask bit clear: the channel serves the controller from now on.
    platform::portOut(pc::PORT_DMA_SINGLE_MASK, pc::DMA_CHANNEL_FLOPPY);
}
