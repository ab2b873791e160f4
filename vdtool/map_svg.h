// The picture of a diskette: a disc per side as it turns, track 0 outside,
// one ring per track, each sector an arc in its place around the track,
// coloured and shaped by its state, each bad one flagged outside, with the track numbers, a legend, the file's name
// and its geometry.
#pragma once

#include <cstddef>
#include <string>

#include "vdtool/disk_view.h"

namespace vdtool {

struct Point {
    double x = 0, y = 0;
};

std::string mapSvg(const DiskView& view);

// The picture's size in pixels.
Point mapSize(const DiskView& view);
// The middle of the arc of sector `index` (in physical order) of a side.
Point sectorCentre(const DiskView& view, unsigned track, unsigned side, size_t index);
// The middle of the flag outside the disc that points at sector `index`
// (a CRC error or a missing sector).
Point flagPoint(const DiskView& view, unsigned track, unsigned side, size_t index);
// The middle of a track's ring, `degrees` clockwise from the index.
Point ringPoint(const DiskView& view, unsigned track, unsigned side, double degrees);

// Text with the five XML special characters escaped; control characters and
// invalid UTF-8 replaced, so that any file name makes a well-formed document.
std::string xmlEscaped(const std::string& text);

}  // namespace vdtool
