#include "tools/qemurun/raw_image.h"

#include <algorithm>

#include "media/imd.h"

namespace rawimage {
namespace {

constexpr uint8_t FIRST_SECTOR = 1;
constexpr uint8_t SECTOR_SIZE_CODE = 1;  // 256 bytes
constexpr uint8_t IN_ORDER = 1;
constexpr size_t SLOT_TAIL_SIZE = SLOT_SIZE - SECTOR_DATA_SIZE;

std::string geometryText(const fixture::Layout& layout) {
    return std::to_string(layout.tracks) + " tracks, " + std::to_string(layout.sides) + " sides, " +
           std::to_string(layout.sectors) + " sectors";
}

bool sameGeometry(const Geometry& geometry, const fixture::Layout& layout) {
    return geometry.cylinders == layout.tracks && geometry.heads == layout.sides &&
           geometry.sectors == layout.sectors;
}

}  // namespace

const std::vector<Geometry>& standardGeometries() {
    static const std::vector<Geometry> geometries = {
        {40, 1, 9, media::RecordedRate::K300, "180 KB"},
        {40, 2, 9, media::RecordedRate::K300, "360 KB"},
        {80, 2, 9, media::RecordedRate::K250, "720 KB"},
        {80, 2, 18, media::RecordedRate::K500, "1.44 MB"},
    };
    return geometries;
}

bool geometryOfSize(size_t size, Geometry& geometry) {
    for (const Geometry& candidate : standardGeometries()) {
        if (candidate.size() == size) {
            geometry = candidate;
            return true;
        }
    }
    return false;
}

bool representable(const fixture::Layout& layout, Geometry& geometry, std::string& reason) {
    if (layout.firstSector != FIRST_SECTOR || (layout.interleave != IN_ORDER && layout.sectors > 1)) {
        reason = "sector IDs other than 1 to n in order";
        return false;
    }
    if (layout.sizeCode != SECTOR_SIZE_CODE) {
        reason = "sectors of another size than 256 bytes";
        return false;
    }
    const std::vector<Geometry>& all = standardGeometries();
    auto found = std::find_if(all.begin(), all.end(),
                              [&layout](const Geometry& g) { return sameGeometry(g, layout); });
    if (found == all.end()) {
        reason = geometryText(layout) + " is no standard image size";
        return false;
    }
    if (found->rate != layout.rate) {
        reason = std::string("a ") + found->name + " image is read at another data rate";
        return false;
    }
    geometry = *found;
    return true;
}

size_t slotOffset(const Geometry& geometry, uint8_t c, uint8_t h, uint8_t r) {
    return ((size_t{c} * geometry.heads + h) * geometry.sectors + (r - FIRST_SECTOR)) * SLOT_SIZE;
}

std::vector<uint8_t> build(const fixture::Layout& layout, uint8_t filler) {
    Geometry geometry{};
    std::string reason;
    if (!representable(layout, geometry, reason)) return {};
    std::vector<uint8_t> image = blank(geometry, filler);
    for (uint8_t c = 0; c < geometry.cylinders; ++c) {
        for (uint8_t h = 0; h < geometry.heads; ++h) {
            for (uint8_t r = FIRST_SECTOR; r < FIRST_SECTOR + geometry.sectors; ++r) {
                media::Sector sector = fixture::makeSector(c, h, r, SECTOR_SIZE_CODE, layout.seed);
                std::copy(sector.data.begin(), sector.data.end(), image.begin() + slotOffset(geometry, c, h, r));
            }
        }
    }
    return image;
}

std::vector<uint8_t> blank(const Geometry& geometry, uint8_t filler) {
    return std::vector<uint8_t>(geometry.size(), filler);
}

media::Diskette diskette(const std::vector<uint8_t>& image, const fixture::Layout& layout) {
    Geometry geometry{};
    media::Diskette result;
    if (!geometryOfSize(image.size(), geometry)) return result;
    for (uint8_t c = 0; c < geometry.cylinders; ++c) {
        for (uint8_t h = 0; h < geometry.heads; ++h) {
            media::Track track;
            track.cylinder = c;
            track.head = h;
            track.recording = layout.recording;
            track.rate = layout.rate;
            for (uint8_t r = FIRST_SECTOR; r < FIRST_SECTOR + geometry.sectors; ++r) {
                media::Sector sector;
                sector.c = c;
                sector.h = h;
                sector.r = r;
                sector.n = SECTOR_SIZE_CODE;
                auto slot = image.begin() + static_cast<ptrdiff_t>(slotOffset(geometry, c, h, r));
                sector.data.assign(slot, slot + SECTOR_DATA_SIZE);
                track.sectors.push_back(std::move(sector));
            }
            result.tracks.emplace(std::make_pair(c, h), std::move(track));
        }
    }
    result.tpi = geometry.cylinders > media::MAX_48TPI_CYLINDERS ? media::TrackDensity::Tpi96
                                                                   : media::TrackDensity::Tpi48;
    return result;
}

std::string slotTailDifference(const std::vector<uint8_t>& image, const Geometry& geometry,
                               uint8_t filler) {
    for (uint8_t c = 0; c < geometry.cylinders; ++c) {
        for (uint8_t h = 0; h < geometry.heads; ++h) {
            for (uint8_t r = FIRST_SECTOR; r < FIRST_SECTOR + geometry.sectors; ++r) {
                size_t tail = slotOffset(geometry, c, h, r) + SECTOR_DATA_SIZE;
                bool same = tail + SLOT_TAIL_SIZE <= image.size() &&
                            std::all_of(image.begin() + tail, image.begin() + tail + SLOT_TAIL_SIZE,
                                        [filler](uint8_t b) { return b == filler; });
                if (!same) {
                    return "the second half of the slot of sector " + std::to_string(c) + "/" +
                           std::to_string(h) + "/" + std::to_string(r) + " changed";
                }
            }
        }
    }
    return "";
}

bool readImage(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
    return fixture::dsk::readFile(path, image, error);
}

bool writeImage(const std::string& path, const std::vector<uint8_t>& image, std::string& error) {
    return fixture::dsk::writeFile(path, image, error);
}

}  // namespace rawimage
