// The diskettes of the HFE tests: a uniform layout in one line.
#pragma once

#include <stdint.h>

#include "tools/fixture/fixture.h"

namespace hfetest {

inline fixture::Layout layout(uint8_t tracks, uint8_t sides, uint8_t sectors, media::Recording recording,
                              media::RecordedRate rate = media::RecordedRate::K250, uint8_t sizeCode = 1,
                              uint8_t interleave = 1) {
    fixture::Layout l;
    l.tracks = tracks;
    l.sides = sides;
    l.sectors = sectors;
    l.firstSector = 1;
    l.recording = recording;
    l.rate = rate;
    l.sizeCode = sizeCode;
    l.interleave = interleave;
    l.seed = tracks * 7u + sectors;
    return l;
}

}  // namespace hfetest
