// What crosses between a program and the floppy controller layer: the drive
// context the program fills, the one-byte status every operation returns, the
// transfer buffer all data pass through, and the operations themselves.
#pragma once

#include <stdint.h>

#include "core/address_marks.h"
#include "core/sector.h"

struct DriveContext {
    uint8_t drive;            // 0 = A: ... 3 = D:
    uint8_t doubleStepShift;  // 1, or 0 after /H; cylinder = track << shift on type-1 drives
    uint8_t track;            // logical track, as written in the ID fields
    uint8_t sector;           // R byte of the ID field
    uint8_t flags;            // FLAG_DOUBLE_DENSITY and FLAG_SIDE only
    uint8_t driveTypes[4];    // platform::DRIVE_TYPE_* of A: to D:
    uint8_t lastTrack;        // logical track of the last completed seek
};

using DiskStatus = uint8_t;

constexpr DiskStatus STATUS_NOT_READY = 0x80;
constexpr DiskStatus STATUS_WRITE_PROTECT = 0x40;
constexpr DiskStatus STATUS_DELETED_MARK = 0x20;
constexpr DiskStatus STATUS_NOT_FOUND = 0x10;
constexpr DiskStatus STATUS_CRC_ERROR = 0x08;
constexpr DiskStatus STATUS_LOST_DATA = 0x04;  // an overrun, or a transfer short of the sector

constexpr DiskStatus READ_FAILURE_MASK =
    STATUS_NOT_READY | STATUS_NOT_FOUND | STATUS_CRC_ERROR | STATUS_LOST_DATA;  // 0x9C
constexpr DiskStatus WRITE_FAILURE_MASK = READ_FAILURE_MASK | STATUS_DELETED_MARK;  // 0xBC
// What fails a sector's write attempt: the write's failure bits, and also
// protection, which the controller may report only at the write (set after
// the track's format, or a drive that tells it only then).
constexpr DiskStatus SECTOR_WRITE_FAILURE_MASK = WRITE_FAILURE_MASK | STATUS_WRITE_PROTECT;  // 0xFC

constexpr uint8_t DRIVE_COUNT = 4;

// writeSector's argument: bit 0 chooses the data mark.
constexpr uint8_t NORMAL_MARK_CHOICE = 0x00;
constexpr uint8_t DELETED_MARK_CHOICE = 0x01;

// formatTrack's RawTrackImage, a byte picture of the track: an ID mark
// followed by the track's number opens an ID field (C, H, R, N); the data
// marks, in the order met, give the ID fields their marks one by one. F8h to FAh are all deleted marks.
constexpr uint8_t RAW_TRACK_ID_MARK = MARK_ID;
constexpr uint8_t RAW_TRACK_DATA_MARK = MARK_DATA;
constexpr uint8_t RAW_TRACK_DELETED_MARK = MARK_DELETED_DATA;

// One per program run.
extern DriveContext driveContext;

// The TransferBuffer: platform::TRANSFER_BUFFER_SIZE bytes placed by the platform.
uint8_t* transferBuffer();

// The operations. Each makes one attempt; retries belong to the programs.
void queryDriveTypes();
DiskStatus readSector();
DiskStatus writeSector(uint8_t deletedMarkChoice);  // bit 0: deleted data mark
// The ID field found, C H R N, at the start of the TransferBuffer.
DiskStatus readSectorId();
DiskStatus senseDriveStatus();
DiskStatus formatTrack(uint16_t imageLength);
