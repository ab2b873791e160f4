// Channel 2 of the 8237A DMA controller with its page register (port 81h):
// the one channel the diskette controller uses. The address counts within
// 16 bits and never carries into the page, as on the chip.
#pragma once

#include <stdint.h>

#include <string>

#include "pc/dma8237_registers.h"

namespace sim {

class Dma8237 {
public:
    explicit Dma8237(uint8_t* memory) : memory_(memory) { powerOn(); }
    void powerOn();

    // Ports 04h, 05h, 0Ah, 0Bh, 0Ch and 81h; true when the port is one of them.
    bool write(uint16_t port, uint8_t value);
    bool read(uint16_t port, uint8_t& value);

    bool masked() const { return mask_; }
    // Bytes the channel moves before terminal count.
    uint32_t bytesToTerminalCount() const { return uint32_t{currentCount_} + 1; }
    uint8_t transferType() const;  // DMA_MODE_VERIFY, DMA_MODE_WRITE or DMA_MODE_READ

    // A device hands over `count` bytes (a write-to-memory transfer) or takes
    // them (read from memory). Verify moves nothing; a transfer of the other
    // direction leaves memory alone and hands the device FFh. True when
    // terminal count came during the transfer.
    bool toMemory(const uint8_t* bytes, uint32_t count);
    bool fromMemory(uint8_t* bytes, uint32_t count);

    uint8_t mode() const { return mode_; }
    uint16_t currentAddress() const { return currentAddress_; }
    uint16_t currentCount() const { return currentCount_; }
    uint8_t page() const { return page_; }

    std::string dump() const;

private:
    // A16-A19: the page register's bits that reach the 1 MiB bus.
    static constexpr uint8_t PAGE_REGISTER_BITS = 0x0F;
    uint32_t physical() const { return (static_cast<uint32_t>(page_ & PAGE_REGISTER_BITS) << 16) | currentAddress_; }
    void writeWordRegister(uint16_t& base, uint16_t& current, uint8_t value);
    // Advances address and count over `count` bytes, calling copy(physical,
    // run) for each run of contiguous memory. True on terminal count.
    template <typename Copy>
    bool step(uint32_t count, Copy copy);

    uint8_t* memory_;
    uint8_t mode_ = 0;
    bool flipFlopHigh_ = false;
    bool mask_ = true;
    uint16_t baseAddress_ = 0, currentAddress_ = 0;
    uint16_t baseCount_ = 0, currentCount_ = 0;
    uint8_t page_ = 0;
};

// The port accesses here, in the header: the layer programs the channel
// before every sector, and these inline into the board's port dispatch.
inline void Dma8237::writeWordRegister(uint16_t& base, uint16_t& current, uint8_t value) {
    if (flipFlopHigh_) {
        base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
    } else {
        base = static_cast<uint16_t>((base & 0xFF00) | value);
    }
    current = base;
    flipFlopHigh_ = !flipFlopHigh_;
}

inline bool Dma8237::write(uint16_t port, uint8_t value) {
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

inline bool Dma8237::read(uint16_t port, uint8_t& value) {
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

}  // namespace sim
