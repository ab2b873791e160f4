#include "image/virtual_disk.h"

void clearSectorTable(SectorTable& table) {
    uint8_t* bytes = tableBytes(table);
    for (uint16_t i = 0; i < SECTOR_TABLE_SIZE; ++i) bytes[i] = FREE_ENTRY_BYTE;
}

bool entryBelongsTo(const SectorEntry& entry, uint8_t track, uint8_t sideFlag) {
    return entry.track == track && (entry.flags & FLAG_SIDE) == sideFlag;
}
