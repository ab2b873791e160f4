// VDREAD: reads a diskette side by side into a new virtual disk file. The file
// is a valid virtual disk at every moment: its table is written when it is
// created and again after each side, so a run that is cut short keeps every
// side stored completely and names nothing else.
#include "vdread/reader.h"

#include "floppy/disk.h"
#include "frame/dialogue.h"
#include "frame/os.h"
#include "platform/platform.h"

namespace vdread {

SectorIdList sectorIdList;
TrackBuffer trackBuffer;
uint8_t slotStatus[TRACK_SLOT_COUNT];
uint16_t fileHandle;

namespace {

constexpr ProgressLine READER_TRACK_LINE = {"\rAnalysing track 00, head 0            $", 17, 26,
                                            NO_DIGITS};
constexpr ProgressLine READER_SECTOR_LINE = {"\rReading   track 00, head 0, sector 00 $", 17, 26,
                                             36};

constexpr char TEXT_UNABLE_TO_CREATE[] = "Unable to create specified virtual disk.$";
constexpr char TEXT_WARNING[] = "\r\nWarning!  May not have found all sectors on track.$";

constexpr DiskStatus RECORDED_STATUS_MASK =
    STATUS_WRITE_PROTECT | STATUS_DELETED_MARK | STATUS_CRC_ERROR;  // 0x68
constexpr uint8_t ANALYSED_TRACKS = 2;
constexpr uint8_t DENSITY_PROBE_SECTOR = 1;
constexpr uint8_t ID_FIELD_SECTOR = 2;  // byte of the ID field in the TransferBuffer
// Sector counts of the formats the analysis expects to see whole.
constexpr uint8_t FULL_COUNT_MFM = 18;
constexpr uint8_t FULL_COUNT_FM = 10;

// The distinct listed numbers in ascending order: the order of reading, and
// slot i holds readOrder[i]. For a list of consecutive numbers this is
// lowestSectorId + i; a gap or a repeat in the list then loses no data.
uint8_t readOrder[TRACK_SLOT_COUNT];
uint8_t readCount;

SectorTable sectorTable;
uint16_t nextEntryIndex;
uint8_t trackCount;
uint8_t sideToggle;

enum class AnalysisEnd : uint8_t { Listed, Retry, Abort, PassOver };
enum class SideEnd : uint8_t { Stored, PassedOver, Abort, WriteFailed };

void buildReadOrder() {
    readCount = 0;
    for (uint8_t j = 0; j < sectorIdList.count; ++j) {
        const uint8_t id = sectorIdList.ids[j];
        uint8_t at = 0;
        while (at < readCount && readOrder[at] < id) ++at;
        if (at < readCount && readOrder[at] == id) continue;
        for (uint8_t k = readCount; k > at; --k) readOrder[k] = readOrder[k - 1];
        readOrder[at] = id;
        ++readCount;
    }
}

// Reads one sector into slot i: attempts while the budget lasts, the line
// printed before every attempt.
ReadEnd readSlot(uint8_t i) {
    for (;;) {
        setSectorDigits(driveContext.sector);
        printProgressLine(sectorLine);
        if (breakBeforeOperation()) return ReadEnd::Abort;
        const DiskStatus status = readSector();
        slotStatus[i] = status & RECORDED_STATUS_MASK;
        if ((status & READ_FAILURE_MASK) == 0) break;
        if (countFailedAttempt()) continue;
        const PromptAnswer answer = reportFailure(TEXT_READ_ERROR);
        if (answer == PromptAnswer::Abort) return ReadEnd::Abort;
        if (answer == PromptAnswer::Retry) return ReadEnd::Retry;
        break;  // Ignore: the sector is taken as read
    }
    copySector(trackBuffer.slots[i], transferBuffer());
    return ReadEnd::Read;
}

DiskStatus nextSectorId(uint8_t& id) {
    if (breakBeforeOperation()) return STATUS_NOT_READY;
    const DiskStatus status = readSectorId();
    id = transferBuffer()[ID_FIELD_SECTOR];
    return status;
}

// Lists the IDs from the one after the density probe until the first comes
// round again. A side with more than 18 keeps the first 18 and is warned of.
AnalysisEnd analyseTrack() {
    printProgressLine(trackLine);
    const uint8_t side = driveContext.flags & FLAG_SIDE;
    const uint8_t densityBefore = driveContext.flags & FLAG_DOUBLE_DENSITY;
    driveContext.flags = side;
    driveContext.sector = DENSITY_PROBE_SECTOR;
    if (breakBeforeOperation()) return AnalysisEnd::Abort;
    if ((readSector() & READ_FAILURE_MASK) != 0) driveContext.flags |= FLAG_DOUBLE_DENSITY;

    SectorIdList found{};
    bool overflow = false;
    for (;;) {
        uint8_t id = 0;
        const DiskStatus status = nextSectorId(id);
        if (platform::consoleBreakRequested()) return AnalysisEnd::Abort;
        if ((status & READ_FAILURE_MASK) != 0) {
            switch (reportFailure(TEXT_READ_ERROR)) {
                case PromptAnswer::Abort: return AnalysisEnd::Abort;
                case PromptAnswer::Retry: return AnalysisEnd::Retry;
                case PromptAnswer::Ignore:
                    // No list to read by: the side is passed over and the last
                    // complete analysis still serves the sides that follow.
                    driveContext.flags = static_cast<uint8_t>(side | densityBefore);
                    return AnalysisEnd::PassOver;
            }
        }
        if (found.count > 0 && id == found.ids[0]) break;
        if (found.count == TRACK_SLOT_COUNT) {
            overflow = true;
            break;
        }
        found.ids[found.count++] = id;
    }
    sectorIdList = found;
    if (overflow || (found.count != FULL_COUNT_MFM && found.count != FULL_COUNT_FM)) {
        os::printLine(TEXT_WARNING);
    }
    return AnalysisEnd::Listed;
}

// The side's data blocks in list order, then its entries: first in memory,
// then on disk, so that the table on disk never names a block not written.
bool storeTrack() {
    for (uint8_t j = 0; j < sectorIdList.count; ++j) {
        if (!os::writeAll(fileHandle, trackBuffer.slots[slotOf(sectorIdList.ids[j])], SECTOR_SIZE)) {
            return false;
        }
    }
    const uint16_t first = nextEntryIndex;
    for (uint8_t j = 0; j < sectorIdList.count; ++j) {
        SectorEntry& entry = sectorTable.entries[nextEntryIndex++];
        entry.track = driveContext.track;
        entry.sector = sectorIdList.ids[j];
        entry.flags = static_cast<uint8_t>(driveContext.flags | slotStatus[slotOf(entry.sector)]);
    }
    const uint16_t length = static_cast<uint16_t>(SECTOR_ENTRY_SIZE * sectorIdList.count);
    return os::writeAt(fileHandle, entryOffset(first), &sectorTable.entries[first], length) &&
           os::seekTo(fileHandle, dataBlockOffset(nextEntryIndex));
}

SideEnd processSide() {
    bool analyse = driveContext.track < ANALYSED_TRACKS;
    for (;;) {
        if (analyse) {
            switch (analyseTrack()) {
                case AnalysisEnd::Listed: break;
                case AnalysisEnd::Retry: continue;
                case AnalysisEnd::Abort: return SideEnd::Abort;
                case AnalysisEnd::PassOver: return SideEnd::PassedOver;
            }
        }
        switch (readTrackSectors()) {
            case ReadEnd::Read: return storeTrack() ? SideEnd::Stored : SideEnd::WriteFailed;
            case ReadEnd::Retry: analyse = true; continue;
            case ReadEnd::Abort: return SideEnd::Abort;
        }
    }
}

// The whole table at the front, then the close; a failure of either is a
// write error too (unless one has just been shown).
uint8_t finishImage(uint8_t exitCode, bool writeErrorShown) {
    const bool written = os::writeAt(fileHandle, 0, tableBytes(sectorTable), SECTOR_TABLE_SIZE);
    const bool closed = os::closeFile(fileHandle);
    if (!(written && closed) && !writeErrorShown) os::printLine(TEXT_WRITE_ERROR);
    return exitCode;
}

uint8_t readDiskette() {
    driveContext.track = 0;
    driveContext.flags = 0;
    for (;;) {
        switch (processSide()) {
            case SideEnd::Stored:
            case SideEnd::PassedOver: break;
            case SideEnd::Abort: return finishImage(abortExitCode(), false);
            case SideEnd::WriteFailed:
                os::printLine(TEXT_WRITE_ERROR);
                return finishImage(EXIT_OK, true);
        }
        stepHeadDigits();
        driveContext.flags ^= sideToggle;
        if ((driveContext.flags & FLAG_SIDE) != 0) continue;
        ++driveContext.track;
        stepTrackDigits();
        if (driveContext.track == trackCount) {
            os::printLine(TEXT_DONE);
            return finishImage(EXIT_OK, false);
        }
    }
}

// A drive beyond D: has no place in the table: it counts as type 0.
uint8_t selectedDriveType() {
    return driveContext.drive < DRIVE_COUNT ? driveContext.driveTypes[driveContext.drive]
                                            : DRIVE_TYPE_360K;
}

}  // namespace

uint8_t slotOf(uint8_t sector) {
    for (uint8_t i = 0; i < readCount; ++i) {
        if (readOrder[i] == sector) return i;
    }
    return 0;  // every listed number is in the read order
}

ReadEnd readTrackSectors() {
    buildReadOrder();
    for (uint8_t i = 0; i < readCount; ++i) {
        driveContext.sector = readOrder[i];
        const ReadEnd end = readSlot(i);
        if (end != ReadEnd::Read) return end;
    }
    return ReadEnd::Read;
}

bool breakBeforeOperation() { return platform::consoleBreakRequested(); }

}  // namespace vdread

uint8_t programMain() {
    using namespace vdread;
    driveContext = DriveContext{};
    startDialogue(READER_TRACK_LINE, READER_SECTOR_LINE);
    CommandLine line;
    if (!parseCommandLine(Program::Reader, line)) return EXIT_OK;
    trackCount = line.trackCount;
    sideToggle = line.sideToggle;
    sectorIdList = SectorIdList{};
    nextEntryIndex = 0;
    clearSectorTable(sectorTable);

    queryDriveTypes();
    const uint8_t type = selectedDriveType();
    if (type == DRIVE_TYPE_720K || type == DRIVE_TYPE_1440K) {
        trackCount = HIGH_DENSITY_TRACK_COUNT;
        sideToggle = SIDE_TOGGLE_BOTH_SIDES;
    }
    if (line.romMode) return retrieveRom(line);

    if (!os::createFile(line.fileName, fileHandle)) {
        os::printLine(TEXT_UNABLE_TO_CREATE);
        return EXIT_OK;
    }
    // A free table from the start: the file names no sector it does not hold.
    if (!os::writeAll(fileHandle, tableBytes(sectorTable), SECTOR_TABLE_SIZE) ||
        !os::seekTo(fileHandle, DATA_AREA_OFFSET)) {
        os::printLine(TEXT_WRITE_ERROR);
        os::closeFile(fileHandle);
        return EXIT_OK;
    }
    return readDiskette();
}
