#include "media/flux/capture.h"

#include "media/track_layout.h"

namespace media::flux {

bool readCapture(const std::string& path, const std::function<bool(const DecodedFluxTrack&)>& track,
                 const std::function<void(const std::string&)>& warning, std::string& errorLine,
                 const PllSettings& settings) {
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
        if (!decodeFluxTrack(flux, decoded, settings)) {
            const TrackPlace& place = reader->tracks()[i];
            errorLine = describe({path, 0, "track " + std::to_string(place.cylinder) + "." + std::to_string(place.head) +
                                               ": a revolution longer than a drive turns (an index pulse lost)"});
            return false;
        }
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
                 std::string& errorLine) {
    diskette = Diskette{};
    const bool read = readCapture(
        path,
        [&](const DecodedFluxTrack& decoded) {
            Track track;
            if (modelTrackOf(decoded, track)) diskette.tracks[{decoded.cylinder, decoded.head}] = std::move(track);
            return true;
        },
        [&](const std::string& line) { warnings.push_back(line); }, errorLine);
    if (!read) return false;
    diskette.tpi = densityOf(diskette);
    diskette.writeProtected = true;
    diskette.loadedFrom = ImageFormat::Flux;
    return true;
}

}  // namespace media::flux
