// libFuzzer target for the HFE reader: no input may crash it or make it read
// outside the file; whatever it accepts, the writer either refuses with a
// reason or saves as a file that loads back to the same diskette and saves
// as the same bytes again.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "media/hfe.h"

namespace {

bool sameSector(const media::Sector& a, const media::Sector& b) {
    return a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n && a.hasData() == b.hasData() &&
           a.deleted() == b.deleted() && a.crcError() == b.crcError() && a.data == b.data;
}

bool sameTrack(const media::Track& a, const media::Track& b) {
    if (a.recording != b.recording || a.rate != b.rate || a.sectors.size() != b.sectors.size()) return false;
    for (size_t i = 0; i < a.sectors.size(); ++i)
        if (!sameSector(a.sectors[i], b.sectors[i])) return false;
    return true;
}

bool sameDiskette(const media::Diskette& a, const media::Diskette& b) {
    if (a.tpi != b.tpi || a.writeProtected != b.writeProtected || a.tracks.size() != b.tracks.size()) return false;
    for (auto i = a.tracks.begin(), j = b.tracks.begin(); i != a.tracks.end(); ++i, ++j)
        if (i->first != j->first || !sameTrack(i->second, j->second)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    media::Diskette diskette;
    media::CodecError error;
    if (!media::decodeHfe(input.data(), input.size(), diskette, error)) {
        if (error.what.empty() || error.offset > std::max(size, media::HFE_MAX_FILE_SIZE)) __builtin_trap();
        return 0;
    }
    std::vector<uint8_t> saved, savedAgain;
    std::string why;
    // Whatever was read is saved without a fault...
    if (!media::encodeHfe(diskette, saved, why) && why.empty()) __builtin_trap();
    // ...but a track whose every ID has a bad CRC has no recording the file
    // can name (HFE records none a track), and may load back in the other one:
    // the round trip is asked of the rest.
    std::vector<std::pair<uint8_t, uint8_t>> onlyBadIds;
    for (const auto& [key, track] : diskette.tracks)
        if (!track.sectors.empty() && std::none_of(track.sectors.begin(), track.sectors.end(),
                                                   [](const media::Sector& s) { return !s.idCrcError(); }))
            onlyBadIds.push_back(key);
    for (const auto& key : onlyBadIds) diskette.tracks.erase(key);
    saved.clear();
    if (!media::encodeHfe(diskette, saved, why)) {
        if (why.empty()) __builtin_trap();
        return 0;
    }
    media::Diskette reloaded;
    if (!media::decodeHfe(saved.data(), saved.size(), reloaded, error)) __builtin_trap();
    if (!sameDiskette(diskette, reloaded)) __builtin_trap();
    if (!media::encodeHfe(reloaded, savedAgain, why) || savedAgain != saved) __builtin_trap();
    return 0;
}
