// Where the TransferBuffer goes inside the area reserved for it.
//
// The 8237A counts the address in 16 bits and never carries into the page
// register, so a transfer must stay inside one 64 KiB-aligned block of physical
// memory. The program does not know its load segment until it runs; it
// reserves twice the buffer's size and takes the half that does not cross.
// Freestanding, so the DOS start-up and the host tests share it.
#pragma once

#include <stdint.h>

namespace dos {

constexpr uint32_t PARAGRAPH_SIZE = 16;
constexpr uint32_t DMA_BLOCK_SIZE = uint32_t{1} << 16;

// Where a transfer starts as the 8237A and its page register take it:
// segment x 16 + offset in full, not wrapped at 1 MiB as the processor's
// address is (pc::physicalAddress).
constexpr uint32_t dmaAddress(uint16_t segment, uint16_t offset) {
    return uint32_t{segment} * PARAGRAPH_SIZE + offset;
}

// True when [start, start + length) lies within one 64 KiB-aligned block.
constexpr bool withinOneDmaBlock(uint32_t start, uint32_t length) {
    return start / DMA_BLOCK_SIZE == (start + length - 1) / DMA_BLOCK_SIZE;
}

// The offset of the buffer of `size` bytes inside an area of 2 x `size` bytes
// that begins at segment:areaOffset. Any boundary that cuts the first half lies
// before the second half begins, and the next one is 64 KiB further on.
constexpr uint16_t transferBufferOffset(uint16_t segment, uint16_t areaOffset, uint16_t size) {
    return withinOneDmaBlock(dmaAddress(segment, areaOffset), size)
               ? areaOffset
               : static_cast<uint16_t>(areaOffset + size);
}

}  // namespace dos
