#include "media/track_layout.h"

namespace media {

namespace {
uint32_t sectorsSpan(const RecordingLayout& layout, const Track& track, uint32_t gap) {
    uint32_t span = 0;
    for (const Sector& sector : track.sectors) span += sectorRecordLength(layout, sector) + gap;
    return span;
}
}  // namespace

void layOutLoadedTrack(Track& track) { layOutTrack(track, layoutOf(track.recording).bytesPerRevolution); }

void layOutTrack(Track& track, uint32_t capacity) {
    if (track.sectors.empty()) return;
    const RecordingLayout& layout = layoutOf(track.recording);
    const uint32_t count = static_cast<uint32_t>(track.sectors.size());
    uint32_t start = layout.trackStartGap;
    uint32_t gap = LOADED_TRACK_GPL;
    const uint32_t bare = sectorsSpan(layout, track, 0);
    if (start + bare + gap * count > capacity) {
        // Shorter gaps between sectors; the last sector may end up to the index.
        gap = start + bare <= capacity ? (capacity - start - bare) / count : 0;
        if (start + bare > capacity) start = bare < capacity ? capacity - bare : 0;
    }
    if (start + bare > capacity) {
        // More than a revolution holds even without gaps: spread them evenly,
        // so that at least each ID field keeps its own place.
        for (uint32_t i = 0; i < count; ++i) track.sectors[i].position = static_cast<uint16_t>(i * capacity / count);
        return;
    }
    uint32_t position = start;
    for (Sector& sector : track.sectors) {
        sector.position = static_cast<uint16_t>(position);
        position += sectorRecordLength(layout, sector) + gap;
    }
}

}  // namespace media
