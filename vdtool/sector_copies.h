// Every copy of every sector that several reads of one diskette hold: each
// input (a virtual disk or a diskette image) loaded, its sectors gathered by
// side and ID, each copy with where it came from. merge and diff work on this
// alone, so that a capture holding several revolutions of a track adds one
// copy per revolution and nothing above changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/diskette.h"

namespace vdtool {

// What a read of a sector gave.
enum class CopyState : uint8_t { Good, CrcError, NoData };
const char* copyStateName(CopyState state);

// The two CRC bytes of the data field as the medium recorded them, high byte first.
using RecordedCrc = std::array<uint8_t, 2>;

struct SectorCopy {
    size_t input = 0;         // the input's place on the command line, from 0
    unsigned revolution = 0;  // 0 for an input of one revolution a track
    CopyState state = CopyState::Good;
    bool deleted = false;
    std::vector<uint8_t> data;        // empty when state is NoData
    std::optional<RecordedCrc> crc;   // where the input keeps them
    uint8_t idCylinder = 0, idHead = 0, sizeCode = 0;  // the ID field as read
};

// A sector by where it lies and its number: the virtual disk's key.
struct SectorKey {
    uint8_t track = 0, side = 0, record = 0;
    friend bool operator==(const SectorKey&, const SectorKey&) = default;
    friend auto operator<=>(const SectorKey&, const SectorKey&) = default;
};
// "3.1.7": track, side, sector.
std::string placeName(const SectorKey& key);

// One input's reading of one side: its sectors' numbers in physical order.
struct SideRead {
    size_t input = 0;
    unsigned revolution = 0;
    bool doubleDensity = false;
    std::vector<uint8_t> order;
};

struct GatheredSector {
    SectorKey key;
    std::vector<SectorCopy> copies;  // by input, then revolution
};

struct GatheredSide {
    uint8_t track = 0, side = 0;
    std::vector<SideRead> reads;  // by input and revolution; only those that have the side
    std::vector<GatheredSector> sectors;  // by record

    const GatheredSector* find(uint8_t record) const;
};

struct GatheredInput {
    std::string path;
    std::string kind;  // "virtual disk", "ImageDisk", "HFE", "flux capture"
    // Sectors the rules left out, each "3.0.7: not 256 bytes" and the like.
    std::vector<std::string> passedOver;
    // What the image's reader let pass, one line each, for the command to print.
    std::vector<std::string> warnings;
};

// What is gathered: a virtual disk holds only 256-byte sectors of tracks 0
// to 79 whose ID names the track and side they lie on; a comparison takes
// every sector of every track.
enum class GatherRules : uint8_t { VirtualDiskOnly, Everything };

struct Gathering {
    std::vector<GatheredInput> inputs;
    std::vector<GatheredSide> sides;  // by track, then side

    const GatheredSide* find(uint8_t track, uint8_t side) const;
};

// False with one line naming the file and why it cannot be read.
bool gatherInputs(const std::vector<std::string>& paths, GatherRules rules, Gathering& gathering,
                  std::string& errorLine);

// The sector model, seen through these few questions only.
bool isGood(const media::Sector& sector);
bool hasData(const media::Sector& sector);
bool isDeleted(const media::Sector& sector);

// A short digest of a copy's data, for reports: 16 hex digits.
std::string dataDigest(const std::vector<uint8_t>& data);

}  // namespace vdtool
