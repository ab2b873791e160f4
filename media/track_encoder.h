// The track encoder: one side of a track of the diskette model into the
// cells FORMAT A TRACK and the writes after it would leave on it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "media/cells.h"
#include "media/diskette.h"

namespace media {

// The cells of one side of `track` as FORMAT A TRACK lays it in a revolution
// of `bytesPerRevolution` bytes: the index mark and its gaps, each sector at
// its position, gap bytes to the end. The sectors keep the positions they
// have when those fit the revolution one after another; else they are laid
// as a loaded track is (media/track_layout.h), and where even that overlaps,
// one right after the other, so that the track grows longer than a
// revolution rather than lose a field. A data field with a CRC error gets a
// wrong CRC; a sector without data only its ID field. False with `error`
// when a sector's data are not the size its ID gives.
bool encodeTrack(const Track& track, uint32_t bytesPerRevolution, CellStream& cells, std::string& error);

// The CRC a good data field of `count` bytes behind `mark` records in `recording`.
uint16_t dataFieldCrc(Recording recording, DataMark mark, const uint8_t* data, size_t count);

}  // namespace media
