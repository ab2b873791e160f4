#include "image/virtual_disk.h"

void clearSectorTable(SectorTable& table) {
    uint8_t* bytes = tableBytes(table);
    for (uint16_t i = 0; i < SECTOR_TABLE_SIZE; ++i) bytes[i] = FREE_ENTRY_BYTE;
}

namespace {
uint8_t sideOf(uint8_t flags) { return (flags & FLAG_SIDE) != 0 ? 1 : 0; }
}  // namespace

void indexSides(const SectorTable& table, SideIndex& index) {
    for (auto& track : index.first) {
        for (uint16_t& first : track) first = NO_ENTRY;
    }
    // From the last entry back, so that each side's chain runs in table order.
    for (uint16_t i = SECTOR_ENTRY_COUNT; i-- > 0;) {
        const SectorEntry& entry = table.entries[i];
        index.next[i] = NO_ENTRY;
        if (entry.track >= INDEXED_TRACKS) continue;
        uint16_t& first = index.first[entry.track][sideOf(entry.flags)];
        index.next[i] = first;
        first = i;
    }
}

uint16_t firstEntryOf(const SideIndex& index, uint8_t track, uint8_t sideFlag) {
    return index.first[track][sideOf(sideFlag)];
}
