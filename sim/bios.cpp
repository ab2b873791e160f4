#include "sim/bios.h"

#include <cstdio>
#include <cstring>

#include "pc/bios_data_area.h"
#include "pc/interrupt_registers.h"
#include "pc/real_mode.h"

namespace sim {

namespace {
// The AT ROM's entry points of the two handlers, so the vectors look as POST leaves them.
constexpr uint16_t TIMER_HANDLER_OFFSET = 0xFEA5;
constexpr uint16_t DISKETTE_HANDLER_OFFSET = 0xEF57;

void putWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void putVector(uint8_t* memory, uint16_t vector, uint16_t segment, uint16_t offset) {
    putWord(memory + vector, offset);
    putWord(memory + vector + 2, segment);
}
uint16_t getWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
}  // namespace

uint8_t* Bios::data(uint16_t offset) const { return memory_ + pc::physicalAddress(pc::BIOS_DATA_SEGMENT, offset); }

void Bios::powerOn(uint8_t disketteDrives) {
    std::memcpy(memory_ + pc::physicalAddress(ROM_SEGMENT, PARAMETER_TABLE_OFFSET), PARAMETER_TABLE,
                PARAMETER_TABLE_SIZE);
    putVector(memory_, pc::VECTOR_DISKETTE_PARAMETERS, ROM_SEGMENT, PARAMETER_TABLE_OFFSET);
    putVector(memory_, pc::VECTOR_TIMER, ROM_SEGMENT, TIMER_HANDLER_OFFSET);
    putVector(memory_, pc::VECTOR_DISKETTE, ROM_SEGMENT, DISKETTE_HANDLER_OFFSET);
    // Two drives: 0041h.
    const uint16_t driveCount = static_cast<uint16_t>((disketteDrives - 1) << pc::EQUIPMENT_DISKETTE_COUNT_SHIFT);
    putWord(data(pc::BDA_EQUIPMENT), pc::EQUIPMENT_DISKETTES | driveCount);
    *data(pc::BDA_RECALIBRATE_STATUS) = 0;
    *data(pc::BDA_MOTOR_STATUS) = 0;
    *data(pc::BDA_MOTOR_OFF_COUNT) = 0;
    std::memset(data(pc::BDA_RESULT_AREA), 0, pc::BDA_RESULT_AREA_SIZE);
    std::memset(data(pc::BDA_TICK_COUNT), 0, sizeof(uint32_t));
    *data(pc::BDA_MIDNIGHT_FLAG) = 0;
    *data(pc::BDA_LAST_RATE) = 0;
    std::memset(data(pc::BDA_MEDIA_STATE), 0, pc::BDA_MEDIA_STATE_SIZE);
}

uint32_t Bios::tickCount() const {
    const uint8_t* t = data(pc::BDA_TICK_COUNT);
    return uint32_t{getWord(t)} | (uint32_t{getWord(t + 2)} << 16);
}

bool Bios::timerInterrupt() {
    uint32_t ticks = tickCount() + 1;
    if (ticks >= pc::TICKS_PER_DAY) {
        ticks = 0;
        *data(pc::BDA_MIDNIGHT_FLAG) = 1;
    }
    uint8_t* t = data(pc::BDA_TICK_COUNT);
    putWord(t, static_cast<uint16_t>(ticks));
    putWord(t + 2, static_cast<uint16_t>(ticks >> 16));

    // DEC then JNZ: only the step from 1 to 0 stops the motors; 0 wraps to 255.
    uint8_t* count = data(pc::BDA_MOTOR_OFF_COUNT);
    --*count;
    if (*count != 0) return false;
    *data(pc::BDA_MOTOR_STATUS) &= static_cast<uint8_t>(~pc::BDA_MOTORS_MASK);
    return true;
}

void Bios::disketteInterrupt() { *data(pc::BDA_RECALIBRATE_STATUS) |= pc::BDA_INTERRUPT_FLAG; }

uint8_t Bios::parameter(uint8_t index) const {
    const uint8_t* vector = memory_ + pc::VECTOR_DISKETTE_PARAMETERS;
    return memory_[pc::physicalAddress(getWord(vector + 2), static_cast<uint16_t>(getWord(vector) + index))];
}

uint8_t Bios::dataByte(uint16_t offset) const { return *data(offset); }

std::string Bios::dump() const {
    char text[64];
    std::snprintf(text, sizeof text, "bios 3E=%02X 3F=%02X 40=%02X result=", dataByte(pc::BDA_RECALIBRATE_STATUS),
                  dataByte(pc::BDA_MOTOR_STATUS), dataByte(pc::BDA_MOTOR_OFF_COUNT));
    std::string out = text;
    for (uint8_t i = 0; i < pc::BDA_RESULT_AREA_SIZE; ++i) {
        std::snprintf(text, sizeof text, "%02X ", dataByte(static_cast<uint16_t>(pc::BDA_RESULT_AREA + i)));
        out += text;
    }
    std::snprintf(text, sizeof text, "ticks=%u 70=%02X 8B=%02X", static_cast<unsigned>(tickCount()),
                  dataByte(pc::BDA_MIDNIGHT_FLAG), dataByte(pc::BDA_LAST_RATE));
    return out + text;
}

}  // namespace sim
