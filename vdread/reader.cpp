// VDREAD: reads a diskette side by side into a new virtual disk file. The file
// is a valid virtual disk at every moment: its table is written when it is
// created and again after each side, so a run that is cut short keeps every
// side stored completely and names nothing else. An existing file of the name
// is replaced only when the first side with sectors is stored, so a run that
// stores nothing leaves it as it was.
#include "vdread/reader.h"

#include "floppy/operations.h"
#include "platform/platform.h"
#include "shared/observer.h"
#include "shared/os.h"

namespace vdread {

namespace {

constexpr ProgressLine READER_TRACK_LINE = {"\rAnalysing track 00, head 0            $", 17, 26,
                                            NO_DIGITS};
constexpr ProgressLine READER_SECTOR_LINE = {"\rReading   track 00, head 0, sector 00 $", 17, 26,
                                             36};

constexpr char TEXT_UNABLE_TO_CREATE[] = "Unable to create specified virtual disk.$";
constexpr char TEXT_NOT_ALL_FOUND[] = "Warning!  May not have found all sectors on track.$";
constexpr char TEXT_OTHER_SIZE[] = "Warning!  Sectors not of 256 bytes left out.$";
constexpr char TEXT_OTHER_PLACE[] = "Warning!  Sectors of another track or head left out.$";
constexpr char TEXT_OVER_FULL[] = "Warning!  More than 18 sectors on track; the rest left out.$";

// A read's status goes into the sector's entry flags as it stands.
constexpr DiskStatus RECORDED_STATUS_MASK =
    STATUS_WRITE_PROTECT | STATUS_DELETED_MARK | STATUS_CRC_ERROR;  // 0x68
static_assert(STATUS_DELETED_MARK == FLAG_DELETED, "a deleted mark is stored as read");
static_assert(STATUS_CRC_ERROR == FLAG_CRC_ERROR, "a CRC error is stored as read");

// "Data transferred": neither STATUS_NOT_FOUND nor STATUS_NOT_READY, so the
// controller met the sector's data field. A CRC error has its data whole; a
// transfer with STATUS_LOST_DATA (an overrun or a short DMA count) has them
// incomplete.
constexpr DiskStatus NO_DATA_MASK = STATUS_NOT_FOUND | STATUS_NOT_READY;

constexpr bool dataTransferred(DiskStatus status) { return (status & NO_DATA_MASK) == 0; }

// The entry flags of data that came through: incomplete data count as a CRC error.
constexpr uint8_t recordedFlags(DiskStatus status) {
    return static_cast<uint8_t>((status & RECORDED_STATUS_MASK) |
                                ((status & STATUS_LOST_DATA) != 0 ? FLAG_CRC_ERROR : 0));
}

// ID fields an analysis reads at most while it waits for its first to come
// round again: more than a side of the smallest sectors holds.
constexpr uint8_t ID_READ_LIMIT = 40;

enum class AnalysisEnd : uint8_t { Listed, Retry, Abort, PassOver };
enum class SideEnd : uint8_t { Stored, PassedOver, Abort, WriteFailed };

// One run at a time: static storage, for the table and the track data are
// far larger than the stack.
ReaderState runState;

uint8_t headOfSide() { return (driveContext.flags & FLAG_SIDE) != 0 ? 1 : 0; }

void buildReadOrder(ReaderState& state) {
    const SectorIdList& list = sideList(state);
    for (uint8_t i = 0; i < state.readCount; ++i) state.slotOfSector[state.readOrder[i]] = 0;
    state.readCount = 0;
    for (uint8_t j = 0; j < list.count; ++j) {
        const uint8_t id = list.ids[j];
        // From the end: the IDs mostly come in order, so most go last at once.
        uint8_t at = state.readCount;
        while (at > 0 && state.readOrder[at - 1] > id) --at;
        if (at > 0 && state.readOrder[at - 1] == id) continue;
        for (uint8_t k = state.readCount; k > at; --k) state.readOrder[k] = state.readOrder[k - 1];
        state.readOrder[at] = id;
        ++state.readCount;
    }
    for (uint8_t i = 0; i < state.readCount; ++i) state.slotOfSector[state.readOrder[i]] = i;
}

// Reads one sector into slot i: attempts while the budget lasts, the line
// printed before every attempt. The slot keeps the data of the last attempt
// that transferred any.
SectorEnd attemptSlot(ReaderState& state, uint8_t i) {
    uint8_t* const slot = state.trackBuffer.slots[i];
    for (;;) {
        setSectorDigits(state.dialogue, driveContext.sector);
        printProgressLine(state.dialogue.sectorLine);
        if (breakBeforeOperation()) return SectorEnd::Abort;
        // A transfer cut short leaves zeros behind its bytes, not another sector's.
        clearSector(transferBuffer());
        const DiskStatus status = readSector();
        observe({.event = WatchEvent::Attempt, .place = placeOf(driveContext), .step = ObservedStep::Read, .status = status});
        if (dataTransferred(status)) {
            copySector(slot, transferBuffer());
            state.slotFlags[i] = recordedFlags(status);
            state.slotHeld[i] = true;
        }
        if ((status & READ_FAILURE_MASK) == 0) break;
        if (countFailedAttempt(state.dialogue)) continue;
        const SectorEnd end = reportSectorFailure(state.dialogue, TEXT_READ_ERROR);
        if (end != SectorEnd::Done) return end;
        break;  // Ignore: the sector is taken as read, if anything of it was
    }
    return SectorEnd::Done;
}

// The slot holds zeros where no attempt brought data; cleared only then,
// since a transfer overwrites all of it.
SectorEnd readSlot(ReaderState& state, uint8_t i) {
    state.slotFlags[i] = 0;
    state.slotHeld[i] = false;
    const SectorEnd end = attemptSlot(state, i);
    if (!state.slotHeld[i]) clearSector(state.trackBuffer.slots[i]);
    return end;
}

// The side's sectors in the order their IDs passed the head.
void observeSide(const SectorIdList& list) {
    observe({.event = WatchEvent::SideBegun, .place = placeOf(driveContext)});
    for (uint8_t j = 0; j < list.count; ++j)
        observe({.event = WatchEvent::Listed, .place = placeOf(driveContext), .sector = list.ids[j]});
}

DiskStatus nextSectorId() {
    if (breakBeforeOperation()) return STATUS_NOT_READY;
    return readSectorId();
}

// What an analysis saw of the side besides its list.
struct IdScan {
    uint8_t first[ID_FIELD_SIZE];  // the first ID field met, whatever it names
    uint8_t seen;
    bool wholeTrack;   // the first came round again
    bool repeated;     // a listed number was met again before that
    bool otherSize;
    bool otherPlace;   // another track or head
    bool overFull;
};

bool sameIdField(const uint8_t* a, const uint8_t* b) {
    for (uint8_t i = 0; i < ID_FIELD_SIZE; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool listed(const SectorIdList& list, uint8_t id) {
    for (uint8_t j = 0; j < list.count; ++j) {
        if (list.ids[j] == id) return true;
    }
    return false;
}

// Lists the ID field if the virtual disk can hold its sector, else notes why not.
void takeIdField(const uint8_t* field, IdScan& scan, SectorIdList& list) {
    if (field[ID_FIELD_N] != SIZE_CODE_256) {
        scan.otherSize = true;
    } else if (field[ID_FIELD_C] != driveContext.track || field[ID_FIELD_H] != headOfSide()) {
        scan.otherPlace = true;
    } else if (listed(list, field[ID_FIELD_R])) {
        scan.repeated = true;
    } else if (list.count == TRACK_SLOT_COUNT) {
        scan.overFull = true;
    } else {
        list.ids[list.count++] = field[ID_FIELD_R];
    }
}

// One line per kind of ID field left out, then whether the track was seen whole.
void printWarnings(const IdScan& scan) {
    const bool partial = !scan.wholeTrack || scan.repeated;
    if (!(scan.otherSize || scan.otherPlace || scan.overFull || partial)) return;
    os::print(os::CRLF);
    if (scan.otherSize) os::printLine(TEXT_OTHER_SIZE);
    if (scan.otherPlace) os::printLine(TEXT_OTHER_PLACE);
    if (scan.overFull) os::printLine(TEXT_OVER_FULL);
    if (partial) os::printLine(TEXT_NOT_ALL_FOUND);
}

// The density probe is an ID read in FM: any ID field found makes the side
// FM, whatever its sector's state; else the side is read in MFM.
DiskStatus firstIdField() {
    driveContext.flags &= FLAG_SIDE;
    const DiskStatus status = nextSectorId();
    if ((status & READ_FAILURE_MASK) == 0 || platform::consoleBreakRequested()) return status;
    driveContext.flags |= FLAG_DOUBLE_DENSITY;
    return nextSectorId();
}

// Lists the side's IDs in the order they pass the head until the first comes
// round again, keeping only those the virtual disk can hold. A side with none
// of them is passed over, with the warnings that say why.
AnalysisEnd analyseTrack(ReaderState& state) {
    printProgressLine(state.dialogue.trackLine);
    IdScan scan{};
    SectorIdList& list = state.list;
    list.count = 0;
    for (DiskStatus status = firstIdField();; status = nextSectorId()) {
        if (platform::consoleBreakRequested()) return AnalysisEnd::Abort;
        if ((status & READ_FAILURE_MASK) != 0) {
            observe({.event = WatchEvent::Attempt, .place = placeOf(driveContext), .step = ObservedStep::Analyse, .status = status});
            switch (reportFailure(state.dialogue, TEXT_READ_ERROR)) {
                case PromptAnswer::Abort: return AnalysisEnd::Abort;
                case PromptAnswer::Retry: return AnalysisEnd::Retry;
                case PromptAnswer::Ignore: return AnalysisEnd::PassOver;  // no list to read by
            }
        }
        const uint8_t* field = transferBuffer();
        if (scan.seen > 0 && sameIdField(field, scan.first)) {
            scan.wholeTrack = true;
            break;
        }
        if (scan.seen == 0) {
            for (uint8_t i = 0; i < ID_FIELD_SIZE; ++i) scan.first[i] = field[i];
        }
        takeIdField(field, scan, list);
        if (++scan.seen == ID_READ_LIMIT) break;
    }
    printWarnings(scan);
    return list.count == 0 ? AnalysisEnd::PassOver : AnalysisEnd::Listed;
}

// A free table from the start: the file names no sector it does not hold.
// False when the file cannot be created; a failed write of the table is
// reported through `tableWritten`.
bool createImageFile(ReaderState& state, const char* name, bool& tableWritten) {
    tableWritten = false;
    if (!os::createFile(name, state.fileHandle)) return false;
    state.fileOpen = true;
    tableWritten = os::writeAll(state.fileHandle, tableBytes(state.sectorTable), SECTOR_TABLE_SIZE) &&
                   os::seekTo(state.fileHandle, DATA_AREA_OFFSET);
    return true;
}

// The side's data blocks in list order, then its entries: first in memory,
// then on disk, so that the table on disk never names a block not written.
// A sector of which no data came is not stored: the file lacks it as the
// diskette does.
bool storeTrack(ReaderState& state, const char* fileName) {
    const SectorIdList& list = sideList(state);
    uint8_t held = 0;
    for (uint8_t j = 0; j < list.count; ++j) {
        if (state.slotHeld[slotOf(state, list.ids[j])]) ++held;
    }
    if (held == 0) return true;
    bool tableWritten = true;
    if (!state.fileOpen && !(createImageFile(state, fileName, tableWritten) && tableWritten)) {
        return false;
    }
    for (uint8_t j = 0; j < list.count; ++j) {
        const uint8_t slot = slotOf(state, list.ids[j]);
        if (!state.slotHeld[slot]) continue;
        if (!os::writeAll(state.fileHandle, state.trackBuffer.slots[slot], SECTOR_SIZE)) return false;
    }
    const uint16_t first = state.nextEntryIndex;
    for (uint8_t j = 0; j < list.count; ++j) {
        const uint8_t slot = slotOf(state, list.ids[j]);
        if (!state.slotHeld[slot]) continue;
        SectorEntry& entry = state.sectorTable.entries[state.nextEntryIndex++];
        entry.track = driveContext.track;
        entry.sector = list.ids[j];
        entry.flags = static_cast<uint8_t>(driveContext.flags | state.slotFlags[slot]);
        observe({.event = WatchEvent::Stored, .place = placeOf(driveContext), .sector = entry.sector, .flags = entry.flags});
    }
    const uint16_t length = static_cast<uint16_t>(SECTOR_ENTRY_SIZE * held);
    return os::writeAt(state.fileHandle, entryOffset(first), &state.sectorTable.entries[first],
                       length) &&
           os::seekTo(state.fileHandle, dataBlockOffset(state.nextEntryIndex));
}

// Every side is analysed before it is read; a Retry at a read analyses it again.
SideEnd processSide(ReaderState& state, const char* fileName) {
    for (;;) {
        AnalysisEnd analysis;
        do {
            analysis = analyseTrack(state);
        } while (analysis == AnalysisEnd::Retry);
        if (analysis == AnalysisEnd::Abort) return SideEnd::Abort;
        if (analysis == AnalysisEnd::PassOver) return SideEnd::PassedOver;
        switch (readTrackSectors(state)) {
            case SectorEnd::Done:
                return storeTrack(state, fileName) ? SideEnd::Stored : SideEnd::WriteFailed;
            case SectorEnd::Abort: return SideEnd::Abort;
            case SectorEnd::Retry: break;
        }
    }
}

// The whole table at the front, then the close; a kept file is left alone.
uint8_t finishImage(const ReaderState& state, uint8_t exitCode, bool writeErrorShown) {
    if (!state.fileOpen) return exitCode;
    return writeLastAndClose(state, 0, tableBytes(state.sectorTable), SECTOR_TABLE_SIZE, exitCode,
                             writeErrorShown);
}

uint8_t readDiskette(ReaderState& state, const char* fileName) {
    driveContext.track = 0;
    driveContext.flags = 0;
    for (;;) {
        switch (processSide(state, fileName)) {
            case SideEnd::Stored:
            case SideEnd::PassedOver: observe({.event = WatchEvent::SideEnded, .place = placeOf(driveContext)}); break;
            case SideEnd::Abort: return finishImage(state, abortExitCode(), false);
            case SideEnd::WriteFailed:
                os::printLine(TEXT_WRITE_ERROR);
                return finishImage(state, EXIT_WRITE_FAILED, true);
        }
        stepHeadDigits(state.dialogue);
        driveContext.flags ^= state.sideToggle;
        if ((driveContext.flags & FLAG_SIDE) != 0) continue;
        ++driveContext.track;
        stepTrackDigits(state.dialogue);
        if (driveContext.track == state.trackCount) {
            os::printLine(TEXT_DONE);
            return finishImage(state, EXIT_DONE, false);
        }
    }
}

// A drive beyond D: has no place in the table: it counts as type 0.
uint8_t selectedDriveType() {
    return driveContext.drive < DRIVE_COUNT ? driveContext.driveTypes[driveContext.drive]
                                            : platform::DRIVE_TYPE_360K;
}

}  // namespace

SectorIdList& sideList(ReaderState& state) { return state.list; }

uint8_t slotOf(const ReaderState& state, uint8_t sector) { return state.slotOfSector[sector]; }

SectorEnd readTrackSectors(ReaderState& state) {
    buildReadOrder(state);
    observeSide(sideList(state));
    for (uint8_t i = 0; i < state.readCount; ++i) {
        driveContext.sector = state.readOrder[i];
        const SectorEnd end = readSlot(state, i);
        if (end != SectorEnd::Done) return end;
    }
    return SectorEnd::Done;
}

bool breakBeforeOperation() { return platform::consoleBreakRequested(); }

uint8_t writeLastAndClose(const ReaderState& state, uint32_t offset, const void* bytes,
                          uint16_t count, uint8_t exitCode, bool writeErrorShown) {
    const bool written = os::writeAt(state.fileHandle, offset, bytes, count);
    const bool closed = os::closeFile(state.fileHandle);
    if (written && closed) return exitCode;
    if (!writeErrorShown) os::printLine(TEXT_WRITE_ERROR);
    return EXIT_WRITE_FAILED;
}

uint8_t programMain() {
    ReaderState& state = runState;
    state = ReaderState{};
    driveContext = DriveContext{};
    startDialogue(state.dialogue, READER_TRACK_LINE, READER_SECTOR_LINE);
    CommandLine line;
    if (!parseCommandLine(Program::Reader, line)) return EXIT_DONE;
    driveContext.drive = line.drive;
    driveContext.doubleStepShift = line.doubleStepShift;
    state.trackCount = line.trackCount;
    state.sideToggle = line.sideToggle;
    clearSectorTable(state.sectorTable);

    queryDriveTypes();
    const uint8_t type = selectedDriveType();
    if (type == platform::DRIVE_TYPE_720K || type == platform::DRIVE_TYPE_1440K) {
        state.trackCount = EIGHTY_TRACK_COUNT;
        state.sideToggle = FLAG_SIDE;
    }
    if (line.romMode) return retrieveRom(state, line);

    // An existing file that opens for writing can be replaced: it is kept
    // until a side is stored. Any other name is created now, so that a name
    // that cannot be created is known before the diskette is read.
    if (os::openFile(line.fileName, platform::DOS_ACCESS_READ_WRITE, state.fileHandle)) {
        os::closeFile(state.fileHandle);
        return readDiskette(state, line.fileName);
    }
    bool tableWritten = false;
    if (!createImageFile(state, line.fileName, tableWritten)) {
        os::printLine(TEXT_UNABLE_TO_CREATE);
        return EXIT_FILE_UNUSABLE;
    }
    if (!tableWritten) {
        os::printLine(TEXT_WRITE_ERROR);
        os::closeFile(state.fileHandle);
        return EXIT_WRITE_FAILED;
    }
    return readDiskette(state, line.fileName);
}

}  // namespace vdread
