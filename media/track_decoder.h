// The track decoder: the cells of one side of a track into the sectors a
// controller finds in them.
#pragma once

#include <vector>

#include "media/cells.h"
#include "media/diskette.h"

namespace media {

// What a controller reading `recording` finds on the track: every ID field
// as a sector (one whose CRC fails kept with that state) (positions in bytes of the recording), each
// with the data field that follows it within the window (a bad data CRC kept
// as a CRC error, no data field as a sector without data), in the order they
// pass the head. The track is a loop: a field that runs past the end of the
// cells goes on at their start. One revolution's cells: a capture of several
// decodes each on its own.
struct DecodedTrack {
    std::vector<Sector> sectors;
    bool formatted = false;  // an ID field or an index mark is there
};
void decodeTrack(const CellStream& cells, Recording recording, const std::vector<CellRange>& weak,
                 DecodedTrack& decoded);

}  // namespace media
