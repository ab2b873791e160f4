// The uPD765 floppy disk controller and the PC adapter around it, by the
// datasheet's names: ports, the digital output and configuration control
// registers, the main status register, the commands, the unit byte and the
// status bytes ST0 to ST3. The floppy controller layer and the simulated PC
// both use these names, so the same name means the same bit on both sides.
#pragma once

#include <stdint.h>

namespace pc {

constexpr uint16_t PORT_DOR = 0x3F2;   // digital output register
constexpr uint16_t PORT_MSR = 0x3F4;   // main status register
constexpr uint16_t PORT_DATA = 0x3F5;  // data register
constexpr uint16_t PORT_CCR = 0x3F7;   // configuration control register (data rate)

// Digital output register
constexpr uint8_t DOR_DRIVE_SELECT_MASK = 0x03;
constexpr uint8_t DOR_NOT_RESET = 0x04;
constexpr uint8_t DOR_DMA_IRQ_ENABLE = 0x08;
constexpr uint8_t DOR_MOTOR_SHIFT = 4;  // bits 4-7: motors of drives 0-3

// Main status register
constexpr uint8_t MSR_RQM = 0x80;
constexpr uint8_t MSR_DIO = 0x40;
constexpr uint8_t MSR_NDM = 0x20;
constexpr uint8_t MSR_CB = 0x10;
constexpr uint8_t MSR_D0B = 0x01;  // drive n seeking: MSR_D0B << n
constexpr uint8_t MSR_RESULT_PHASE = MSR_DIO | MSR_CB;

// Configuration control register: data rate codes
constexpr uint8_t CCR_RATE_500K = 0x00;
constexpr uint8_t CCR_RATE_300K = 0x01;
constexpr uint8_t CCR_RATE_250K = 0x02;
constexpr uint8_t CCR_RATE_1M = 0x03;
constexpr uint8_t CCR_RATE_MASK = 0x03;

// Command codes (low five bits) and their modifier bits
constexpr uint8_t CMD_READ_DATA = 0x06;
constexpr uint8_t CMD_WRITE_DATA = 0x05;
constexpr uint8_t CMD_WRITE_DELETED_DATA = 0x09;
constexpr uint8_t CMD_READ_ID = 0x0A;
constexpr uint8_t CMD_FORMAT_TRACK = 0x0D;
constexpr uint8_t CMD_RECALIBRATE = 0x07;
constexpr uint8_t CMD_SEEK = 0x0F;
constexpr uint8_t CMD_SENSE_INTERRUPT_STATUS = 0x08;
constexpr uint8_t CMD_SENSE_DRIVE_STATUS = 0x04;
constexpr uint8_t CMD_SPECIFY = 0x03;
constexpr uint8_t CMD_CODE_MASK = 0x1F;
constexpr uint8_t CMD_MT = 0x80;  // multi-track
constexpr uint8_t CMD_MF = 0x40;  // MFM recording
constexpr uint8_t CMD_SK = 0x20;  // skip deleted data

// SPECIFY: first byte SRT (high nibble) and HUT, second byte HLT and ND (bit 0)
constexpr uint8_t SPECIFY_SRT_SHIFT = 4;

// Unit byte (HD/US)
constexpr uint8_t UNIT_SELECT_MASK = 0x03;
constexpr uint8_t UNIT_HEAD = 0x04;
constexpr uint8_t UNIT_HEAD_SHIFT = 2;

// ST0
constexpr uint8_t ST0_IC_MASK = 0xC0;
constexpr uint8_t ST0_IC_NORMAL = 0x00;
constexpr uint8_t ST0_IC_ABNORMAL = 0x40;
constexpr uint8_t ST0_IC_INVALID = 0x80;
constexpr uint8_t ST0_IC_READY_CHANGED = 0xC0;
constexpr uint8_t ST0_SE = 0x20;
constexpr uint8_t ST0_EC = 0x10;
constexpr uint8_t ST0_NR = 0x08;
constexpr uint8_t ST0_HD = 0x04;
constexpr uint8_t ST0_US_MASK = 0x03;

// ST1
constexpr uint8_t ST1_EN = 0x80;
constexpr uint8_t ST1_DE = 0x20;
constexpr uint8_t ST1_OR = 0x10;
constexpr uint8_t ST1_ND = 0x04;
constexpr uint8_t ST1_NW = 0x02;
constexpr uint8_t ST1_MA = 0x01;

// ST2
constexpr uint8_t ST2_CM = 0x40;
constexpr uint8_t ST2_DD = 0x20;
constexpr uint8_t ST2_WC = 0x10;
constexpr uint8_t ST2_SH = 0x08;
constexpr uint8_t ST2_SN = 0x04;
constexpr uint8_t ST2_BC = 0x02;
constexpr uint8_t ST2_MD = 0x01;

// ST3
constexpr uint8_t ST3_FT = 0x80;
constexpr uint8_t ST3_WP = 0x40;
constexpr uint8_t ST3_RY = 0x20;
constexpr uint8_t ST3_T0 = 0x10;
constexpr uint8_t ST3_TS = 0x08;
constexpr uint8_t ST3_HD = 0x04;
constexpr uint8_t ST3_US_MASK = 0x03;

}  // namespace pc
