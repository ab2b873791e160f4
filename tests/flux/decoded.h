// What the flux tests compare: a revolution's sectors against the track the
// fixture encoded.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "media/flux/flux_decoder.h"
#include "media/diskette.h"

namespace flux_test {

// A folder of the test's own, gone with it: other runs may share the machine.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const char* name) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Empty when the revolution holds the track's sectors, in order, with the
// same IDs, marks, states and data; else the first difference.
inline std::string difference(const media::Track& track, const media::flux::RevolutionSectors& revolution) {
    const auto& want = track.sectors;
    const auto& got = revolution.sectors;
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string at = "sector " + std::to_string(i) + ": ";
        if (i >= got.size()) return at + "missing (record " + std::to_string(want[i].r) + ")";
        if (i >= want.size()) return at + "extra (record " + std::to_string(got[i].r) + ")";
        const media::Sector& a = want[i];
        const media::Sector& b = got[i];
        if (a.c != b.c || a.h != b.h || a.r != b.r || a.n != b.n) return at + "ID differs (record " + std::to_string(b.r) + ")";
        if (a.hasData() != b.hasData()) return at + "data presence differs";
        if (a.deleted() != b.deleted()) return at + "mark differs";
        if (a.crcError() != b.crcError()) return at + "CRC state differs";
        if (a.hasData() && !a.crcError() && !(a.data == b.data)) return at + "data differ";
    }
    return "";
}

// The same when the revolution may begin anywhere in the track's order
// (the index moved into the track).
inline std::string differenceRotated(const media::Track& track, const media::flux::RevolutionSectors& revolution) {
    if (revolution.sectors.empty()) return "no sectors";
    media::Track rotated = track;
    auto first = std::find_if(rotated.sectors.begin(), rotated.sectors.end(),
                              [&](const media::Sector& s) { return s.r == revolution.sectors.front().r; });
    std::rotate(rotated.sectors.begin(), first, rotated.sectors.end());
    return difference(rotated, revolution);
}

}  // namespace flux_test
