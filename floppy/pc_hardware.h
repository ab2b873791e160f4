// Ports, registers and bits of the PC's floppy hardware, by the datasheets'
// names. The floppy controller layer and the simulated PC both use this one
// header, so the same name means the same bit on both sides of the seam.
#pragma once

#include <stdint.h>

namespace pc {

// ---- uPD765 floppy disk controller ----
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

// Address marks as a track-writing command lays them
constexpr uint8_t MARK_ID = 0xFE;
constexpr uint8_t MARK_DATA = 0xFB;
constexpr uint8_t MARK_DELETED_DATA = 0xF8;

// ---- 8237A DMA controller, channel 2 ----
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

// ---- BIOS data area, segment 0040h ----
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t BDA_RECALIBRATE_STATUS = 0x3E;  // bit 7: interrupt flag; bits 3-0: calibrated drives
constexpr uint16_t BDA_MOTOR_STATUS = 0x3F;        // bits 3-0: running motors
constexpr uint16_t BDA_MOTOR_OFF_COUNT = 0x40;
constexpr uint16_t BDA_RESULT_AREA = 0x42;  // seven result bytes, 42h to 48h
constexpr uint8_t BDA_RESULT_AREA_SIZE = 7;
constexpr uint16_t BDA_TICK_COUNT = 0x6C;   // 32 bits
constexpr uint16_t BDA_MIDNIGHT_FLAG = 0x70;
constexpr uint16_t BDA_LAST_RATE = 0x8B;
constexpr uint16_t BDA_MEDIA_STATE = 0x90;  // one byte per drive, 90h to 93h

constexpr uint8_t BDA_INTERRUPT_FLAG = 0x80;
constexpr uint8_t BDA_CALIBRATED_MASK = 0x0F;
constexpr uint8_t BDA_MOTORS_MASK = 0x0F;

constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// Interrupt vector 1Eh: the diskette parameter table (offset word, then segment word).
constexpr uint16_t VECTOR_DISKETTE_PARAMETERS = 0x1E * 4;
constexpr uint8_t DPT_MOTOR_OFF_DELAY = 2;

}  // namespace pc
