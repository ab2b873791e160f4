// A flux capture's track holds each revolution's copy of a sector: what
// state the sector had in each, for the summary of a copy, info and map.
#pragma once

#include <stddef.h>

#include <string>

#include "media/track.h"

namespace vdtool {

// One sector's states across its track's revolutions, one letter each:
// G good, C CRC error, N no data, - not there.
struct RevolutionStates {
    std::string letters;
    unsigned good = 0;

    unsigned revolutions() const { return static_cast<unsigned>(letters.size()); }
    bool goodInEvery() const { return good == revolutions(); }
};
constexpr char STATE_GOOD = 'G', STATE_CRC_ERROR = 'C', STATE_NO_DATA = 'N', STATE_ABSENT = '-';

// The sector of `track` with the ID of `sector` in each revolution (the
// first with that ID in each, an ID whose CRC fails not counted).
RevolutionStates statesAcross(const media::Track& track, const media::Sector& sector);
// "good in 3 of 4"
std::string statesWords(const RevolutionStates& states);

// The copy of the sector a copy of the diskette keeps: the first good one
// across the revolutions, else the first one, else `sector` itself.
const media::Sector& keptCopy(const media::Track& track, const media::Sector& sector);
// The revolution that lists the most sectors (the first such): the side's order.
size_t fullestRevolution(const media::Track& track);

}  // namespace vdtool
