#include "sim/dma8237.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/dma8237_registers.h"

namespace sim {

namespace {
constexpr uint32_t PAGE_SIZE = 0x10000;
constexpr uint8_t NO_DATA = 0xFF;  // what the device sees when memory is not read
}  // namespace

void Dma8237::powerOn() {
    mode_ = 0;
    flipFlopHigh_ = false;
    mask_ = true;
    baseAddress_ = currentAddress_ = 0;
    baseCount_ = currentCount_ = 0;
    page_ = 0;
}

uint8_t Dma8237::transferType() const { return mode_ & pc::DMA_MODE_TRANSFER_MASK; }

template <typename Copy>
bool Dma8237::step(uint32_t count, Copy copy) {
    bool terminal = false;
    uint32_t done = 0;
    const bool down = (mode_ & pc::DMA_MODE_DECREMENT) != 0;
    while (done < count) {
        // A run ends at terminal count or where the address wraps in its page.
        uint32_t run = std::min(count - done, bytesToTerminalCount());
        if (down) {
            run = 1;
        } else {
            run = std::min(run, PAGE_SIZE - currentAddress_);
        }
        copy(physical(), done, run);
        done += run;
        currentAddress_ = static_cast<uint16_t>(down ? currentAddress_ - run : currentAddress_ + run);
        const uint32_t left = bytesToTerminalCount() - run;
        if (left == 0) {
            terminal = true;
            currentCount_ = 0xFFFF;
            if (mode_ & pc::DMA_MODE_AUTO_INIT) {
                currentAddress_ = baseAddress_;
                currentCount_ = baseCount_;
            } else {
                // Past terminal count the channel serves no more requests.
                mask_ = true;
                break;
            }
        } else {
            currentCount_ = static_cast<uint16_t>(left - 1);
        }
    }
    return terminal;
}

bool Dma8237::toMemory(const uint8_t* bytes, uint32_t count) {
    const bool writes = transferType() == pc::DMA_MODE_WRITE;
    return step(count, [&](uint32_t at, uint32_t from, uint32_t run) {
        if (writes) std::memcpy(memory_ + at, bytes + from, run);
    });
}

bool Dma8237::fromMemory(uint8_t* bytes, uint32_t count) {
    const bool reads = transferType() == pc::DMA_MODE_READ;
    return step(count, [&](uint32_t at, uint32_t from, uint32_t run) {
        if (reads) {
            std::memcpy(bytes + from, memory_ + at, run);
        } else {
            std::memset(bytes + from, NO_DATA, run);
        }
    });
}

std::string Dma8237::dump() const {
    char text[128];
    std::snprintf(text, sizeof text, "dma2 mode=%02X mask=%d ff=%d addr=%04X/%04X count=%04X/%04X page=%02X", mode_,
                  mask_ ? 1 : 0, flipFlopHigh_ ? 1 : 0, baseAddress_, currentAddress_, baseCount_, currentCount_,
                  page_);
    return text;
}

}  // namespace sim
