// What the PC/AT BIOS keeps for the diskette: its data area at segment 0040h
// (offsets and bits), the tick count's day, and the diskette parameter table
// that interrupt vector 1Eh points at.
#pragma once

#include <stdint.h>

namespace pc {

constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t BDA_EQUIPMENT = 0x10;           // equipment word
constexpr uint16_t BDA_RECALIBRATE_STATUS = 0x3E;  // bit 7: interrupt flag; bits 3-0: calibrated drives
constexpr uint16_t BDA_MOTOR_STATUS = 0x3F;        // bits 3-0: running motors
constexpr uint16_t BDA_MOTOR_OFF_COUNT = 0x40;
constexpr uint16_t BDA_RESULT_AREA = 0x42;  // seven result bytes, 42h to 48h
constexpr uint8_t BDA_RESULT_AREA_SIZE = 7;
constexpr uint16_t BDA_TICK_COUNT = 0x6C;   // 32 bits
constexpr uint16_t BDA_MIDNIGHT_FLAG = 0x70;
constexpr uint16_t BDA_LAST_RATE = 0x8B;
constexpr uint16_t BDA_MEDIA_STATE = 0x90;  // one byte per drive, 90h to 93h
constexpr uint8_t BDA_MEDIA_STATE_SIZE = 4;

constexpr uint8_t BDA_INTERRUPT_FLAG = 0x80;
constexpr uint8_t BDA_CALIBRATED_MASK = 0x0F;
constexpr uint8_t BDA_MOTORS_MASK = 0x0F;

// Equipment word: diskette drives present (bit 0), their count less one in bits 7-6.
constexpr uint16_t EQUIPMENT_DISKETTES = 0x0001;
constexpr uint8_t EQUIPMENT_DISKETTE_COUNT_SHIFT = 6;

// Media-state byte of a drive
constexpr uint8_t MEDIA_RATE_300K = 0x40;
constexpr uint8_t MEDIA_RATE_250K = 0x80;
constexpr uint8_t MEDIA_DOUBLE_STEP = 0x20;
constexpr uint8_t MEDIA_ESTABLISHED = 0x10;
constexpr uint8_t MEDIA_360K_IN_360K_DRIVE = 0x03;
constexpr uint8_t MEDIA_360K_IN_1200K_DRIVE = 0x04;
constexpr uint8_t MEDIA_OTHER = 0x07;

constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// Interrupt vector 1Eh: the diskette parameter table (offset word, then segment word).
constexpr uint16_t VECTOR_DISKETTE_PARAMETERS = 0x1E * 4;
// Bytes of the diskette parameter table
constexpr uint8_t DPT_SPECIFY_1 = 0;  // SPECIFY's first byte: step rate, head unload
constexpr uint8_t DPT_SPECIFY_2 = 1;  // SPECIFY's second byte: head load, non-DMA
constexpr uint8_t DPT_MOTOR_OFF_DELAY = 2;
constexpr uint8_t DPT_HEAD_SETTLE_MS = 9;

}  // namespace pc
