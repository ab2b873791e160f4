// The track as FORMAT A TRACK lays it, stated once: the pieces of each
// recording (gaps, sync bytes, the data mark's window) and, worked out from
// them, where each field of a sector begins. The cell writer lays the pieces,
// the controller and the drive place sectors and time by the offsets, and a
// loaded track's sectors get their positions from the same layout.
// Positions count bytes of the track's own recording from the index.
#pragma once

#include <stdint.h>

#include "core/address_marks.h"
#include "media/diskette.h"

namespace media {

constexpr uint16_t ID_BYTES = 4;     // C, H, R, N
constexpr uint16_t CRC_SIZE = 2;     // after the ID field and after the data field
constexpr uint8_t SYNC_BYTE = 0x00;  // what the sync bytes hold
constexpr uint8_t MFM_SYNC_COUNT = 3;  // sync bytes ahead of an MFM mark

// The pieces of one recording's track.
struct TrackFormat {
    uint8_t gap4a;       // filler from the index
    uint8_t syncBytes;   // zeros ahead of every mark (and its sync bytes)
    uint8_t markSyncs;   // MFM sync bytes ahead of a mark; none in FM
    uint8_t gap1;        // filler after the index mark
    uint8_t gap2;        // filler between an ID field and its data field
    uint8_t filler;      // the gap byte
    // The controller takes a data mark for the ID field before it when the
    // mark comes within this many bytes of the ID field's CRC (we choose the
    // window of the common controllers: 43 bytes in MFM, 30 in FM).
    uint8_t dataMarkWindow;
    uint16_t bytesPerRevolution;  // of a double-density drive at 300 rpm
};

// MFM: 80x4E 12x00 3xC2 FC 50x4E; then 12x00 3xA1 FE CHRN CRC, 22x4E, 12x00 3xA1 FB.
constexpr TrackFormat MFM_FORMAT{80, 12, MFM_SYNC_COUNT, 50, 22, 0x4E, 43, 6250};
// FM: 40xFF 6x00 FC 26xFF; then 6x00 FE CHRN CRC, 11xFF, 6x00 FB.
constexpr TrackFormat FM_FORMAT{40, 6, 0, 26, 11, 0xFF, 30, 3125};

constexpr const TrackFormat& formatOf(Recording recording) {
    return recording == Recording::MFM ? MFM_FORMAT : FM_FORMAT;
}

// The fields of one sector, in bytes from the sector's position (the first
// byte of the sync ahead of its ID mark): what the pieces add up to.
struct RecordingLayout {
    uint16_t trackStartGap;    // gap 4a, sync, index mark, gap 1
    uint16_t idFieldEnd;       // past the ID field's CRC
    uint16_t dataMarkOffset;   // the data address mark
    uint16_t dataOffset;       // first data byte
    uint16_t sectorOverhead;   // all of a sector but its data and gap 3
    uint16_t bytesPerRevolution;
    uint8_t gapFiller;
};

constexpr RecordingLayout layoutFrom(const TrackFormat& f) {
    const uint16_t mark = static_cast<uint16_t>(f.syncBytes + f.markSyncs + 1);
    const uint16_t idFieldEnd = static_cast<uint16_t>(mark + ID_BYTES + CRC_SIZE);
    const uint16_t dataMarkOffset = static_cast<uint16_t>(idFieldEnd + f.gap2 + mark - 1);
    return RecordingLayout{static_cast<uint16_t>(f.gap4a + mark + f.gap1),
                           idFieldEnd,
                           dataMarkOffset,
                           static_cast<uint16_t>(dataMarkOffset + 1),
                           static_cast<uint16_t>(dataMarkOffset + 1 + CRC_SIZE),
                           f.bytesPerRevolution,
                           f.filler};
}

constexpr RecordingLayout MFM_LAYOUT = layoutFrom(MFM_FORMAT);
constexpr RecordingLayout FM_LAYOUT = layoutFrom(FM_FORMAT);
// Gap 3 of the format the loaded tracks are assumed to have been laid with.
constexpr uint8_t LOADED_TRACK_GPL = 0x14;

constexpr const RecordingLayout& layoutOf(Recording recording) {
    return recording == Recording::MFM ? MFM_LAYOUT : FM_LAYOUT;
}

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

}  // namespace media
