#include "vdtool/revolution_states.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vdtool {
namespace {

// A copy behind an ID whose CRC fails is none: the controller never reads
// it, and its ID bytes name nothing for certain.
bool copyOf(const media::Sector& copy, const media::Sector& sector) {
    return !copy.idCrcError() && media::sameIdField(copy, sector);
}

// Which of its revolution's sectors with its ID `sector` is, from 0: a track
// that repeats an ID holds a sector for each, and each has copies of its
// own in the other revolutions.
size_t occurrenceOf(const media::Track& track, const media::Sector& sector) {
    size_t earlier = 0;
    if (sector.revolution < track.revolutionCount())
        for (const media::Sector& s : track.revolution(sector.revolution))
            earlier += s.position < sector.position && copyOf(s, sector);
    return earlier;
}

const media::Sector* copyIn(const std::vector<media::Sector>& sectors, const media::Sector& sector,
                            size_t occurrence) {
    for (const media::Sector& s : sectors)
        if (copyOf(s, sector) && occurrence-- == 0) return &s;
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
    const size_t occurrence = occurrenceOf(track, sector);
    for (size_t r = 0; r < track.revolutionCount(); ++r) {
        const char letter = letterOf(copyIn(track.revolution(r), sector, occurrence));
        states.letters += letter;
        if (letter == STATE_GOOD) ++states.good;
    }
    return states;
}

const media::Sector& keptCopy(const media::Track& track, const media::Sector& sector) {
    const media::Sector* first = nullptr;
    const size_t occurrence = occurrenceOf(track, sector);
    for (size_t r = 0; r < track.revolutionCount(); ++r) {
        const media::Sector* copy = copyIn(track.revolution(r), sector, occurrence);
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

std::vector<media::Sector> sectorsAcross(const media::Track& track) {
    const size_t fullest = fullestRevolution(track);
    std::vector<media::Sector> listed = track.revolution(fullest);
    const auto withId = [](const std::vector<media::Sector>& sectors, const media::Sector& sector, size_t end) {
        return static_cast<size_t>(std::count_if(sectors.begin(), sectors.begin() + static_cast<std::ptrdiff_t>(end),
                                                 [&](const media::Sector& s) { return media::sameIdField(s, sector); }));
    };
    for (size_t r = 0; r < track.revolutionCount(); ++r) {
        const std::vector<media::Sector>& sectors = track.revolution(r);
        for (size_t i = 0; i < sectors.size(); ++i) {
            if (r == fullest || withId(listed, sectors[i], listed.size()) > withId(sectors, sectors[i], i)) continue;
            const auto after = std::find_if(listed.begin(), listed.end(),
                                            [&](const media::Sector& s) { return s.position > sectors[i].position; });
            listed.insert(after, sectors[i]);
        }
    }
    return listed;
}

std::string statesWords(const RevolutionStates& states) {
    return "good in " + std::to_string(states.good) + " of " + std::to_string(states.revolutions());
}

}  // namespace vdtool
