#include "vdtool/revolution_states.h"

#include <vector>

namespace vdtool {
namespace {

// A copy behind an ID whose CRC fails is none: the controller never reads
// it, and its ID bytes name nothing for certain.
const media::Sector* sameId(const std::vector<media::Sector>& sectors, const media::Sector& sector) {
    for (const media::Sector& s : sectors)
        if (!s.idCrcError() && s.c == sector.c && s.h == sector.h && s.r == sector.r && s.n == sector.n) return &s;
    return nullptr;
}

char letterOf(const media::Sector* sector) {
    if (!sector) return STATE_ABSENT;
    if (!sector->hasData()) return STATE_NO_DATA;
    return sector->crcError() ? STATE_CRC_ERROR : STATE_GOOD;
}

}  // namespace

RevolutionStates statesAcross(const media::Track& track, const media::Sector& sector) {
    RevolutionStates states;
    for (size_t r = 0; r < track.revolutionCount(); ++r) {
        const char letter = letterOf(sameId(track.revolution(r), sector));
        states.letters += letter;
        if (letter == STATE_GOOD) ++states.good;
    }
    return states;
}

const media::Sector& keptCopy(const media::Track& track, const media::Sector& sector) {
    const media::Sector* first = nullptr;
    for (size_t r = 0; r < track.revolutionCount(); ++r) {
        const media::Sector* copy = sameId(track.revolution(r), sector);
        if (copy && !first) first = copy;
        if (copy && copy->state == media::SectorState::Good) return *copy;
    }
    return first ? *first : sector;
}

size_t fullestRevolution(const media::Track& track) {
    size_t best = 0;
    for (size_t r = 1; r < track.revolutionCount(); ++r)
        if (track.revolution(r).size() > track.revolution(best).size()) best = r;
    return best;
}

std::string statesWords(const RevolutionStates& states) {
    return "good in " + std::to_string(states.good) + " of " + std::to_string(states.revolutions());
}

}  // namespace vdtool
