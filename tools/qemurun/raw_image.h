// Diskettes as QEMU holds them: a raw image of 512-byte slots, one per
// sector, sector IDs 1 to n on every side, its geometry taken from the
// file's size alone. The programs read and write 256-byte sectors, so a
// sector's data are the first half of its slot.
//
// Built from the fixture builder's layouts, so that what a run under QEMU
// must give follows from the layout and not from our own simulated PC.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "media/diskette.h"
#include "tools/fixture/fixture.h"

namespace rawimage {

constexpr size_t SLOT_SIZE = 512;
constexpr size_t SECTOR_DATA_SIZE = 256;

// A standard image size and what QEMU makes of it.
struct Geometry {
    uint8_t cylinders;
    uint8_t heads;
    uint8_t sectors;
    media::RecordedRate rate;  // the one data rate at which QEMU's controller reads it
    const char* name;

    size_t size() const { return size_t{cylinders} * heads * sectors * SLOT_SIZE; }
};

// The sizes QEMU takes the same way whatever the drive: 180 KB and 360 KB
// (40 cylinders, 300 kbit/s), 720 KB (80, 250 kbit/s), 1.44 MB (80, 500 kbit/s).
const std::vector<Geometry>& standardGeometries();
// False when `size` is not one of them.
bool geometryOfSize(size_t size, Geometry& geometry);

// False, with the reason, for a layout a raw image cannot hold: sector IDs
// other than 1 to n in order, sectors of another size, or a geometry or
// data rate that is not one of the standard ones. The recording is not
// held (QEMU's controller reads either), so any is accepted.
bool representable(const fixture::Layout& layout, Geometry& geometry, std::string& reason);

// Where the sector with ID r of cylinder c, head h lies in the image.
size_t slotOffset(const Geometry& geometry, uint8_t c, uint8_t h, uint8_t r);

// The image of a representable layout: each slot holds its sector's data
// (the fixture builder's, as in makeDiskette) and then `filler`.
std::vector<uint8_t> build(const fixture::Layout& layout, uint8_t filler);
// An image of the geometry whose every byte is `filler`.
std::vector<uint8_t> blank(const Geometry& geometry, uint8_t filler);

// The way back: the diskette an image holds, as the fixture builder would
// make it, with the recording and rate the layout names (the image has
// neither), so that fixture::difference can compare it with makeDiskette.
media::Diskette diskette(const std::vector<uint8_t>& image, const fixture::Layout& layout);

// Empty when the second half of every slot is `filler`; else the first
// slot where it is not, in words.
std::string slotTailDifference(const std::vector<uint8_t>& image, const Geometry& geometry,
                               uint8_t filler);

bool readImage(const std::string& path, std::vector<uint8_t>& image, std::string& error);
bool writeImage(const std::string& path, const std::vector<uint8_t>& image, std::string& error);

}  // namespace rawimage
