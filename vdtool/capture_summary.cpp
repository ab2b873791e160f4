#include "vdtool/capture_summary.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "vdtool/copy_summary.h"
#include "vdtool/sector_copies.h"  // placeName

namespace vdtool {
namespace {

std::string placeOf(const SideRecord& side, uint8_t sector) {
    return placeName({side.track, side.head, sector});
}

// The sector of the capture a copy's side and sector name: the first with
// that record on the track.
const media::Sector* capturedSector(const media::Track& track, uint8_t record) {
    for (size_t r = 0; r < track.revolutionCount(); ++r)
        for (const media::Sector& s : track.revolution(r))
            if (s.r == record) return &s;
    return nullptr;
}

using CopyKey = std::tuple<uint8_t, uint8_t, uint8_t>;

}  // namespace

CaptureSummary summarizeCapture(const RunRecord& record, Program program, const media::Diskette& capture,
                                unsigned cylinderStep, const std::vector<sim::FloppyDrive::CopyRead>& copiesRead) {
    CaptureSummary summary;
    summary.capture = capture.loadedFrom == media::ImageFormat::Flux;
    if (!summary.capture) return summary;
    for (const auto& [place, track] : capture.tracks) {
        const unsigned n = static_cast<unsigned>(track.revolutionCount());
        summary.fewestRevolutions = summary.fewestRevolutions ? std::min(summary.fewestRevolutions, n) : n;
        summary.mostRevolutions = std::max(summary.mostRevolutions, n);
    }
    // The last copy read of each sector is the one stored.
    std::map<CopyKey, uint8_t> lastRead;
    for (const sim::FloppyDrive::CopyRead& copy : copiesRead)
        lastRead[{copy.cylinder, copy.head, copy.record}] = copy.revolution;
    for (const SideRecord& side : record.sides()) {
        const auto cylinder = static_cast<uint8_t>(side.track * cylinderStep);
        const auto found = capture.tracks.find({cylinder, side.head});
        const media::Track* track = found == capture.tracks.end() ? nullptr : &found->second;
        for (const SectorRecord& sector : side.sectors) {
            if (!sector.stored) continue;
            const SectorFate fate = fateOf(sector, program);
            CapturedSector captured{placeOf(side, sector.sector), {}, -1};
            if (const media::Sector* s = track ? capturedSector(*track, sector.sector) : nullptr)
                captured.states = statesAcross(*track, *s);
            if (auto it = lastRead.find({cylinder, side.head, sector.sector}); it != lastRead.end())
                captured.revolution = it->second;
            if (fate.counted && !fate.crcKept && !fate.otherKept && sectorRetried(sector)) ++summary.recoveredOnRetry;
            summary.stored.push_back(std::move(captured));
        }
    }
    return summary;
}

std::string captureSummaryText(const CaptureSummary& summary) {
    if (!summary.capture) return "";
    std::string text = "revolutions a track: " + std::to_string(summary.fewestRevolutions);
    if (summary.mostRevolutions != summary.fewestRevolutions) text += " to " + std::to_string(summary.mostRevolutions);
    text += "\nrecovered on a retry: " + std::to_string(summary.recoveredOnRetry) + "\n";
    std::string unsteady;
    for (const CapturedSector& sector : summary.stored) {
        if (sector.states.goodInEvery()) continue;
        unsteady += (unsteady.empty() ? "" : ", ") + sector.place + " " + statesWords(sector.states);
        if (sector.revolution >= 0) unsteady += " (stored from revolution " + std::to_string(sector.revolution + 1) + ")";
    }
    text += "not good in every revolution: " + (unsteady.empty() ? std::string("none") : unsteady) + "\n";
    return text;
}

void captureJson(JsonWriter& json, const CaptureSummary& summary) {
    if (!summary.capture) return;
    json.key("capture").beginObject();
    json.key("revolutions_fewest").value(int64_t{summary.fewestRevolutions});
    json.key("revolutions_most").value(int64_t{summary.mostRevolutions});
    json.key("recovered_on_retry").value(int64_t{summary.recoveredOnRetry});
    json.key("stored").beginArray();
    for (const CapturedSector& sector : summary.stored) {
        json.beginObject();
        json.key("place").value(sector.place);
        // Revolutions counted from 1, as the text says them.
        json.key("revolution");
        if (sector.revolution >= 0) json.value(int64_t{sector.revolution + 1});
        else json.null();
        json.key("states").value(sector.states.letters);
        json.key("good_in").value(int64_t{sector.states.good});
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

}  // namespace vdtool
