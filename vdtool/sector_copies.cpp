#include "vdtool/sector_copies.h"

#include <cstdio>
#include <map>

#include "core/sector.h"
#include "vdtool/disk_source.h"
#include "vdtool/disk_view.h"
#include "vdtool/host_file.h"
#include "vdtool/virtual_disk_check.h"

namespace vdtool {
namespace {

constexpr const char* VIRTUAL_DISK_KIND = "virtual disk";
constexpr uint8_t SIDES_MAX = 2;
constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

using SideKey = std::pair<uint8_t, uint8_t>;

// While gathering: sides by track and side, sectors by record.
struct SideBuild {
    std::vector<SideRead> reads;
    std::map<uint8_t, std::vector<SectorCopy>> sectors;
};
using Build = std::map<SideKey, SideBuild>;

// One input's reading of a side, sector by sector in physical order.
class SideReader {
public:
    // One reader per revolution of the side that the input holds.
    SideReader(Build& build, GatheredInput& input, size_t index, SideKey side, bool doubleDensity,
               unsigned revolution = 0)
        : side_(build[side]), input_(input), index_(index), revolution_(revolution), key_(side) {
        side_.reads.push_back({index, revolution, doubleDensity, {}});
    }

    void add(uint8_t record, SectorCopy copy) {
        std::vector<uint8_t>& order = side_.reads.back().order;
        std::vector<SectorCopy>& copies = side_.sectors[record];
        if (!copies.empty() && copies.back().input == index_ && copies.back().revolution == revolution_) {
            passOver(record, "a second sector of that number on the side");
            return;
        }
        copy.input = index_;
        copy.revolution = revolution_;
        order.push_back(record);
        copies.push_back(std::move(copy));
    }

    void passOver(uint8_t record, const std::string& why) {
        input_.passedOver.push_back(placeName({key_.first, key_.second, record}) + ": " + why);
    }

private:
    SideBuild& side_;
    GatheredInput& input_;
    size_t index_;
    unsigned revolution_;
    SideKey key_;
};

SectorCopy copyOfEntry(const SectorEntry& entry, std::span<const uint8_t> block) {
    SectorCopy copy;
    copy.state = (entry.flags & FLAG_CRC_ERROR) ? CopyState::CrcError : CopyState::Good;
    copy.deleted = entryIsDeleted(entry.flags);
    copy.data.assign(block.begin(), block.end());
    copy.idCylinder = entry.track;
    copy.idHead = entrySide(entry);
    copy.sizeCode = SIZE_CODE_256;
    return copy;
}

// A virtual disk's entries in table order, which is each side's physical order.
void gatherVirtualDisk(const std::vector<uint8_t>& bytes, size_t index, GatherRules rules, GatheredInput& input,
                       Build& build) {
    const SectorTable table = readSectorTable(bytes);
    std::map<SideKey, SideReader> readers;
    for (uint16_t i = 0; i < SECTOR_ENTRY_COUNT; ++i) {
        const SectorEntry& entry = table.entries[i];
        if (!entryIsUsed(entry)) continue;
        const SideKey side{entry.track, entrySide(entry)};
        auto reader = readers.find(side);
        if (reader == readers.end())
            reader = readers.try_emplace(side, build, input, index, side, (entry.flags & FLAG_DOUBLE_DENSITY) != 0)
                         .first;
        if (rules == GatherRules::VirtualDiskOnly && entry.track > HIGHEST_TRACK) {
            reader->second.passOver(entry.sector, "beyond track " + std::to_string(HIGHEST_TRACK));
            continue;
        }
        if (!dataBlockIsWhole(bytes.size(), i)) {
            reader->second.passOver(entry.sector, "its data block lies beyond the end of the file");
            continue;
        }
        const std::span<const uint8_t> block(bytes.data() + dataBlockOffset(i), SECTOR_SIZE);
        reader->second.add(entry.sector, copyOfEntry(entry, block));
    }
}

SectorCopy copyOfSector(const media::Sector& sector) {
    SectorCopy copy;
    copy.state = !hasData(sector) ? CopyState::NoData : isGood(sector) ? CopyState::Good : CopyState::CrcError;
    copy.deleted = isDeleted(sector);
    if (hasData(sector)) copy.data.assign(sector.data.begin(), sector.data.end());
    if (const std::optional<uint16_t> crc = sector.recordedCrc)
        copy.crc = RecordedCrc{static_cast<uint8_t>(*crc >> 8), static_cast<uint8_t>(*crc)};
    copy.idCylinder = sector.c;
    copy.idHead = sector.h;
    copy.sizeCode = sector.n;
    return copy;
}

// Why a virtual disk cannot hold the sector, or nullptr.
const char* unstorableReason(const media::Track& track, const media::Sector& sector) {
    if (track.cylinder > HIGHEST_TRACK) return "beyond track 79";
    if (track.head >= SIDES_MAX) return "on a third side";
    if (sector.n != SIZE_CODE_256) return "not 256 bytes";
    if (sector.c != track.cylinder || sector.h != track.head) return "its ID names another track or side";
    return nullptr;
}

// Each revolution of a capture's track is a read of its own: one copy of
// each sector per revolution. A sector whose ID fails its CRC is no copy at
// all: no controller reaches its data.
void gatherDiskette(const media::Diskette& diskette, size_t index, GatherRules rules, GatheredInput& input,
                    Build& build) {
    for (const auto& [key, track] : diskette.tracks) {
        for (size_t r = 0; r < track.revolutionCount(); ++r) {
            const std::vector<media::Sector>& sectors = track.revolution(r);
            if (sectors.empty()) continue;
            SideReader reader(build, input, index, key, track.recording == media::Recording::MFM,
                              static_cast<unsigned>(r));
            for (const media::Sector& sector : sectors) {
                const char* reason = sector.idCrcError() ? "its ID field's CRC fails"
                                     : rules == GatherRules::VirtualDiskOnly ? unstorableReason(track, sector)
                                                                             : nullptr;
                if (reason) reader.passOver(sector.r, reason);
                else reader.add(sector.r, copyOfSector(sector));
            }
        }
    }
}

bool gatherInput(const std::string& path, size_t index, GatherRules rules, GatheredInput& input, Build& build,
                 std::string& errorLine) {
    input.path = path;
    std::vector<uint8_t> bytes;
    if (!readHostFile(path, bytes, errorLine)) return false;
    const std::vector<Finding> findings = checkVirtualDisk(bytes, 1);
    if (findings.empty()) {
        input.kind = VIRTUAL_DISK_KIND;
        gatherVirtualDisk(bytes, index, rules, input, build);
        return true;
    }
    media::Diskette diskette;
    media::ImdExtras extras;
    std::string imageError;
    if (!loadDisketteImage(path, diskette, extras, imageError, input.warnings)) {
        // The loader of info and map words what the file is not.
        DiskView ignored;
        if (!loadDiskView(path, ignored, errorLine)) return false;
        errorLine = path + ": a virtual disk with findings (" + findingLine(findings.front()) +
                    "; 'vdtool check' lists them)";
        return false;
    }
    input.kind = imageKindName(diskette.loadedFrom);
    gatherDiskette(diskette, index, rules, input, build);
    return true;
}

GatheredSide finished(SideKey key, SideBuild& build) {
    GatheredSide side;
    side.track = key.first;
    side.side = key.second;
    side.reads = std::move(build.reads);
    for (auto& [record, copies] : build.sectors)
        side.sectors.push_back({{key.first, key.second, record}, std::move(copies)});
    return side;
}

}  // namespace

const char* copyStateName(CopyState state) {
    switch (state) {
        case CopyState::Good: return "good";
        case CopyState::CrcError: return "crc_error";
        case CopyState::NoData: return "no_data";
    }
    return "";
}

std::string placeName(const SectorKey& key) {
    return std::to_string(key.track) + "." + std::to_string(key.side) + "." + std::to_string(key.record);
}

const GatheredSector* GatheredSide::find(uint8_t record) const {
    for (const GatheredSector& sector : sectors)
        if (sector.key.record == record) return &sector;
    return nullptr;
}

const GatheredSide* Gathering::find(uint8_t track, uint8_t side) const {
    for (const GatheredSide& each : sides)
        if (each.track == track && each.side == side) return &each;
    return nullptr;
}

bool gatherInputs(const std::vector<std::string>& paths, GatherRules rules, Gathering& gathering,
                  std::string& errorLine) {
    Build build;
    gathering.inputs.assign(paths.size(), {});
    for (size_t i = 0; i < paths.size(); ++i)
        if (!gatherInput(paths[i], i, rules, gathering.inputs[i], build, errorLine)) return false;
    for (auto& [key, side] : build) gathering.sides.push_back(finished(key, side));
    return true;
}

bool isGood(const media::Sector& sector) { return sector.state == media::SectorState::Good; }
bool hasData(const media::Sector& sector) { return sector.hasData(); }
bool isDeleted(const media::Sector& sector) { return sector.deleted(); }

std::string dataDigest(const std::vector<uint8_t>& data) {
    uint64_t hash = FNV_OFFSET;
    for (uint8_t byte : data) hash = (hash ^ byte) * FNV_PRIME;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace vdtool
