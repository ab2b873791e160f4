// The programs' working storage for one side: the data of its sectors, one
// slot each, between the diskette and the virtual disk file.
#pragma once

#include <stdint.h>

#include "core/sector.h"

// 18 is the most sectors a side holds.
constexpr uint8_t TRACK_SLOT_COUNT = 18;
struct TrackBuffer {
    uint8_t slots[TRACK_SLOT_COUNT][SECTOR_SIZE];
};

void copySector(uint8_t* to, const uint8_t* from);
void clearSector(uint8_t* sector);
// Zeros in the sector's bytes after the first `kept`.
void clearSectorAfter(uint8_t* sector, uint16_t kept);
