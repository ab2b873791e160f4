// A scripted stand-in for the six disk operations: a small diskette model
// that answers reads and ID reads, scripted statuses for writes and formats,
// and a log of every call with the DriveContext as it stood.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "floppy/operations.h"

namespace fake {

enum class Op { QueryDriveTypes, ReadSector, WriteSector, ReadSectorId, SenseDriveStatus, FormatTrack };

struct Call {
    Op op;
    uint8_t drive, doubleStepShift, track, sector, flags;
    uint16_t argument;          // the deleted-mark choice or the image length
    std::vector<uint8_t> data;  // what a write or format took from the TransferBuffer
};

struct Sector {
    uint8_t id;
    bool mfm = true;
    bool deleted = false;
    // Statuses of the next reads of this sector, one per read; then success.
    std::deque<DiskStatus> faults;
    // The ID field's other bytes where they differ from the side's own
    // cylinder, head and 256-byte size code.
    int cylinder = -1, head = -1;
    uint8_t sizeCode = 1;
};

struct Side {
    std::vector<Sector> sectors;  // in physical order around the track
    size_t nextId = 0;            // the ID field that passes the head next
    std::deque<DiskStatus> idFaults;  // statuses of the next ID reads
};

struct Disk {
    std::map<std::pair<uint8_t, uint8_t>, Side> sides;  // (track, head)
    uint8_t driveTypes[DRIVE_COUNT] = {0, 0, 0, 0};
    std::deque<DiskStatus> writeStatuses;   // of the next writes; then 0
    std::deque<DiskStatus> formatStatuses;  // of the next formats; then 0
    std::vector<Call> calls;
    // Before the call with this number (from 1) a console break comes in.
    size_t breakAtCall = 0;
    // At the call with this number (from 1) the file's bytes are kept, as a
    // run killed there would leave them.
    size_t snapshotAtCall = 0;
    std::string snapshotFile = "DISK1.DSK";
    std::vector<uint8_t> snapshot;
};

Disk& disk();
void resetDisk();

// The bytes a sector holds: distinct for every track, head and number.
uint8_t sectorByte(uint8_t track, uint8_t head, uint8_t id, uint16_t i);
// What a read with a CRC error leaves in the buffer.
uint8_t corruptedByte(uint8_t track, uint8_t head, uint8_t id, uint16_t i);

// A side of `ids` in physical order, all in one density.
Side sideOf(const std::vector<uint8_t>& ids, bool mfm = true);

std::vector<Call> callsOf(Op op);

}  // namespace fake
