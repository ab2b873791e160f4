#include "media/flux/capture.h"

#include "media/track_layout.h"

namespace media::flux {

namespace {
// A drive turns at 300 or 360 rpm, a few percent either way: the time from
// one index pulse to the next outside these is no turn of the diskette but
// an index pulse the capture lost (two turns in one, each sector twice) or
// one the drive never gave (a turn cut short, its sectors missing).
constexpr uint64_t SHORTEST_TURN_NS = 125'000'000;  // 360 rpm, 25 % fast
constexpr uint64_t LONGEST_TURN_NS = 250'000'000;   // 300 rpm, 25 % slow
constexpr uint64_t NS_PER_MS = 1'000'000;

std::string trackName(const TrackPlace& place) {
    return "track " + std::to_string(place.cylinder) + "." + std::to_string(place.head);
}

bool isOneTurn(uint64_t ns) { return ns >= SHORTEST_TURN_NS && ns <= LONGEST_TURN_NS; }

std::string notATurn(size_t r, uint64_t ns) {
    return "revolution " + std::to_string(r + 1) + " lasts " + std::to_string(ns / NS_PER_MS) +
           " ms, not one turn of a drive (an index pulse " +
           (ns < SHORTEST_TURN_NS ? "the drive never gave)" : "lost)");
}

// The revolutions of `decoded` that are one turn: each other one is left
// out with a warning, as the other revolutions hold the track's sectors
// once a turn each. False, with `errorLine`, when no revolution is one turn.
bool keepTurns(DecodedFluxTrack& decoded, const std::string& path, const TrackPlace& place,
               const std::function<void(const std::string&)>& warning, std::string& errorLine) {
    std::vector<RevolutionSectors> turns;
    for (size_t r = 0; r < decoded.revolutions.size(); ++r) {
        const uint64_t ns = decoded.revolutions[r].durationNs;
        if (isOneTurn(ns))
            turns.push_back(std::move(decoded.revolutions[r]));
        else
            warning(path + ": warning: " + trackName(place) + ": " + notATurn(r, ns) + "; read without it");
    }
    if (turns.empty() && !decoded.revolutions.empty()) {
        errorLine = describe({path, 0, trackName(place) + ": no revolution is one turn: " +
                                           notATurn(0, decoded.revolutions[0].durationNs)});
        return false;
    }
    decoded.revolutions = std::move(turns);
    decoded.formatted = false;
    for (const RevolutionSectors& revolution : decoded.revolutions)
        decoded.formatted = decoded.formatted || revolution.formatted;
    return true;
}
}  // namespace

bool readCapture(const std::string& path, const std::function<bool(const DecodedFluxTrack&)>& track,
                 const std::function<void(const std::string&)>& warning, std::string& errorLine,
                 const PllSettings& settings, KeepCells keep) {
    FluxError error;
    const auto reader = openCapture(path, error);
    if (!reader) {
        errorLine = describe(error);
        return false;
    }
    for (const std::string& line : reader->warnings()) warning(line);
    FluxTrack flux;
    DecodedFluxTrack decoded;
    for (size_t i = 0; i < reader->tracks().size(); ++i) {
        if (!reader->readTrack(i, flux, error)) {
            errorLine = describe(error);
            return false;
        }
        const TrackPlace& place = reader->tracks()[i];
        if (!decodeFluxTrack(flux, decoded, settings, keep)) {
            errorLine = describe({path, 0, trackName(place) + ": " + std::to_string(flux.revolutionCount()) +
                                               " revolutions, more cells than the reader holds for one track side"});
            return false;
        }
        if (!keepTurns(decoded, path, place, warning, errorLine)) return false;
        if (!track(decoded)) return false;
    }
    return true;
}

bool decodeCapture(const std::string& path, DecodedCapture& capture, std::string& errorLine,
                   const PllSettings& settings) {
    capture = DecodedCapture{};
    return readCapture(
        path, [&](const DecodedFluxTrack& t) { return capture.tracks.push_back(t), true; },
        [&](const std::string& line) { capture.warnings.push_back(line); }, errorLine, settings);
}

namespace {
// The drive turns a revolution of its own length: a sector keeps its place
// in the turn, not its byte count (a capture's spindle turned at its own speed).
uint16_t placeInTurn(uint32_t position, uint32_t capturedBytes, uint32_t driveBytes) {
    if (capturedBytes == 0) return static_cast<uint16_t>(position);
    return static_cast<uint16_t>(uint64_t{position} * driveBytes / capturedBytes);
}

// The cell in the middle of the widest gap between the revolution's fields
// (from each sector's position to the end of its data CRC), or the index
// when no field runs across it.
uint32_t seamOf(const RevolutionSectors& revolution, Recording recording) {
    const std::vector<Sector>& sectors = revolution.sectors;
    const uint32_t bytes = revolution.recorded.cells / CELLS_PER_BYTE;
    const RecordingLayout& layout = layoutOf(recording);
    const auto endOf = [&layout](const Sector& s) { return s.position + sectorRecordLength(layout, s); };
    if (sectors.empty() || bytes == 0 || endOf(sectors.back()) <= bytes) return revolution.recorded.cells;
    uint32_t seam = 0, widest = 0;
    for (size_t i = 0; i < sectors.size(); ++i) {
        const uint32_t end = endOf(sectors[i]);
        const uint32_t next = i + 1 < sectors.size() ? sectors[i + 1].position : sectors[0].position + bytes;
        if (next > end && next - end > widest) {
            widest = next - end;
            seam = (end + widest / 2) % bytes;
        }
    }
    return seam * CELLS_PER_BYTE;
}

}  // namespace

bool modelTrackOf(const DecodedFluxTrack& decoded, Track& track) {
    if (!decoded.formatted || decoded.revolutions.empty()) return false;
    track = trackOf(decoded, 0);
    track.sectors.clear();
    track.cellNs = decoded.rate.cellNs;
    const uint32_t driveBytes = layoutOf(track.recording).bytesPerRevolution;
    for (const RevolutionSectors& revolution : decoded.revolutions) {
        std::vector<Sector> sectors = revolution.sectors;
        for (Sector& s : sectors) {
            s.position = placeInTurn(s.position, revolution.cells / CELLS_PER_BYTE, driveBytes);
            s.revolution = static_cast<uint8_t>(track.revolutions.size());
        }
        track.revolutions.push_back(std::move(sectors));
        track.revolutionNs.push_back(revolution.durationNs);
    }
    track.shown = 0;
    track.sectors.swap(track.revolutions[0]);
    return true;
}

bool loadCapture(const std::string& path, Diskette& diskette, std::vector<std::string>& warnings,
                 std::string& errorLine, ChosenCells* chosen) {
    diskette = Diskette{};
    if (chosen) chosen->tracks.clear();
    const bool read = readCapture(
        path,
        [&](const DecodedFluxTrack& decoded) {
            Track track;
            if (!modelTrackOf(decoded, track)) return true;
            const TrackMap::Key place{decoded.cylinder, decoded.head};
            if (chosen) {
                const RevolutionSectors& revolution = decoded.revolutions[chosen->choose(track)];
                chosen->tracks[place] = {revolution.recorded, seamOf(revolution, track.recording)};
            }
            diskette.tracks[place] = std::move(track);
            return true;
        },
        [&](const std::string& line) { warnings.push_back(line); }, errorLine, {},
        chosen ? KeepCells::Yes : KeepCells::No);
    if (!read) return false;
    diskette.tpi = densityOf(diskette);
    diskette.writeProtected = true;
    diskette.loadedFrom = ImageFormat::Flux;
    return true;
}

}  // namespace media::flux
