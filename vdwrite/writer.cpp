// VDWRITE: formats every side of the diskette for which the virtual disk file
// holds sectors, with the file's IDs in the file's order, then writes the
// sectors in ascending order of their numbers.
#include "floppy/operations.h"
#include "image/virtual_disk.h"
#include "platform/platform.h"
#include "shared/command_line.h"
#include "shared/dialogue.h"
#include "shared/observer.h"
#include "shared/os.h"
#include "shared/track_buffer.h"

namespace vdwrite {

namespace {

constexpr ProgressLine WRITER_TRACK_LINE = {"\rFormatting track 00, head 0            $", 18,
                                            27, NO_DIGITS};
constexpr ProgressLine WRITER_SECTOR_LINE = {"\rWriting    track 00, head 0, sector 00 $", 18,
                                             27, 37};

constexpr char TEXT_UNABLE_TO_OPEN[] = "Unable to open specified virtual disk.$";
constexpr char TEXT_WRITE_PROTECTED[] = "Diskette write protected.$";
constexpr char TEXT_FILE_READ_ERROR[] = "-- file read error!$";
constexpr char TEXT_VERIFY_ERROR[] = "-- verify error!$";
// Over the word of the writing line, which is as long.
constexpr char VERIFY_WORD[] = "Verifying  ";
constexpr uint8_t VERIFY_WORD_LENGTH = sizeof VERIFY_WORD - 1;
constexpr uint8_t LINE_WORD_AT = 1;  // after the carriage return

constexpr uint8_t TRACKS_WRITTEN = 80;
static_assert(TRACKS_WRITTEN <= INDEXED_TRACKS, "every side written is indexed");

// One record of the RawTrackImage per sector: the ID mark, the ID field, the data mark.
constexpr uint8_t RECORD_ID_MARK = 0;
constexpr uint8_t RECORD_ID_FIELD = 1;
constexpr uint8_t RECORD_DATA_MARK = RECORD_ID_FIELD + ID_FIELD_SIZE;
constexpr uint16_t FORMAT_RECORD_SIZE = RECORD_DATA_MARK + 1;  // 6

// A sector of the side being written.
struct SectorSlot {
    uint8_t sector;
    uint8_t flags;
};

// Everything a run keeps from one step to the next, set whole at its start.
struct WriterState {
    Dialogue dialogue;
    uint16_t fileHandle;
    SectorTable sectorTable;
    SideIndex sides;
    TrackBuffer trackBuffer;
    SectorSlot slots[TRACK_SLOT_COUNT];
    uint8_t slotCount;
    // The slots in the order they are written, worked out once per side.
    uint8_t writeOrder[TRACK_SLOT_COUNT];
    bool verify;
};

// One run at a time: static storage, for the table and the track data are
// far larger than the stack.
WriterState runState;

// Rewrite: verification was answered Retry, the side is formatted and written again.
enum class SideEnd : uint8_t { Written, WriteProtected, Abort, Rewrite, FileUnreadable };

// A block that lies wholly or partly beyond the end of the file gives zeros
// where the file has no bytes, never the data of an earlier sector. False
// when the file could not be read there: no zeros stand in for its data.
bool readDataBlock(const WriterState& state, uint16_t index, uint8_t* slot) {
    uint16_t got = 0;
    if (!os::seekTo(state.fileHandle, dataBlockOffset(index)) ||
        !os::readUpTo(state.fileHandle, slot, SECTOR_SIZE, got)) {
        return false;
    }
    clearSectorAfter(slot, got);
    return true;
}

bool collectTrackSectors(WriterState& state) {
    state.slotCount = 0;
    uint16_t index = firstEntryOf(state.sides, driveContext.track, driveContext.flags & FLAG_SIDE);
    for (; index != NO_ENTRY && state.slotCount < TRACK_SLOT_COUNT; index = state.sides.next[index]) {
        const SectorEntry& entry = state.sectorTable.entries[index];
        SectorSlot& slot = state.slots[state.slotCount];
        slot.flags = entry.flags;
        driveContext.flags = static_cast<uint8_t>((driveContext.flags & ~FLAG_DOUBLE_DENSITY) |
                                                  (entry.flags & FLAG_DOUBLE_DENSITY));
        slot.sector = entry.sector;
        if (!readDataBlock(state, index, state.trackBuffer.slots[state.slotCount])) return false;
        ++state.slotCount;
    }
    return true;
}

// Every record carries the normal data mark; deleted marks come with the writes.
void buildRawTrackImage(const WriterState& state) {
    uint8_t* image = transferBuffer();
    const uint8_t head = (driveContext.flags & FLAG_SIDE) != 0 ? 1 : 0;
    for (uint8_t k = 0; k < state.slotCount; ++k) {
        uint8_t* record = image + FORMAT_RECORD_SIZE * k;
        uint8_t* idField = record + RECORD_ID_FIELD;
        record[RECORD_ID_MARK] = RAW_TRACK_ID_MARK;
        idField[ID_FIELD_C] = driveContext.track;
        idField[ID_FIELD_H] = head;
        idField[ID_FIELD_R] = state.slots[k].sector;
        idField[ID_FIELD_N] = SIZE_CODE_256;
        record[RECORD_DATA_MARK] = RAW_TRACK_DATA_MARK;
    }
}

// Ascending sector numbers; of equal numbers the last slot first. Each slot
// goes in ahead of every slot before it with a number as large.
void orderWrites(WriterState& state) {
    for (uint8_t k = 0; k < state.slotCount; ++k) {
        uint8_t at = k;
        for (; at > 0 && state.slots[state.writeOrder[at - 1]].sector >= state.slots[k].sector; --at) {
            state.writeOrder[at] = state.writeOrder[at - 1];
        }
        state.writeOrder[at] = k;
    }
}

// The line, then attempts while the budget lasts, then the prompt.
SectorEnd writeSlot(WriterState& state, uint8_t k, uint8_t markChoice) {
    copySector(transferBuffer(), state.trackBuffer.slots[k]);
    setSectorDigits(state.dialogue, driveContext.sector);
    printProgressLine(state.dialogue.sectorLine);
    for (;;) {
        if (platform::consoleBreakRequested()) return SectorEnd::Abort;
        const DiskStatus status = writeSector(markChoice);
        observe({.event = WatchEvent::Attempt, .place = placeOf(driveContext), .step = ObservedStep::Write, .status = status});
        if ((status & SECTOR_WRITE_FAILURE_MASK) == 0) return SectorEnd::Done;
        if (!countFailedAttempt(state.dialogue)) {
            return reportSectorFailure(state.dialogue, TEXT_WRITE_ERROR);
        }
    }
}

// Retry starts a sector again with its line; Ignore passes it over.
SideEnd writeTrackSectors(WriterState& state) {
    for (uint8_t place = 0; place < state.slotCount; ++place) {
        const uint8_t k = state.writeOrder[place];
        driveContext.sector = state.slots[k].sector;
        const uint8_t markChoice =
            entryIsDeleted(state.slots[k].flags) ? DELETED_MARK_CHOICE : NORMAL_MARK_CHOICE;
        SectorEnd end;
        do {
            end = writeSlot(state, k, markChoice);
        } while (end == SectorEnd::Retry);
        if (end == SectorEnd::Abort) return SideEnd::Abort;
    }
    return SideEnd::Written;
}

void printVerifyLine(const Dialogue& dialogue) {
    ProgressLine line = dialogue.sectorLine;
    for (uint8_t i = 0; i < VERIFY_WORD_LENGTH; ++i) line.text[LINE_WORD_AT + i] = VERIFY_WORD[i];
    printProgressLine(line);
}

// The sector as read back: good, with the data and the mark written.
bool readBackMatches(const WriterState& state, uint8_t k, DiskStatus status) {
    if (((status & STATUS_DELETED_MARK) != 0) != entryIsDeleted(state.slots[k].flags)) return false;
    const uint8_t* read = transferBuffer();
    const uint8_t* written = state.trackBuffer.slots[k];
    for (uint16_t i = 0; i < SECTOR_SIZE; ++i) {
        if (read[i] != written[i]) return false;
    }
    return true;
}

// Read back with the retry budget of a write, then the prompt.
SectorEnd verifySlot(WriterState& state, uint8_t k) {
    setSectorDigits(state.dialogue, driveContext.sector);
    printVerifyLine(state.dialogue);
    for (;;) {
        if (platform::consoleBreakRequested()) return SectorEnd::Abort;
        const DiskStatus status = readSector();
        const bool readWell = (status & READ_FAILURE_MASK) == 0;
        const bool same = readWell && readBackMatches(state, k, status);
        observe({.event = WatchEvent::Attempt,
                 .place = placeOf(driveContext),
                 .step = ObservedStep::Verify,
                 .status = readWell && !same ? static_cast<ObservedStatus>(status | OBSERVED_MISMATCH) : status});
        if (same) return SectorEnd::Done;
        if (!countFailedAttempt(state.dialogue)) {
            return reportSectorFailure(state.dialogue, TEXT_VERIFY_ERROR);
        }
    }
}

// Every sector of the side read back in the side's order; Ignore goes on to
// the next, so that the side is accepted with every difference shown.
SideEnd verifySide(WriterState& state) {
    for (uint8_t k = 0; k < state.slotCount; ++k) {
        driveContext.sector = state.slots[k].sector;
        switch (verifySlot(state, k)) {
            case SectorEnd::Done: break;
            case SectorEnd::Abort: return SideEnd::Abort;
            case SectorEnd::Retry: return SideEnd::Rewrite;
        }
    }
    return SideEnd::Written;
}

void observeSideSlots(const WriterState& state) {
    observe({.event = WatchEvent::SideBegun, .place = placeOf(driveContext)});
    for (uint8_t k = 0; k < state.slotCount; ++k)
        observe({.event = WatchEvent::Listed, .place = placeOf(driveContext), .sector = state.slots[k].sector});
}

void observeWrittenSide(const WriterState& state) {
    for (uint8_t k = 0; k < state.slotCount; ++k) {
        observe({.event = WatchEvent::Stored, .place = placeOf(driveContext), .sector = state.slots[k].sector,
                 .flags = state.slots[k].flags});
    }
    observe({.event = WatchEvent::SideEnded, .place = placeOf(driveContext)});
}

SideEnd formatAndWriteSide(WriterState& state) {
    buildRawTrackImage(state);
    printProgressLine(state.dialogue.trackLine);
    if (platform::consoleBreakRequested()) return SideEnd::Abort;
    // Only write protection ends the run; any other failure shows at the writes.
    const DiskStatus status =
        formatTrack(static_cast<uint16_t>(FORMAT_RECORD_SIZE * state.slotCount));
    if ((status & STATUS_WRITE_PROTECT) != 0) return SideEnd::WriteProtected;
    return writeTrackSectors(state);
}

SideEnd writeSide(WriterState& state) {
    if (!collectTrackSectors(state)) return SideEnd::FileUnreadable;
    if (state.slotCount == 0) return SideEnd::Written;
    orderWrites(state);
    observeSideSlots(state);
    for (;;) {
        SideEnd end = formatAndWriteSide(state);
        if (end == SideEnd::Written && state.verify) end = verifySide(state);
        if (end == SideEnd::Rewrite) continue;
        if (end == SideEnd::Written) observeWrittenSide(state);
        return end;
    }
}

uint8_t endRun(const WriterState& state, uint8_t exitCode) {
    os::closeFile(state.fileHandle);
    return exitCode;
}

}  // namespace

uint8_t programMain() {
    WriterState& state = runState;
    state = WriterState{};
    driveContext = DriveContext{};
    startDialogue(state.dialogue, WRITER_TRACK_LINE, WRITER_SECTOR_LINE);
    CommandLine line;
    if (!parseCommandLine(Program::Writer, line)) return EXIT_DONE;
    driveContext.drive = line.drive;
    driveContext.doubleStepShift = line.doubleStepShift;
    state.verify = line.verify;

    if (!os::openFile(line.fileName, platform::DOS_ACCESS_READ_ONLY, state.fileHandle)) {
        os::printLine(TEXT_UNABLE_TO_OPEN);
        return EXIT_FILE_UNUSABLE;
    }
    // What a short file leaves unread stays free; a file that cannot be read
    // is as unusable as one that cannot be opened.
    clearSectorTable(state.sectorTable);
    uint16_t got = 0;
    if (!os::readUpTo(state.fileHandle, tableBytes(state.sectorTable), SECTOR_TABLE_SIZE, got)) {
        os::printLine(TEXT_UNABLE_TO_OPEN);
        return endRun(state, EXIT_FILE_UNUSABLE);
    }
    indexSides(state.sectorTable, state.sides);
    if (platform::consoleBreakRequested()) return endRun(state, EXIT_CONSOLE_BREAK);
    queryDriveTypes();

    for (driveContext.track = 0; driveContext.track < TRACKS_WRITTEN; ++driveContext.track) {
        do {
            switch (writeSide(state)) {
                case SideEnd::Written:
                case SideEnd::Rewrite: break;
                case SideEnd::WriteProtected:
                    os::printLine(TEXT_WRITE_PROTECTED);
                    return endRun(state, EXIT_WRITE_PROTECTED);
                case SideEnd::Abort: return endRun(state, abortExitCode());
                case SideEnd::FileUnreadable:
                    os::printLine(TEXT_FILE_READ_ERROR);
                    return endRun(state, EXIT_FILE_UNUSABLE);
            }
            stepHeadDigits(state.dialogue);
            driveContext.flags ^= FLAG_SIDE;
        } while ((driveContext.flags & FLAG_SIDE) != 0);
        stepTrackDigits(state.dialogue);
    }
    os::printLine(TEXT_DONE);
    return endRun(state, EXIT_DONE);
}

}  // namespace vdwrite
