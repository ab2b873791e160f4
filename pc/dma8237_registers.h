// The 8237A DMA controller as the PC wires it for the diskette: channel 2,
// its address, count, mask and mode registers and its page register.
#pragma once

#include <stdint.h>

namespace pc {

constexpr uint16_t PORT_DMA_CH2_ADDRESS = 0x04;
constexpr uint16_t PORT_DMA_CH2_COUNT = 0x05;
constexpr uint16_t PORT_DMA_SINGLE_MASK = 0x0A;
constexpr uint16_t PORT_DMA_MODE = 0x0B;
constexpr uint16_t PORT_DMA_CLEAR_FLIP_FLOP = 0x0C;
constexpr uint16_t PORT_DMA_CH2_PAGE = 0x81;

constexpr uint8_t DMA_CHANNEL_FLOPPY = 2;
constexpr uint8_t DMA_MODE_CHANNEL_MASK = 0x03;
constexpr uint8_t DMA_MODE_TRANSFER_MASK = 0x0C;
constexpr uint8_t DMA_MODE_VERIFY = 0x00;
constexpr uint8_t DMA_MODE_WRITE = 0x04;  // device to memory
constexpr uint8_t DMA_MODE_READ = 0x08;   // memory to device
constexpr uint8_t DMA_MODE_AUTO_INIT = 0x10;
constexpr uint8_t DMA_MODE_DECREMENT = 0x20;
constexpr uint8_t DMA_MODE_SELECT_MASK = 0xC0;
constexpr uint8_t DMA_MODE_DEMAND = 0x00;
constexpr uint8_t DMA_MODE_SINGLE = 0x40;
constexpr uint8_t DMA_MODE_BLOCK = 0x80;
constexpr uint8_t DMA_MASK_SET = 0x04;  // single mask register: set the channel's mask bit
// Each byte of the current count once the channel has reached terminal count
// (the count has gone one below 0: FFFFh).
constexpr uint8_t DMA_COUNT_BYTE_PAST_END = 0xFF;

}  // namespace pc
