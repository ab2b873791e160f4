// The diskette model: the only thing the simulated controller sees of a
// diskette, and what the image codecs (ImageDisk, HFE) turn files into and back.
#pragma once

#include <stdint.h>

#include <vector>

#include "media/track.h"
#include "media/track_map.h"

namespace media {

enum class TrackDensity : uint8_t { Tpi48, Tpi96 };
// A 48-tpi diskette has no more cylinders than a 48-tpi drive's head reaches:
// an image of more holds a 96-tpi diskette.
inline constexpr unsigned MAX_48TPI_CYLINDERS = 42;

// The kind of image file a diskette came from; saving it keeps the kind.
enum class ImageFormat : uint8_t { None, ImageDisk, Hfe, Flux };

struct Diskette {
    // A track not present was never formatted.
    TrackMap tracks;
    TrackDensity tpi = TrackDensity::Tpi48;
    bool writeProtected = false;
    bool changed = false;  // something was written or formatted since loading
    ImageFormat loadedFrom = ImageFormat::None;  // None: a new diskette

    Track* find(uint8_t cylinder, uint8_t head) { return tracks.lookup(cylinder, head); }
};

// The pitch a file that does not say (ImageDisk, a flux capture) is taken to
// have: from its cylinders.
inline TrackDensity densityOf(const Diskette& diskette) {
    if (diskette.tracks.empty()) return TrackDensity::Tpi48;
    const unsigned cylinders = diskette.tracks.rbegin()->first.first + 1u;
    return cylinders > MAX_48TPI_CYLINDERS ? TrackDensity::Tpi96 : TrackDensity::Tpi48;
}

}  // namespace media
