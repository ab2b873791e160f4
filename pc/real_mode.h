// The real-mode address space: segment x 16 + offset, on the 20 address
// lines of the PC's first megabyte.
#pragma once

#include <stdint.h>

namespace pc {

constexpr uint8_t PARAGRAPH_SHIFT = 4;
constexpr uint32_t ADDRESS_MASK = 0xFFFFF;

constexpr uint32_t physicalAddress(uint16_t segment, uint16_t offset) {
    return ((uint32_t{segment} << PARAGRAPH_SHIFT) + offset) & ADDRESS_MASK;
}

}  // namespace pc
