// The PC's interrupt request lines the diskette relies on and their vectors
// under the BIOS's 8259A base, in the real-mode vector table.
#pragma once

#include <stdint.h>

namespace pc {

constexpr uint8_t IRQ_TIMER = 0;
constexpr uint8_t IRQ_DISKETTE = 6;

// The vector table: four bytes (offset word, segment word) per vector, from 0000:0000.
constexpr uint16_t VECTOR_TABLE_SEGMENT = 0x0000;
constexpr uint16_t VECTOR_SIZE = 4;
constexpr uint16_t VECTOR_TIMER = 0x08 * VECTOR_SIZE;     // INT 08h, IRQ 0
constexpr uint16_t VECTOR_DISKETTE = 0x0E * VECTOR_SIZE;  // INT 0Eh, IRQ 6

}  // namespace pc
