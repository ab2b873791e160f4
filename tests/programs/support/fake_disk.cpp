#include "tests/programs/support/fake_disk.h"

#include <algorithm>

#include "tests/programs/support/fake_platform.h"

namespace fake {

namespace {

Disk* current = new Disk;

uint8_t headOf(uint8_t flags) { return (flags & FLAG_SIDE) != 0 ? 1 : 0; }
bool mfmOf(uint8_t flags) { return (flags & FLAG_DOUBLE_DENSITY) != 0; }

Call& logCall(Op op, uint16_t argument = 0) {
    Disk& d = disk();
    if (d.breakAtCall != 0 && d.calls.size() + 1 == d.breakAtCall) state().breakRequested = true;
    if (d.snapshotAtCall != 0 && d.calls.size() + 1 == d.snapshotAtCall) {
        d.snapshot = file(d.snapshotFile);
    }
    const DriveContext& c = driveContext;
    d.calls.push_back({op, c.drive, c.doubleStepShift, c.track, c.sector, c.flags, argument, {}});
    return d.calls.back();
}

Side* currentSide() {
    auto it = disk().sides.find({driveContext.track, headOf(driveContext.flags)});
    return it == disk().sides.end() ? nullptr : &it->second;
}

DiskStatus popOr(std::deque<DiskStatus>& queue, DiskStatus otherwise) {
    if (queue.empty()) return otherwise;
    const DiskStatus status = queue.front();
    queue.pop_front();
    return status;
}

}  // namespace

Disk& disk() { return *current; }

void resetDisk() {
    delete current;
    current = new Disk;
}

uint8_t sectorByte(uint8_t track, uint8_t head, uint8_t id, uint16_t i) {
    return static_cast<uint8_t>(track * 7 + head * 101 + id * 31 + i);
}

uint8_t corruptedByte(uint8_t track, uint8_t head, uint8_t id, uint16_t i) {
    return static_cast<uint8_t>(sectorByte(track, head, id, i) ^ 0xA5);
}

Side sideOf(const std::vector<uint8_t>& ids, bool mfm) {
    Side side;
    for (uint8_t id : ids) side.sectors.push_back({id, mfm, false, {}, -1, -1, 1});
    return side;
}

std::vector<Call> callsOf(Op op) {
    std::vector<Call> found;
    for (const Call& call : disk().calls) {
        if (call.op == op) found.push_back(call);
    }
    return found;
}

}  // namespace fake

using fake::disk;

void queryDriveTypes() {
    fake::logCall(fake::Op::QueryDriveTypes);
    for (uint8_t i = 0; i < DRIVE_COUNT; ++i) driveContext.driveTypes[i] = disk().driveTypes[i];
}

// Finds the sector of that number in the context's density and leaves the
// head behind it; a sector that is not there, or a drive not ready, leaves
// the buffer alone, and a transfer that loses data stops half-way.
DiskStatus readSector() {
    fake::logCall(fake::Op::ReadSector);
    fake::Side* side = fake::currentSide();
    if (side == nullptr) return STATUS_NOT_FOUND;
    const uint8_t head = fake::headOf(driveContext.flags);
    for (size_t k = 0; k < side->sectors.size(); ++k) {
        fake::Sector& sector = side->sectors[k];
        if (sector.id != driveContext.sector || sector.mfm != fake::mfmOf(driveContext.flags)) continue;
        side->nextId = (k + 1) % side->sectors.size();
        const DiskStatus fault = fake::popOr(sector.faults, 0);
        if ((fault & (STATUS_NOT_FOUND | STATUS_NOT_READY)) != 0) return fault;
        const bool crc = (fault & STATUS_CRC_ERROR) != 0;
        const uint16_t moved = (fault & STATUS_LOST_DATA) != 0 ? SECTOR_SIZE / 2 : SECTOR_SIZE;
        for (uint16_t i = 0; i < moved; ++i) {
            transferBuffer()[i] = crc ? fake::corruptedByte(driveContext.track, head, sector.id, i)
                                      : fake::sectorByte(driveContext.track, head, sector.id, i);
        }
        return static_cast<DiskStatus>(fault | (sector.deleted ? STATUS_DELETED_MARK : 0));
    }
    return STATUS_NOT_FOUND;
}

DiskStatus writeSector(uint8_t deletedMarkChoice) {
    fake::Call& call = fake::logCall(fake::Op::WriteSector, deletedMarkChoice);
    call.data.assign(transferBuffer(), transferBuffer() + SECTOR_SIZE);
    return fake::popOr(disk().writeStatuses, 0);
}

// The next ID field of the context's density to pass the head.
DiskStatus readSectorId() {
    fake::logCall(fake::Op::ReadSectorId);
    fake::Side* side = fake::currentSide();
    if (side == nullptr || side->sectors.empty()) return STATUS_NOT_FOUND;
    const DiskStatus fault = fake::popOr(side->idFaults, 0);
    if (fault != 0) return fault;
    for (size_t n = 0; n < side->sectors.size(); ++n) {
        const fake::Sector& sector = side->sectors[side->nextId];
        side->nextId = (side->nextId + 1) % side->sectors.size();
        if (sector.mfm != fake::mfmOf(driveContext.flags)) continue;
        transferBuffer()[0] = sector.cylinder < 0 ? driveContext.track : uint8_t(sector.cylinder);
        transferBuffer()[1] = sector.head < 0 ? fake::headOf(driveContext.flags) : uint8_t(sector.head);
        transferBuffer()[2] = sector.id;
        transferBuffer()[3] = sector.sizeCode;
        return 0;
    }
    return STATUS_NOT_FOUND;
}

DiskStatus senseDriveStatus() {
    fake::logCall(fake::Op::SenseDriveStatus);
    return 0;
}

DiskStatus formatTrack(uint16_t imageLength) {
    fake::Call& call = fake::logCall(fake::Op::FormatTrack, imageLength);
    call.data.assign(transferBuffer(), transferBuffer() + imageLength);
    return fake::popOr(disk().formatStatuses, 0);
}
