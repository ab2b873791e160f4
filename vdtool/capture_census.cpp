#include "vdtool/capture_census.h"

#include <algorithm>
#include <map>

#include "shared/track_buffer.h"  // the most sectors a side holds
#include "vdtool/revolution_states.h"

namespace vdtool {
namespace {

constexpr uint8_t SIZE_CODE_256 = 1;
constexpr uint32_t RATE_500_KBIT = 500;

bool sameContent(const media::Sector& a, const media::Sector& b) {
    if (a.state != b.state || a.mark != b.mark || a.hasData() != b.hasData()) return false;
    if (!a.hasData()) return true;
    const uint32_t size = media::sectorDataSize(a.n);
    return std::equal(a.data.data(), a.data.data() + size, b.data.data());
}

// What the virtual disk makes of each ID of a side the run reads (of a
// capture's, each sector any revolution has).
void classify(const std::vector<media::Sector>& sectors, media::RecordedRate rate, CensusSide& side) {
    std::vector<const media::Sector*> firstOf(256, nullptr);
    for (const media::Sector& sector : sectors) {
        CensusSector entry;
        entry.record = sector.r;
        if (rate == media::RecordedRate::K500) {
            entry.reason = NotCopied::Rate;
        } else if (sector.n != SIZE_CODE_256) {
            entry.reason = NotCopied::OtherSize;
        } else if (sector.c != side.track || sector.h != side.head) {
            entry.reason = NotCopied::OtherPlace;
        } else if (const media::Sector* first = firstOf[sector.r]) {
            // The same sector met twice is one sector; two contents under one ID cannot both be kept.
            if (sameContent(*first, sector)) continue;
            entry.reason = NotCopied::DuplicateDiffers;
        } else {
            firstOf[sector.r] = &sector;
            entry.candidate = true;
        }
        side.sectors.push_back(entry);
    }
}

// The run's record of the side: the last one, as a Retry records it again.
const SideRecord* recordOf(const RunRecord& record, uint8_t track, uint8_t head) {
    const SideRecord* found = nullptr;
    for (const SideRecord& side : record.sides())
        if (side.track == track && side.head == head) found = &side;
    return found;
}

bool inOrder(const SideRecord& side, uint8_t record) {
    return std::find(side.order.begin(), side.order.end(), record) != side.order.end();
}

const SectorRecord* sectorOf(const SideRecord& side, uint8_t record) {
    for (const SectorRecord& sector : side.sectors)
        if (sector.sector == record) return &sector;
    return nullptr;
}

NotCopied fateInRun(const SideRecord* side, uint8_t record) {
    if (!side || !side->ended) return NotCopied::SideNotStored;
    if (side->analysisFailed && side->sectors.empty()) return NotCopied::PassedOver;
    const SectorRecord* sector = sectorOf(*side, record);
    if (sector && sector->stored) return NotCopied::Copied;
    if (!inOrder(*side, record) && side->order.size() >= TRACK_SLOT_COUNT) return NotCopied::OverFull;
    return NotCopied::LeftOut;
}

int count(const Census& census, bool (*wanted)(const CensusSector&)) {
    int total = 0;
    for (const CensusSide& side : census.sides)
        total += static_cast<int>(std::count_if(side.sectors.begin(), side.sectors.end(), wanted));
    return total;
}

}  // namespace

bool notCopyable(NotCopied reason) {
    return reason != NotCopied::Copied && reason != NotCopied::LeftOut && reason != NotCopied::PassedOver &&
           reason != NotCopied::SideNotStored;
}

const char* reasonText(NotCopied reason) {
    switch (reason) {
        case NotCopied::Copied: return "copied";
        case NotCopied::LeftOut: return "left out (not found or no data)";
        case NotCopied::OtherSize: return "not copyable, another size";
        case NotCopied::OtherPlace: return "not copyable, another track or head";
        case NotCopied::OverFull: return "not copyable, over 18 on the side";
        case NotCopied::Rate: return "not copyable, a rate the drive cannot read";
        case NotCopied::NotReached: return "not copyable, a track or side the run does not reach";
        case NotCopied::DuplicateDiffers: return "not copyable, a second copy of an ID with other data";
        case NotCopied::PassedOver: return "passed over (the side's analysis failed)";
        case NotCopied::SideNotStored: return "not stored (the run ended before their side was stored)";
    }
    return "";
}

const char* reasonKey(NotCopied reason) {
    switch (reason) {
        case NotCopied::Copied: return "copied";
        case NotCopied::LeftOut: return "left_out";
        case NotCopied::OtherSize: return "other_size";
        case NotCopied::OtherPlace: return "other_track_or_head";
        case NotCopied::OverFull: return "over_18";
        case NotCopied::Rate: return "rate";
        case NotCopied::NotReached: return "not_reached";
        case NotCopied::DuplicateDiffers: return "duplicate_differs";
        case NotCopied::PassedOver: return "passed_over";
        case NotCopied::SideNotStored: return "side_not_stored";
    }
    return "";
}

int Census::sectors() const {
    return count(*this, [](const CensusSector&) { return true; });
}

int Census::copied() const {
    return count(*this, [](const CensusSector& s) { return s.reason == NotCopied::Copied; });
}

int Census::candidates() const {
    return count(*this, [](const CensusSector& s) { return s.candidate; });
}

size_t Census::withReason(NotCopied reason) const {
    size_t total = 0;
    for (const CensusSide& each : sides)
        total += static_cast<size_t>(std::count_if(each.sectors.begin(), each.sectors.end(),
                                                   [reason](const CensusSector& s) { return s.reason == reason; }));
    return total;
}

const CensusSector* Census::candidate(uint8_t track, uint8_t head, uint8_t record) const {
    const CensusSide* place = side(track, head);
    if (!place) return nullptr;
    for (const CensusSector& sector : place->sectors)
        if (sector.candidate && sector.record == record) return &sector;
    return nullptr;
}

const CensusSide* Census::side(uint8_t track, uint8_t head) const {
    for (const CensusSide& side : sides)
        if (side.track == track && side.head == head) return &side;
    return nullptr;
}

Census takeCensus(const media::Diskette& capture, const RunReach& reach) {
    std::map<std::pair<uint8_t, uint8_t>, CensusSide> sides;
    for (unsigned track = 0; track < reach.tracks; ++track)
        for (unsigned head = 0; head < reach.sides; ++head) {
            // By the cylinder the head stands on; the side keeps the track it reads.
            CensusSide& side = sides[{static_cast<uint8_t>(track * reach.cylinderStep), static_cast<uint8_t>(head)}];
            side.track = static_cast<uint8_t>(track);
            side.head = static_cast<uint8_t>(head);
        }
    for (const auto& [place, track] : capture.tracks) {
        const std::vector<media::Sector> sectors = sectorsAcross(track);
        if (sectors.empty()) continue;
        auto found = sides.find({place.first, place.second});
        if (found == sides.end()) {
            CensusSide side;
            side.track = place.first;
            side.head = place.second;
            side.reached = false;
            for (const media::Sector& sector : sectors) side.sectors.push_back({sector.r, NotCopied::NotReached, false});
            sides.emplace(place, side);
            continue;
        }
        classify(sectors, track.rate, found->second);
    }
    Census census;
    for (auto& [place, side] : sides) {
        side.blank = side.sectors.empty();
        census.sides.push_back(std::move(side));
    }
    return census;
}

std::string nothingCopyable(const Census& census, const media::Diskette& capture) {
    if (census.candidates() > 0) return {};
    if (census.sectors() == 0) return "no sectors at all";
    std::map<NotCopied, int> reasons;
    for (const CensusSide& side : census.sides)
        for (const CensusSector& sector : side.sectors) ++reasons[sector.reason];
    const auto most = std::max_element(reasons.begin(), reasons.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::string many = std::to_string(most->second);
    switch (most->first) {
        case NotCopied::OtherSize: {
            std::map<uint32_t, int> sizes;
            for (const auto& [place, track] : capture.tracks)
                for (const media::Sector& sector : track.sectors)
                    if (sector.n != SIZE_CODE_256) ++sizes[media::sectorDataSize(sector.n)];
            const auto size = std::max_element(sizes.begin(), sizes.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
            return "no 256-byte sectors (" + std::to_string(size->second) + " of " + std::to_string(size->first) +
                   " bytes)";
        }
        case NotCopied::Rate:
            return "no sectors at a rate the drive reads (" + many + " at " + std::to_string(RATE_500_KBIT) +
                   " kbit/s)";
        case NotCopied::OtherPlace: return "no sectors whose IDs name their own track and head (" + many + " name another)";
        case NotCopied::NotReached: return "no sectors on the tracks and sides read (" + many + " beyond them)";
        default: return "no sectors the virtual disk can hold";
    }
}

void settleCensus(Census& census, const RunRecord& record) {
    for (CensusSide& side : census.sides) {
        const SideRecord* run = recordOf(record, side.track, side.head);
        for (CensusSector& sector : side.sectors)
            if (sector.candidate) sector.reason = fateInRun(run, sector.record);
    }
}

}  // namespace vdtool
