// The virtual disk file: an 8704-byte table of sector entries, then the
// 256-byte data blocks, tied to the entries by index alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/sector.h"  // SECTOR_SIZE, and FLAG_DOUBLE_DENSITY and FLAG_SIDE of the entry flags

constexpr uint16_t SECTOR_ENTRY_COUNT = 2901;
constexpr uint16_t SECTOR_ENTRY_SIZE = 3;
constexpr uint16_t SECTOR_TABLE_SIZE = 8704;  // the entries and one trailing byte
constexpr uint32_t DATA_AREA_OFFSET = SECTOR_TABLE_SIZE;

constexpr uint8_t FREE_ENTRY_BYTE = 0xFF;  // every byte of a free entry

// Entry flags besides the density and side bits of core/sector.h.
constexpr uint8_t FLAG_DELETED_ANY = 0x60;
constexpr uint8_t FLAG_DELETED = 0x20;
constexpr uint8_t FLAG_CRC_ERROR = 0x08;

struct SectorEntry {
    uint8_t track;   // as recorded in the ID field; FREE_ENTRY_BYTE when free
    uint8_t sector;  // R byte of the ID field
    uint8_t flags;
};

struct SectorTable {
    SectorEntry entries[SECTOR_ENTRY_COUNT];
    uint8_t trailing;  // not an entry; written as FREE_ENTRY_BYTE
};

static_assert(sizeof(SectorEntry) == SECTOR_ENTRY_SIZE, "entries are packed bytes");
static_assert(sizeof(SectorTable) == SECTOR_TABLE_SIZE, "the table is the file's head");

// Every byte FREE_ENTRY_BYTE: an empty table, and what a short file leaves unread.
void clearSectorTable(SectorTable& table);

// Where entry `index` and its data block lie in the file.
constexpr uint32_t entryOffset(uint16_t index) { return uint32_t{SECTOR_ENTRY_SIZE} * index; }
constexpr uint32_t dataBlockOffset(uint16_t index) {
    return DATA_AREA_OFFSET + uint32_t{SECTOR_SIZE} * index;
}

// The entries of each side of tracks 0 to INDEXED_TRACKS - 1, each side's in
// table order: found once from the table, so that the sectors of a side are
// not looked for among all 2901 entries. A free entry's track byte (FFh) is
// no indexed track.
constexpr uint8_t INDEXED_TRACKS = 80;
constexpr uint8_t INDEXED_SIDES = 2;
constexpr uint16_t NO_ENTRY = 0xFFFF;
struct SideIndex {
    uint16_t first[INDEXED_TRACKS][INDEXED_SIDES];  // NO_ENTRY for a side without entries
    uint16_t next[SECTOR_ENTRY_COUNT];              // the same side's next entry
};
void indexSides(const SectorTable& table, SideIndex& index);
// The first entry of the side that `sideFlag` (FLAG_SIDE or 0) names.
uint16_t firstEntryOf(const SideIndex& index, uint8_t track, uint8_t sideFlag);

// Either deleted-mark bit of an entry's flags counts as deleted.
constexpr bool entryIsDeleted(uint8_t entryFlags) {
    return (entryFlags & FLAG_DELETED_ANY) != 0;
}

inline const uint8_t* tableBytes(const SectorTable& table) {
    return reinterpret_cast<const uint8_t*>(&table);
}
inline uint8_t* tableBytes(SectorTable& table) { return reinterpret_cast<uint8_t*>(&table); }
