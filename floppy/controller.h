// The floppy controller layer's own primitives, shared by its files: the
// handshake with the controller, interrupt and tick waits, DMA set-up, and
// the drive preparation that starts every operation. Not part of the contract
// with the programs (that is floppy/operations.h).
#pragma once

#include <stdint.h>

#include "floppy/operations.h"
#include "pc/bios_data_area.h"
#include "pc/dma8237_registers.h"
#include "pc/interrupt_registers.h"
#include "pc/real_mode.h"
#include "pc/upd765_registers.h"

// 8237A mode bytes for channel 2: single transfer, address counting up, no
// auto-initialisation.
constexpr uint8_t DMA_MODE_TO_MEMORY =
    pc::DMA_MODE_SINGLE | pc::DMA_MODE_WRITE | pc::DMA_CHANNEL_FLOPPY;  // 0x46
constexpr uint8_t DMA_MODE_FROM_MEMORY =
    pc::DMA_MODE_SINGLE | pc::DMA_MODE_READ | pc::DMA_CHANNEL_FLOPPY;  // 0x4A

// Handshakes are bounded by a count of main status register readings, not by time.
constexpr uint32_t FDC_HANDSHAKE_READINGS = 65536;
// Every interrupt wait and the motor spin-up last this many timer ticks.
constexpr uint16_t INTERRUPT_TIMEOUT_TICKS = 18;
constexpr uint16_t MOTOR_SPIN_UP_TICKS = 18;

// Places in the result area (BIOS data area 0040:0042 on).
constexpr uint8_t RESULT_ST0 = 0;
constexpr uint8_t RESULT_ST1 = 1;
constexpr uint8_t RESULT_ST2 = 2;
constexpr uint8_t RESULT_C = 3;
constexpr uint8_t RESULT_ST3 = 0;  // after SENSE DRIVE STATUS
constexpr uint8_t RESULT_BYTES_OF_TRANSFER = 7;  // ST0 ST1 ST2 C H R N
constexpr uint8_t RESULT_BYTES_OF_SENSE_INTERRUPT = 2;  // ST0, present cylinder
constexpr uint8_t RESULT_BYTES_OF_SENSE_DRIVE = 1;  // ST3

// ---- Controller access and timing ----

// Hands one byte to the controller once it raises RQM; drops it after
// FDC_HANDSHAKE_READINGS readings without RQM.
void fdcSend(uint8_t byte);
// Stores up to `count` result bytes (1 to 7) in the result area, stopping
// early when the controller leaves its result phase or never raises RQM.
void fdcReadResults(uint8_t count);
// True when the controller's interrupt came within INTERRUPT_TIMEOUT_TICKS.
bool waitForInterrupt();
void waitTicks(uint16_t ticks);
// Prepares channel 2 for `byteCount` bytes from the start of the TransferBuffer.
void programDmaChannel2(uint8_t mode, uint16_t byteCount);

// Result byte `place` (RESULT_*) of the last fdcReadResults.
uint8_t resultByte(uint8_t place);

// ---- Drive setup and head positioning ----

// The tables of the layer and of the BIOS data area cover drives 0 to 3 only.
bool driveIsKnown();
uint8_t driveBit();
// Command code with the MF bit taken from the context's density flag.
uint8_t commandByte(uint8_t code);
// Head in bit 2, drive in bits 1-0.
uint8_t unitByte();
void selectDataRate();
// Data rate, motor, recalibration when due, seek; false on failure.
bool positionHead();

// ---- Track formatting ----

// The sector count SC of FORMAT A TRACK is one byte: images with more ID
// fields of the track are refused.
constexpr uint16_t MAX_ID_RECORDS = 255;
