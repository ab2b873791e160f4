// The validity of a virtual disk file: everything in it that VDREAD would
// never have written and that VDWRITE would write wrongly or not at all.
// `vdtool check` prints the findings; `vdtool write` refuses a file that has any.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/virtual_disk.h"

namespace vdtool {

// The table as VDWRITE reads it: a file shorter than the table leaves free entries.
SectorTable readSectorTable(std::span<const uint8_t> file);

bool entryIsUsed(const SectorEntry& entry);
uint8_t entrySide(const SectorEntry& entry);  // 0 or 1
// Entry `index`'s 256 bytes all lie inside a file of `fileSize` bytes.
bool dataBlockIsWhole(size_t fileSize, uint16_t index);

// The flag bits that mean something; the others are unknown.
constexpr uint8_t KNOWN_ENTRY_FLAGS = FLAG_DOUBLE_DENSITY | FLAG_DELETED_ANY | FLAG_SIDE | FLAG_CRC_ERROR;
constexpr uint8_t HIGHEST_TRACK = 79;

struct Finding {
    static constexpr int WHOLE_FILE = -1;
    int entry = WHOLE_FILE;  // the entry's index, or WHOLE_FILE
    std::string what;
};

// The finding of a file whose table names no sector: there is nothing in it to write.
constexpr const char* NO_ENTRIES = "no entry is used: the file holds no sector";

// In order: the file's size, then the entries by index, then what follows
// the data; the first `atMost` of them (the check stops there: a file that
// is no virtual disk has a finding in nearly every entry).
std::vector<Finding> checkVirtualDisk(std::span<const uint8_t> file, size_t atMost = SIZE_MAX);

// What VDWRITE makes of a file it is made to write despite its findings,
// by its own rule: the sides of tracks 0 to 79, each its first 18 entries in
// table order, in the density of the last of them.
struct ForcedWrite {
    size_t findings = 0;
    size_t aboveHighestTrack = 0;  // sectors of tracks above 79: never written
    size_t beyondSideLimit = 0;    // the 19th sector of a side and after: never written
    size_t mixedDensitySides = 0;  // sides written in one density that their entries do not share
};
ForcedWrite forcedWriteOf(std::span<const uint8_t> file, size_t findings);

// "entry 12: what" or "file: what".
std::string findingLine(const Finding& finding);

}  // namespace vdtool
