#include "sim/dma8237.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/dma8237.h"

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

void Dma8237::writeWordRegister(uint16_t& base, uint16_t& current, uint8_t value) {
    if (flipFlopHigh_) {
        base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
    } else {
        base = static_cast<uint16_t>((base & 0xFF00) | value);
    }
    current = base;
    flipFlopHigh_ = !flipFlopHigh_;
}

bool Dma8237::write(uint16_t port, uint8_t value) {
    switch (port) {
    case pc::PORT_DMA_CH2_ADDRESS: writeWordRegister(baseAddress_, currentAddress_, value); return true;
    case pc::PORT_DMA_CH2_COUNT: writeWordRegister(baseCount_, currentCount_, value); return true;
    case pc::PORT_DMA_CLEAR_FLIP_FLOP: flipFlopHigh_ = false; return true;
    case pc::PORT_DMA_CH2_PAGE: page_ = value; return true;
    case pc::PORT_DMA_SINGLE_MASK:
        if ((value & pc::DMA_MODE_CHANNEL_MASK) == pc::DMA_CHANNEL_FLOPPY) mask_ = (value & pc::DMA_MASK_SET) != 0;
        return true;
    case pc::PORT_DMA_MODE:
        if ((value & pc::DMA_MODE_CHANNEL_MASK) == pc::DMA_CHANNEL_FLOPPY) mode_ = value;
        return true;
    default: return false;
    }
}

bool Dma8237::read(uint16_t port, uint8_t& value) {
    uint16_t word;
    if (port == pc::PORT_DMA_CH2_ADDRESS) {
        word = currentAddress_;
    } else if (port == pc::PORT_DMA_CH2_COUNT) {
        word = currentCount_;
    } else if (port == pc::PORT_DMA_CH2_PAGE) {
        value = page_;
        return true;
    } else {
        return false;
    }
    value = static_cast<uint8_t>(flipFlopHigh_ ? word >> 8 : word);
    flipFlopHigh_ = !flipFlopHigh_;
    return true;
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
