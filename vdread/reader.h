// What VDREAD's main flow and its ROM retrieval mode share: the run's state,
// the read loop and the file they write.
#pragma once

#include <stdint.h>

#include "frame/command_line.h"
#include "frame/dialogue.h"
#include "frame/track_buffer.h"
#include "image/virtual_disk.h"

namespace vdread {

// The sector numbers of a side in the order their ID fields passed the head.
struct SectorIdList {
    uint8_t ids[TRACK_SLOT_COUNT];
    uint8_t count;
};

// Everything a run keeps from one step to the next, set whole at its start.
struct ReaderState {
    Dialogue dialogue;
    uint8_t trackCount;
    uint8_t sideToggle;
    uint16_t fileHandle;
    SectorTable sectorTable;
    uint16_t nextEntryIndex;
    SectorIdList sectorIdList;
    // The distinct listed numbers in ascending order: the order of reading, and
    // slot i holds readOrder[i]. For a list of consecutive numbers this is
    // lowestSectorId + i; a gap or a repeat in the list then loses no data.
    uint8_t readOrder[TRACK_SLOT_COUNT];
    uint8_t readCount;
    TrackBuffer trackBuffer;
    uint8_t slotStatus[TRACK_SLOT_COUNT];
};

// Reads the listed sectors in ascending order of number into the slots, with
// the retry budget and the prompt; Retry and Abort are left to the caller.
SectorEnd readTrackSectors(ReaderState& state);
// The slot that holds the data of a listed sector number.
uint8_t slotOf(const ReaderState& state, uint8_t sector);
// The reader's way with a console break: looked at before each disk operation.
bool breakBeforeOperation();
// The last bytes of the file written at `offset`, then the close: a failure
// of either is a write error too, shown unless one has just been. Gives back
// `exitCode`.
uint8_t writeLastAndClose(const ReaderState& state, uint32_t offset, const void* bytes,
                          uint16_t count, uint8_t exitCode, bool writeErrorShown);

// The /R mode: copies the ROM image into the companion program file.
uint8_t retrieveRom(ReaderState& state, const CommandLine& line);

}  // namespace vdread
