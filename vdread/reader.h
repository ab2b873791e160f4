// What VDREAD's main flow and its ROM retrieval mode share: the side's
// sector list, the read loop and the file they write.
#pragma once

#include <stdint.h>

#include "frame/command_line.h"
#include "image/virtual_disk.h"

namespace vdread {

// The sector numbers of a side in the order their ID fields passed the head.
struct SectorIdList {
    uint8_t ids[TRACK_SLOT_COUNT];
    uint8_t count;
};

enum class ReadEnd : uint8_t { Read, Retry, Abort };

extern SectorIdList sectorIdList;
extern TrackBuffer trackBuffer;
extern uint8_t slotStatus[TRACK_SLOT_COUNT];
extern uint16_t fileHandle;

// Reads the listed sectors in ascending order of number into the slots, with
// the retry budget and the prompt; Retry and Abort are left to the caller.
ReadEnd readTrackSectors();
// The slot that holds the data of a listed sector number.
uint8_t slotOf(uint8_t sector);
// The reader's way with a console break: looked at before each disk operation.
bool breakBeforeOperation();

// The /R mode: copies the ROM image into the companion program file.
uint8_t retrieveRom(const CommandLine& line);

}  // namespace vdread
