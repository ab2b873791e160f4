// The PC/AT BIOS as far as the diskette tools rely on it: the data area as
// POST leaves it, the diskette parameter table behind vector 1Eh, and the
// IRQ 0 and IRQ 6 handlers. The handlers work on the real memory image, so
// whatever the processor sees there is what they left.
#pragma once

#include <stdint.h>

#include <string>

#include "pc/upd765_registers.h"

namespace sim {

class Bios {
public:
    // Where POST puts the parameter table (the AT's own ROM address).
    static constexpr uint16_t ROM_SEGMENT = 0xF000;
    static constexpr uint16_t PARAMETER_TABLE_OFFSET = 0xEFC7;
    static constexpr uint8_t PARAMETER_TABLE_SIZE = 11;
    static constexpr uint8_t PARAMETER_TABLE[PARAMETER_TABLE_SIZE] = {
        0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
    // What the timer handler writes to the digital output register when the
    // motor-off count runs out: all motors off, DMA and interrupt enabled.
    static constexpr uint8_t DOR_ALL_MOTORS_OFF = pc::DOR_NOT_RESET | pc::DOR_DMA_IRQ_ENABLE;  // 0Ch

    explicit Bios(uint8_t* memory) : memory_(memory) {}
    void powerOn(uint8_t disketteDrives);

    // INT 08h. True when the handler switches the motors off, that is writes
    // DOR_ALL_MOTORS_OFF to the digital output register.
    bool timerInterrupt();
    // INT 0Eh: only notes the interrupt for the diskette code that waits for it.
    void disketteInterrupt();

    // Byte `index` of the table vector 1Eh points at now.
    uint8_t parameter(uint8_t index) const;

    uint8_t dataByte(uint16_t offset) const;
    uint32_t tickCount() const;

    std::string dump() const;

private:
    uint8_t* data(uint16_t offset) const;
    uint8_t* memory_;
};

}  // namespace sim
