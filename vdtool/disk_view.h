// One picture of a diskette for info and map, whichever file it came from:
// every side of every track with its sectors in physical order, each with its
// ID, recording, mark, error and whether the programs can copy it, and where it
// lies around the track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/diskette.h"
#include "media/imd.h"
#include "vdtool/revolution_states.h"
#include "vdtool/virtual_disk_check.h"

namespace vdtool {

enum class SourceFormat { VirtualDisk, DisketteImage };

// What a sector looks like on the map; a side without sectors is Unformatted.
enum class MapState : uint8_t { GoodSingle, GoodDouble, Deleted, CrcError, Missing, Unformatted };
constexpr unsigned MAP_STATE_COUNT = 6;

// What the run that made the file knew of a sector and the file alone does
// not show: a sector left out of a virtual disk (not found), one a write
// could not put on the diskette, one whose read-back failed; of a merge, a
// sector whose copies disagreed, one recovered by a vote of bad copies, one
// whose bad copies differ among themselves.
enum class RunMark : uint8_t { None, LeftOut, NotWritten, VerifyFailed, Conflict, RecoveredByVote, Unstable };

struct SectorView {
    uint8_t cylinder = 0, head = 0, record = 0, sizeCode = 0;  // the ID field
    bool doubleDensity = false;
    bool deleted = false;
    bool crcError = false;
    bool idCrcError = false;  // the ID field's own CRC fails: the controller never reads the sector
    bool hasData = true;  // false: an ID without data, or a block past the end of the file
    int entry = -1;       // the virtual disk's entry index; -1 for an image
    RunMark runMark = RunMark::None;
    // Around the track, in bytes of the side's recording from the index.
    uint32_t position = 0;
    uint32_t length = 0;
    // Of a flux capture: the states in every revolution (empty otherwise).
    RevolutionStates revolutions;

    bool unsteady() const { return !revolutions.letters.empty() && !revolutions.goodInEvery(); }
};

struct SideView {
    uint8_t track = 0, side = 0;
    unsigned rateKbps = 0;  // as the image records it; 0 for a virtual disk, which records none
    uint32_t bytesPerRevolution = 0;
    std::vector<SectorView> sectors;  // in the order they pass the head from the index
    // Of a flux capture: each revolution's speed, and the rate as measured.
    std::vector<double> revolutionRpm;
    double measuredKbps = 0;

    bool formatted() const { return !sectors.empty(); }
};

struct DiskView {
    std::string path;
    // What the image's reader let pass, one line each, for the command to print.
    std::vector<std::string> warnings;
    SourceFormat format = SourceFormat::VirtualDisk;
    std::string header;  // an image's header line, printable
    // An image's kind: "ImageDisk", "HFE version 1", "HFE version 3", "flux capture"; empty for a virtual disk.
    std::string imageKind;
    unsigned tracks = 0, sides = 1;
    std::vector<SideView> sideViews;  // track by track, side 0 before side 1
    size_t entryCount = 0;            // used entries of a virtual disk
    std::vector<Finding> findings;    // a virtual disk's, from checkVirtualDisk

    const SideView& at(unsigned track, unsigned side) const { return sideViews[track * sides + side]; }
    SideView& at(unsigned track, unsigned side) { return sideViews[track * sides + side]; }
};

// A sector to draw in a side at a place in its physical order.
struct PlacedSector {
    SectorView sector;  // cylinder and head name the side
    size_t place = 0;
};

// `leftOut`: sectors a read looked for and did not store, drawn in their places.
DiskView viewOfVirtualDisk(const std::string& path, const std::vector<uint8_t>& file,
                           const std::vector<PlacedSector>& leftOut = {});
DiskView viewOfDiskette(const std::string& path, const media::Diskette& diskette, const media::ImdExtras& extras);

// The reason the programs cannot copy the sector, or nullptr: they take
// 256-byte sectors at 250 and 300 kbit/s alone (a PC drive reads more).
const char* notCopyableReason(const SideView& side, const SectorView& sector);
MapState stateOf(const SideView& side, const SectorView& sector);

// "3:1" when the side is laid out exactly so: each next-numbered sector three
// places on, moved on to the next free place where that one is taken;
// "irregular" otherwise (the side's order then says what it is); "" for
// fewer than two sectors.
std::string interleaveOf(const SideView& side);

// Sector counts over the whole diskette.
struct Totals {
    size_t sectors = 0, deleted = 0, crcErrors = 0, withoutData = 0, notCopyable = 0, formattedSides = 0;
    unsigned fewestOnASide = 0, mostOnASide = 0;
    std::vector<uint32_t> sectorSizes;  // in bytes, ascending
};
Totals totalsOf(const DiskView& view);

// "40 tracks, 1 side, 10 to 18 sectors a side, 256-byte sectors"
std::string geometryLine(const DiskView& view);
// "virtual disk", "diskette image"; an HFE image says so and names its version.
std::string kindName(const DiskView& view);
// "ImageDisk", "HFE" or "flux capture": the kind of file a diskette was loaded from.
const char* imageKindName(media::ImageFormat format);
// "verify failed" and the like; nullptr for RunMark::None.
const char* runMarkWords(RunMark mark);

// Control characters and invalid UTF-8 replaced, for a terminal or a document.
std::string printable(const std::string& text);

}  // namespace vdtool
