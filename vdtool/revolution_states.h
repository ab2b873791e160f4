// A flux capture's track holds each revolution's copy of a sector: what
// state the sector had in each, for the summary of a copy, info and map.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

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

// The copies of `sector` (a sector of `track`'s revolution
// `sector.revolution`) in each revolution: the sectors with its ID, the
// first for the first of that ID in its revolution, the second for the
// second; an ID whose CRC fails is no copy.
RevolutionStates statesAcross(const media::Track& track, const media::Sector& sector);
// "good in 3 of 4"
std::string statesWords(const RevolutionStates& states);

// The copy of the sector a copy of the diskette keeps: the first good one
// across the revolutions, else the first one, else `sector` itself.
const media::Sector& keptCopy(const media::Track& track, const media::Sector& sector);
// The revolution that lists the most sectors (the first such): the side's order.
size_t fullestRevolution(const media::Track& track);
// Every sector of the track once, whichever revolutions have it: the
// fullest revolution's, and each sector it lacks (an ID it has fewer times
// than another counts as lacking) from the first revolution that has it,
// at its place in the turn. As the revolutions list them, not kept copies.
std::vector<media::Sector> sectorsAcross(const media::Track& track);

}  // namespace vdtool
