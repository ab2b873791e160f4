// The diskette model: the only thing the simulated controller sees of a
// diskette, and what the image codecs (ImageDisk, HFE) turn files into and back.
#pragma once

#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

namespace sim {

enum class Recording : uint8_t { FM, MFM };

// The rate the controller used, as an ImageDisk mode records it.
enum class RecordedRate : uint8_t { K500, K300, K250 };

// A sector's condition is data; it maps one-to-one onto ImageDisk record types.
struct Sector {
    // ID field as recorded: cylinder, head, record, size code.
    uint8_t c = 0, h = 0, r = 0, n = 1;
    bool hasData = true;   // false: ID field but no data mark ("unavailable")
    bool deleted = false;  // deleted data mark (F8h) instead of normal (FBh)
    bool crcError = false; // data field reads back with a CRC error
    std::vector<uint8_t> data;  // 128 << n bytes when hasData
    // Layout, not stored in images: bytes from the index to the first byte of
    // the ID field's gap (set by the drive's layout when a diskette is loaded,
    // by FORMAT A TRACK when one is formatted).
    uint16_t position = 0;
};

// One side of one physical cylinder.
struct Track {
    uint8_t cylinder = 0;  // physical
    uint8_t head = 0;      // physical side
    Recording recording = Recording::MFM;
    RecordedRate rate = RecordedRate::K250;
    std::vector<Sector> sectors;  // in the order they pass the head from the index
    // Kept so that an image loaded and saved unchanged keeps its maps.
    bool hadCylinderMap = false;
    bool hadHeadMap = false;
    // The size code of the track record: every record carries one, but only a
    // track with no sectors needs it kept apart from its sectors.
    uint8_t recordSizeCode = 1;
};

enum class TrackDensity : uint8_t { Tpi48, Tpi96 };

// The kind of image file a diskette came from; saving it keeps the kind.
enum class ImageFormat : uint8_t { None, ImageDisk, Hfe };

struct Diskette {
    // Tracks by (physical cylinder, head); a track not present was never formatted.
    std::map<std::pair<uint8_t, uint8_t>, Track> tracks;
    TrackDensity tpi = TrackDensity::Tpi48;
    bool writeProtected = false;
    bool changed = false;  // something was written or formatted since loading
    std::vector<uint8_t> headerText;  // ImageDisk header and comment, up to the 1Ah
    ImageFormat loadedFrom = ImageFormat::None;  // None: a new diskette

    Track* find(uint8_t cylinder, uint8_t head) {
        auto it = tracks.find({cylinder, head});
        return it == tracks.end() ? nullptr : &it->second;
    }
};

}  // namespace sim
