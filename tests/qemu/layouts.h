// The fixture builder's layouts the QEMU tests use: sector IDs 1 to n in
// order, 256-byte sectors, as a raw image holds them.
#pragma once

#include <stdint.h>

#include "tools/fixture/fixture.h"

namespace qemulayout {

inline fixture::Layout standard(uint8_t tracks, uint8_t sides, uint8_t sectors, media::RecordedRate rate,
                                uint32_t seed, media::Recording recording = media::Recording::FM) {
    fixture::Layout layout;
    layout.tracks = tracks;
    layout.sides = sides;
    layout.sectors = sectors;
    layout.firstSector = 1;
    layout.interleave = 1;
    layout.sizeCode = 1;
    layout.recording = recording;
    layout.rate = rate;
    layout.seed = seed;
    return layout;
}

}  // namespace qemulayout
