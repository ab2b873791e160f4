#include "vdtool/virtual_disk_check.h"

#include "shared/track_buffer.h"  // the most sectors a side holds

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace vdtool {
namespace {

using SideKey = std::pair<uint8_t, uint8_t>;  // track, side

std::string place(const SectorEntry& entry) {
    return "track " + std::to_string(entry.track) + ", side " + std::to_string(entrySide(entry)) +
           ", sector " + std::to_string(entry.sector);
}

std::string sideName(const SideKey& side) {
    return "track " + std::to_string(side.first) + ", side " + std::to_string(side.second);
}

std::string hexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

const char* densityName(uint8_t flags) {
    return (flags & FLAG_DOUBLE_DENSITY) ? "double density" : "single density";
}

// What one entry holds, with the file around it.
struct Walk {
    std::span<const uint8_t> file;
    SectorTable table;
    size_t atMost = SIZE_MAX;
    std::vector<Finding> findings;

    void add(int entry, std::string what) { findings.push_back({entry, std::move(what)}); }
    bool enough() const { return findings.size() >= atMost; }
};

void checkSize(Walk& walk) {
    const size_t size = walk.file.size();
    if (size >= SECTOR_TABLE_SIZE) return;
    const size_t firstCut = size / SECTOR_ENTRY_SIZE;
    // VDWRITE reads a short table over 0xFF bytes: an entry cut in two keeps
    // the bytes the file has, and is used when its track byte is among them.
    const bool entryCut = size % SECTOR_ENTRY_SIZE != 0;
    const size_t firstFree = firstCut + (entryCut ? 1 : 0);
    std::string lost = firstCut >= SECTOR_ENTRY_COUNT ? std::string("only the trailing byte is missing") : "";
    if (entryCut)
        lost = "entry " + std::to_string(firstCut) + " is cut, its missing bytes read as 0xFF";
    if (firstFree < SECTOR_ENTRY_COUNT)
        lost += (lost.empty() ? "" : "; ") + std::string("entries from ") + std::to_string(firstFree) + " on read as free";
    walk.add(Finding::WHOLE_FILE, std::to_string(size) + " bytes, shorter than the " +
                                      std::to_string(SECTOR_TABLE_SIZE) + "-byte table (" + lost + ")");
}

void checkEntryAlone(Walk& walk, uint16_t index, const SectorEntry& entry) {
    if (!dataBlockIsWhole(walk.file.size(), index)) {
        const uint32_t start = dataBlockOffset(index);
        walk.add(index, "data block at bytes " + std::to_string(start) + "-" +
                            std::to_string(start + SECTOR_SIZE - 1) + " lies beyond the end of the file (" +
                            std::to_string(walk.file.size()) + " bytes)");
    }
    if (entry.track > HIGHEST_TRACK)
        walk.add(index, "track " + std::to_string(entry.track) + " is above " + std::to_string(HIGHEST_TRACK));
    const uint8_t unknown = entry.flags & static_cast<uint8_t>(~KNOWN_ENTRY_FLAGS);
    if (unknown)
        walk.add(index, "flag bits " + hexByte(unknown) + " are not known (flags " + hexByte(entry.flags) + ")");
}

// What the entries of one side say together: their IDs, their count, their density.
struct SideSeen {
    std::map<uint8_t, uint16_t> firstEntryOfSector;
    uint16_t count = 0;
    uint16_t firstEntry = 0;
    bool densityReported = false;
};

void checkAgainstSide(Walk& walk, uint16_t index, const SectorEntry& entry, SideSeen& side,
                      const std::map<SideKey, uint16_t>& totals) {
    const SideKey key{entry.track, entrySide(entry)};
    if (side.count == 0) side.firstEntry = index;
    ++side.count;
    auto [first, isNew] = side.firstEntryOfSector.try_emplace(entry.sector, index);
    if (!isNew)
        walk.add(index, place(entry) + " again (first in entry " + std::to_string(first->second) + ")");
    if (side.count == TRACK_SLOT_COUNT + 1)
        walk.add(index, sideName(key) + " has " + std::to_string(totals.at(key)) +
                            " sectors; a side holds at most " + std::to_string(TRACK_SLOT_COUNT));
    const SectorEntry& head = walk.table.entries[side.firstEntry];
    if (!side.densityReported && ((head.flags ^ entry.flags) & FLAG_DOUBLE_DENSITY)) {
        side.densityReported = true;
        walk.add(index, sideName(key) + " is " + densityName(entry.flags) + " here, " +
                            densityName(head.flags) + " in entry " + std::to_string(side.firstEntry));
    }
}

void checkEntries(Walk& walk) {
    std::map<SideKey, uint16_t> totals;
    for (const SectorEntry& entry : walk.table.entries)
        if (entryIsUsed(entry)) ++totals[{entry.track, entrySide(entry)}];

    if (totals.empty()) walk.add(Finding::WHOLE_FILE, NO_ENTRIES);
    std::map<SideKey, SideSeen> sides;
    int firstFree = -1;
    bool laterReported = false;
    for (uint16_t index = 0; index < SECTOR_ENTRY_COUNT && !walk.enough(); ++index) {
        const SectorEntry& entry = walk.table.entries[index];
        if (!entryIsUsed(entry)) {
            if (firstFree < 0) firstFree = index;
            continue;
        }
        if (firstFree >= 0 && !laterReported) {
            laterReported = true;
            const auto later = std::count_if(walk.table.entries + index, walk.table.entries + SECTOR_ENTRY_COUNT,
                                             [](const SectorEntry& e) { return entryIsUsed(e); });
            walk.add(index, "used, but the first free entry is " + std::to_string(firstFree) + " (" +
                                std::to_string(later) + " used entries lie after it)");
        }
        checkEntryAlone(walk, index, entry);
        checkAgainstSide(walk, index, entry, sides[{entry.track, entrySide(entry)}], totals);
    }
}

void checkTail(Walk& walk) {
    int last = -1;
    for (uint16_t index = 0; index < SECTOR_ENTRY_COUNT; ++index)
        if (entryIsUsed(walk.table.entries[index])) last = index;
    const size_t end = last < 0 ? SECTOR_TABLE_SIZE : dataBlockOffset(static_cast<uint16_t>(last)) + SECTOR_SIZE;
    if (walk.file.size() <= end) return;
    const std::string after = last < 0 ? std::string("the table (no entry is used)")
                                       : "the last data block (entry " + std::to_string(last) +
                                             "'s, ending at byte " + std::to_string(end) + ")";
    const size_t extra = walk.file.size() - end;
    walk.add(Finding::WHOLE_FILE, std::to_string(extra) + (extra == 1 ? " byte after " : " bytes after ") + after);
}

}  // namespace

SectorTable readSectorTable(std::span<const uint8_t> file) {
    SectorTable table;
    clearSectorTable(table);
    std::copy_n(file.begin(), std::min<size_t>(file.size(), SECTOR_TABLE_SIZE), tableBytes(table));
    return table;
}

bool entryIsUsed(const SectorEntry& entry) { return entry.track != FREE_ENTRY_BYTE; }
uint8_t entrySide(const SectorEntry& entry) { return (entry.flags & FLAG_SIDE) ? 1 : 0; }

bool dataBlockIsWhole(size_t fileSize, uint16_t index) {
    return size_t{dataBlockOffset(index)} + SECTOR_SIZE <= fileSize;
}

std::vector<Finding> checkVirtualDisk(std::span<const uint8_t> file, size_t atMost) {
    Walk walk{file, readSectorTable(file), atMost, {}};
    checkSize(walk);
    if (!walk.enough()) checkEntries(walk);
    if (!walk.enough()) checkTail(walk);
    if (walk.findings.size() > atMost) walk.findings.resize(atMost);
    return walk.findings;
}

ForcedWrite forcedWriteOf(std::span<const uint8_t> file, size_t findings) {
    ForcedWrite forced;
    forced.findings = findings;
    const SectorTable table = readSectorTable(file);
    struct Collected {
        size_t count = 0;
        bool doubleDensity = false, mixed = false;
    };
    std::map<SideKey, Collected> sides;
    for (uint16_t index = 0; index < SECTOR_ENTRY_COUNT; ++index) {
        const SectorEntry& entry = table.entries[index];
        if (!entryIsUsed(entry)) continue;
        if (entry.track > HIGHEST_TRACK) {
            ++forced.aboveHighestTrack;
            continue;
        }
        Collected& side = sides[{entry.track, entrySide(entry)}];
        if (side.count == TRACK_SLOT_COUNT) {
            ++forced.beyondSideLimit;
            continue;
        }
        const bool doubleDensity = entry.flags & FLAG_DOUBLE_DENSITY;
        if (side.count > 0 && doubleDensity != side.doubleDensity) side.mixed = true;
        side.doubleDensity = doubleDensity;
        ++side.count;
    }
    for (const auto& [key, side] : sides) forced.mixedDensitySides += side.mixed;
    return forced;
}

std::string findingLine(const Finding& finding) {
    const std::string where =
        finding.entry == Finding::WHOLE_FILE ? std::string("file") : "entry " + std::to_string(finding.entry);
    return where + ": " + finding.what;
}

}  // namespace vdtool
