#include "shared/track_buffer.h"

// The compiler's block moves: a byte loop costs every sector several times over.
void copySector(uint8_t* to, const uint8_t* from) { __builtin_memcpy(to, from, SECTOR_SIZE); }

void clearSector(uint8_t* sector) { __builtin_memset(sector, 0, SECTOR_SIZE); }

void clearSectorAfter(uint8_t* sector, uint16_t kept) {
    if (kept < SECTOR_SIZE) __builtin_memset(sector + kept, 0, SECTOR_SIZE - kept);
}
