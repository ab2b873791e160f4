// What VDREAD's main flow and its ROM retrieval mode share: the run's state,
// the read loop and the file they write.
#pragma once

#include <stdint.h>

#include "image/virtual_disk.h"
#include "shared/command_line.h"
#include "shared/dialogue.h"
#include "shared/track_buffer.h"

namespace vdread {

// The sector numbers of a side in the order their ID fields passed the head.
struct SectorIdList {
    uint8_t ids[TRACK_SLOT_COUNT];
    uint8_t count;
};

constexpr uint16_t SECTOR_NUMBERS = 256;  // a sector number is one byte
// The sectors of the ROM image /R copies.
constexpr uint8_t ROM_IMAGE_SECTORS = 56;

// Everything a run keeps from one step to the next, set whole at its start.
struct ReaderState {
    Dialogue dialogue;
    uint8_t trackCount;
    uint8_t sideToggle;
    uint16_t fileHandle;
    // False while an existing file of the name is kept: it is replaced only
    // when the first side with sectors is stored.
    bool fileOpen;
    // /R keeps no table: the image it gathers takes the table's place.
    union {
        SectorTable sectorTable;
        uint8_t romSectors[ROM_IMAGE_SECTORS][SECTOR_SIZE];
    };
    uint16_t nextEntryIndex;
    // The side's list, from its own analysis (or ROM retrieval's fixed one).
    SectorIdList list;
    // The distinct listed numbers in ascending order: the order of reading, and
    // slot i holds readOrder[i]. For a list of consecutive numbers this is
    // lowestSectorId + i; a gap or a repeat in the list then loses no data.
    uint8_t readOrder[TRACK_SLOT_COUNT];
    uint8_t readCount;
    // The slot of each number in readOrder; 0 for any other.
    uint8_t slotOfSector[SECTOR_NUMBERS];
    TrackBuffer trackBuffer;
    // Entry flags of slot i's data (FLAG_DELETED, FLAG_CRC_ERROR), and whether
    // any data came for it at all: a sector never found has none and is not stored.
    uint8_t slotFlags[TRACK_SLOT_COUNT];
    bool slotHeld[TRACK_SLOT_COUNT];
};

// The list that serves the side being read.
SectorIdList& sideList(ReaderState& state);

// Reads the listed sectors in ascending order of number into the slots, with
// the retry budget and the prompt; Retry and Abort are left to the caller.
SectorEnd readTrackSectors(ReaderState& state);
// The slot that holds the data of a listed sector number.
uint8_t slotOf(const ReaderState& state, uint8_t sector);
// The reader's way with a console break: looked at before each disk operation.
bool breakBeforeOperation();
// The last bytes of the file written at `offset`, then the close: a failure
// of either is a write error too, shown unless one has just been. Gives back
// `exitCode`, or EXIT_WRITE_FAILED when either failed.
uint8_t writeLastAndClose(const ReaderState& state, uint32_t offset, const void* bytes,
                          uint16_t count, uint8_t exitCode, bool writeErrorShown);

// The /R mode: copies the ROM image into the companion program file.
uint8_t retrieveRom(ReaderState& state, const CommandLine& line);

}  // namespace vdread
