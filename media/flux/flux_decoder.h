// A flux track read as a controller reads it, revolution after revolution:
// the cells of the whole stream from the loop (media/flux/pll.h), cut at the
// index pulses, each revolution's cells through the cell decoder the HFE
// reader uses (media/track_decoder.h). Every revolution keeps its own sectors, at
// the positions the capture has them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "media/flux/flux.h"
#include "media/flux/pll.h"
#include "media/diskette.h"

namespace media::flux {

struct RevolutionSectors {
    // As the decoder gives them: ID (a bad one with its state), mark, data,
    // data CRC state, no data; positions in bytes of the recording from this
    // revolution's index.
    std::vector<media::Sector> sectors;
    bool formatted = false;
    uint64_t durationNs = 0;
    uint32_t cells = 0;  // from this index to the next
    // The turn's own cells from this index, only when the caller asked to
    // keep them (a writer of cells wants one revolution of each track; a
    // reader none): as many as the cells repeat at, which may be a cell or
    // two off `cells`, so that they loop without a slip.
    media::CellStream recorded;
};

enum class KeepCells : bool { No, Yes };

struct DecodedFluxTrack {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    bool formatted = false;  // a recording was found in the flux at all
    CellRate rate;
    std::vector<RevolutionSectors> revolutions;
};

// The revolutions of `track`; a track whose flux holds no recording is
// unformatted, with its revolutions empty. False when the flux would make
// more cells than a track, or a revolution, can have (a lost index).
bool decodeFluxTrack(const FluxTrack& track, DecodedFluxTrack& decoded, const PllSettings& settings = {},
                     KeepCells keep = KeepCells::No);

// Revolution `r` as a track of the diskette model: the track's place,
// recording and rate, the revolution's sectors at their positions.
media::Track trackOf(const DecodedFluxTrack& decoded, size_t r);

}  // namespace media::flux
