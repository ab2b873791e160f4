// libFuzzer target for the HFE reader: no input may crash it or make it read
// outside the file; whatever it accepts, the writer either refuses with a
// reason or saves as a file that loads back to the same diskette and saves
// as the same bytes again.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/hfe.h"

namespace {

bool sameSector(const sim::Sector& a, const sim::Sector& b) {
    return a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n && a.hasData == b.hasData &&
           a.deleted == b.deleted && a.crcError == b.crcError && a.data == b.data;
}

bool sameTrack(const sim::Track& a, const sim::Track& b) {
    if (a.recording != b.recording || a.rate != b.rate || a.sectors.size() != b.sectors.size()) return false;
    for (size_t i = 0; i < a.sectors.size(); ++i)
        if (!sameSector(a.sectors[i], b.sectors[i])) return false;
    return true;
}

bool sameDiskette(const sim::Diskette& a, const sim::Diskette& b) {
    if (a.tpi != b.tpi || a.writeProtected != b.writeProtected || a.tracks.size() != b.tracks.size()) return false;
    for (auto i = a.tracks.begin(), j = b.tracks.begin(); i != a.tracks.end(); ++i, ++j)
        if (i->first != j->first || !sameTrack(i->second, j->second)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    sim::Diskette diskette;
    sim::HfeError error;
    if (!sim::decodeHfe(input.data(), input.size(), diskette, error)) {
        if (error.what.empty() || error.offset > std::max(size, sim::HFE_MAX_FILE_SIZE)) __builtin_trap();
        return 0;
    }
    std::vector<uint8_t> saved, savedAgain;
    std::string why;
    if (!sim::encodeHfe(diskette, saved, why)) {
        if (why.empty()) __builtin_trap();
        return 0;
    }
    sim::Diskette reloaded;
    if (!sim::decodeHfe(saved.data(), saved.size(), reloaded, error)) __builtin_trap();
    if (!sameDiskette(diskette, reloaded)) __builtin_trap();
    if (!sim::encodeHfe(reloaded, savedAgain, why) || savedAgain != saved) __builtin_trap();
    return 0;
}
