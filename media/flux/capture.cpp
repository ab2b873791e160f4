#include "media/flux/capture.h"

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

}  // namespace media::flux
