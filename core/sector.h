// The few facts of a sector below both the virtual disk file and the floppy
// controller layer: its size and size code, the density and side bits that
// the file's entry flags and the DriveContext's flags carry at the same
// places, and the order of the ID field.
#pragma once

#include <stdint.h>

constexpr uint16_t SECTOR_SIZE = 256;
constexpr uint8_t SIZE_CODE_256 = 0x01;  // N of a 256-byte sector

constexpr uint8_t FLAG_DOUBLE_DENSITY = 0x80;
constexpr uint8_t FLAG_SIDE = 0x10;

// The ID field, as READ ID reports it and FORMAT A TRACK lays it: the track
// as recorded (C), the head (H), the sector number (R) and the size code (N).
constexpr uint8_t ID_FIELD_C = 0;
constexpr uint8_t ID_FIELD_H = 1;
constexpr uint8_t ID_FIELD_R = 2;
constexpr uint8_t ID_FIELD_N = 3;
constexpr uint8_t ID_FIELD_SIZE = 4;
