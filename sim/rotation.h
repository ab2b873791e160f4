// Where things are around a track: the byte layout FORMAT A TRACK lays, and
// the turning diskette that brings each byte under the head at a known time.
// Positions count bytes of the track's own recording from the index.
#pragma once

#include <stdint.h>

#include "sim/diskette.h"
#include "sim/scheduler.h"

namespace sim {

// The fields of one sector as FORMAT A TRACK lays them, in bytes from the
// sector's position (the first byte of the sync ahead of its ID mark).
struct RecordingLayout {
    uint16_t trackStartGap;    // gap 4a, sync, index mark, gap 1
    uint16_t idFieldEnd;       // past the ID field's CRC
    uint16_t dataMarkOffset;   // the data address mark
    uint16_t dataOffset;       // first data byte
    uint16_t sectorOverhead;   // all of a sector but its data and gap 3
    uint16_t bytesPerRevolution;
    uint8_t gapFiller;
};

constexpr uint16_t CRC_SIZE = 2;
// MFM: 80x4E 12x00 3xC2 FC 50x4E; then 12x00 3xA1 FE CHRN CRC, 22x4E, 12x00 3xA1 FB.
constexpr RecordingLayout MFM_LAYOUT{146, 22, 59, 60, 62, 6250, 0x4E};
// FM: 40xFF 6x00 FC 26xFF; then 6x00 FE CHRN CRC, 11xFF, 6x00 FB.
constexpr RecordingLayout FM_LAYOUT{73, 13, 30, 31, 33, 3125, 0xFF};
// Gap 3 of the format the loaded tracks are assumed to have been laid with.
constexpr uint8_t LOADED_TRACK_GPL = 0x14;

constexpr const RecordingLayout& layoutOf(Recording recording) {
    return recording == Recording::MFM ? MFM_LAYOUT : FM_LAYOUT;
}

// The controller takes the size code's low three bits: 128 to 16384 bytes.
constexpr uint8_t SIZE_CODE_MASK = 0x07;
constexpr uint32_t sectorDataSize(uint8_t sizeCode) { return uint32_t{128} << (sizeCode & SIZE_CODE_MASK); }
constexpr uint32_t MAX_SECTOR_DATA_SIZE = sectorDataSize(SIZE_CODE_MASK);

// Bytes from a sector's position to the end of its data CRC.
inline uint32_t sectorRecordLength(const RecordingLayout& layout, const Sector& sector) {
    return uint32_t{layout.dataOffset} + sectorDataSize(sector.n) + CRC_SIZE;
}

// Gives every sector of a track read from an image its position: the layout
// of a format with gap 3 of LOADED_TRACK_GPL, or shorter gaps when the sectors
// do not fit that way (the diskette held them, so they fit somehow).
void layOutLoadedTrack(Track& track);
// The same for a revolution of `bytesPerRevolution` bytes of the track's
// recording (a high-density track holds more than the double-density layout).
void layOutTrack(Track& track, uint32_t bytesPerRevolution);

// A diskette turning under the head since `start`, in bytes of one recording:
// byte b of the stream passes the head at start + b x revolution / capacity.
// Index pulses are at multiples of the capacity.
struct Rotation {
    Nanoseconds start;
    uint32_t rpm;
    uint32_t bytesPerRevolution;

    static constexpr uint64_t NS_RPM_PER_REVOLUTION = 60 * NS_PER_S;

    uint64_t unitsPerByte() const { return NS_RPM_PER_REVOLUTION / bytesPerRevolution; }
    // The first stream byte that begins at or after `time`.
    uint64_t byteAtOrAfter(Nanoseconds time) const;
    // When stream byte `byte` begins under the head.
    Nanoseconds timeOf(uint64_t byte) const;
    // The first index pulse at or after stream byte `byte`.
    uint64_t indexAtOrAfter(uint64_t byte) const;
    // The first stream byte at or after `byte` that is at `position` of a revolution.
    uint64_t positionAtOrAfter(uint64_t byte, uint32_t position) const;
};

}  // namespace sim
