// VDWRITE: formats every side of the diskette for which the virtual disk file
// holds sectors, with the file's IDs in the file's order, then writes the
// sectors in ascending order of their numbers.
#include "floppy/disk.h"
#include "pc/upd765.h"
#include "frame/command_line.h"
#include "frame/dialogue.h"
#include "frame/os.h"
#include "image/virtual_disk.h"
#include "platform/platform.h"

namespace {

constexpr ProgressLine WRITER_TRACK_LINE = {"\rFormatting track 00, head 0            $", 18,
                                            27, NO_DIGITS};
constexpr ProgressLine WRITER_SECTOR_LINE = {"\rWriting    track 00, head 0, sector 00 $", 18,
                                             27, 37};

constexpr char TEXT_UNABLE_TO_OPEN[] = "Unable to open specified virtual disk.$";
constexpr char TEXT_WRITE_PROTECTED[] = "Diskette write protected.$";

constexpr uint8_t TRACKS_WRITTEN = 80;

// One record of the RawTrackImage per sector.
constexpr uint16_t FORMAT_RECORD_SIZE = 6;
enum FormatRecordByte : uint8_t {
    RECORD_MARK, RECORD_TRACK, RECORD_HEAD, RECORD_SECTOR, RECORD_SIZE_CODE, RECORD_DATA_MARK
};

constexpr uint8_t NO_SLOT = 0xFF;

// A sector of the side being written. `written` marks a slot done apart from
// its number, so that a sector numbered 255 is written like any other.
struct SectorSlot {
    uint8_t sector;
    uint8_t flags;
    bool written;
};

enum class SideEnd : uint8_t { Written, Abort };

SectorTable sectorTable;
TrackBuffer trackBuffer;
SectorSlot slots[TRACK_SLOT_COUNT];
uint8_t slotCount;
uint16_t fileHandle;

// A block that lies wholly or partly beyond the end of the file gives zeros
// where the file has no bytes, never the data of an earlier sector.
void readDataBlock(uint16_t index, uint8_t* slot) {
    for (uint16_t i = 0; i < SECTOR_SIZE; ++i) slot[i] = 0;
    if (os::seekTo(fileHandle, dataBlockOffset(index))) os::readUpTo(fileHandle, slot, SECTOR_SIZE);
}

void collectTrackSectors() {
    slotCount = 0;
    const uint8_t side = driveContext.flags & FLAG_SIDE;
    for (uint16_t index = 0; index < SECTOR_ENTRY_COUNT && slotCount < TRACK_SLOT_COUNT; ++index) {
        const SectorEntry& entry = sectorTable.entries[index];
        if (!entryBelongsTo(entry, driveContext.track, side)) continue;
        SectorSlot& slot = slots[slotCount];
        slot.flags = entry.flags;
        driveContext.flags = static_cast<uint8_t>((driveContext.flags & ~FLAG_DOUBLE_DENSITY) |
                                                  (entry.flags & FLAG_DOUBLE_DENSITY));
        slot.sector = entry.sector;
        slot.written = false;
        readDataBlock(index, trackBuffer.slots[slotCount]);
        ++slotCount;
    }
}

// Every record carries the normal data mark; deleted marks come with the writes.
void buildFormatImage() {
    uint8_t* image = transferBuffer();
    const uint8_t head = (driveContext.flags & FLAG_SIDE) != 0 ? 1 : 0;
    for (uint8_t k = 0; k < slotCount; ++k) {
        uint8_t* record = image + FORMAT_RECORD_SIZE * k;
        record[RECORD_MARK] = pc::MARK_ID;
        record[RECORD_TRACK] = driveContext.track;
        record[RECORD_HEAD] = head;
        record[RECORD_SECTOR] = slots[k].sector;
        record[RECORD_SIZE_CODE] = SIZE_CODE_256;
        record[RECORD_DATA_MARK] = pc::MARK_DATA;
    }
}

// The unwritten slot with the smallest number; of equal numbers the last slot.
uint8_t nextSlotToWrite() {
    uint8_t found = NO_SLOT;
    for (uint8_t k = 0; k < slotCount; ++k) {
        if (slots[k].written) continue;
        if (found == NO_SLOT || slots[k].sector <= slots[found].sector) found = k;
    }
    return found;
}

// Attempts while the budget lasts, then the prompt. Retry starts again with
// the progress line; Ignore passes the sector over.
SideEnd writeSlot(uint8_t k) {
    const uint8_t markChoice = entryIsDeleted(slots[k].flags) ? DELETED_MARK_CHOICE : NORMAL_MARK_CHOICE;
    for (;;) {
        copySector(transferBuffer(), trackBuffer.slots[k]);
        setSectorDigits(driveContext.sector);
        printProgressLine(sectorLine);
        for (;;) {
            if (platform::consoleBreakRequested()) return SideEnd::Abort;
            const DiskStatus status = writeSector(markChoice);
            if ((status & WRITE_FAILURE_MASK) == 0) return SideEnd::Written;
            if (countFailedAttempt()) continue;
            break;
        }
        switch (reportFailure(TEXT_WRITE_ERROR)) {
            case PromptAnswer::Ignore: return SideEnd::Written;
            case PromptAnswer::Retry: continue;
            case PromptAnswer::Abort: return SideEnd::Abort;
        }
    }
}

SideEnd writeTrackSectors() {
    for (;;) {
        const uint8_t k = nextSlotToWrite();
        if (k == NO_SLOT) return SideEnd::Written;
        slots[k].written = true;
        driveContext.sector = slots[k].sector;
        if (writeSlot(k) == SideEnd::Abort) return SideEnd::Abort;
    }
}

enum class SideOutcome : uint8_t { Done, WriteProtected, Abort };

SideOutcome writeSide() {
    collectTrackSectors();
    if (slotCount == 0) return SideOutcome::Done;
    buildFormatImage();
    printProgressLine(trackLine);
    if (platform::consoleBreakRequested()) return SideOutcome::Abort;
    // Only write protection ends the run; any other failure shows at the writes.
    const DiskStatus status = formatTrack(static_cast<uint16_t>(FORMAT_RECORD_SIZE * slotCount));
    if ((status & STATUS_WRITE_PROTECT) != 0) return SideOutcome::WriteProtected;
    return writeTrackSectors() == SideEnd::Abort ? SideOutcome::Abort : SideOutcome::Done;
}

uint8_t endRun(uint8_t exitCode) {
    os::closeFile(fileHandle);
    return exitCode;
}

}  // namespace

uint8_t programMain() {
    driveContext = DriveContext{};
    startDialogue(WRITER_TRACK_LINE, WRITER_SECTOR_LINE);
    CommandLine line;
    if (!parseCommandLine(Program::Writer, line)) return EXIT_OK;

    if (!os::openFile(line.fileName, platform::DOS_ACCESS_READ_ONLY, fileHandle)) {
        os::printLine(TEXT_UNABLE_TO_OPEN);
        return EXIT_OK;
    }
    // What a short file leaves unread stays free.
    clearSectorTable(sectorTable);
    os::readUpTo(fileHandle, tableBytes(sectorTable), SECTOR_TABLE_SIZE);
    if (platform::consoleBreakRequested()) return endRun(EXIT_CONSOLE_BREAK);
    queryDriveTypes();

    for (driveContext.track = 0; driveContext.track < TRACKS_WRITTEN; ++driveContext.track) {
        do {
            switch (writeSide()) {
                case SideOutcome::Done: break;
                case SideOutcome::WriteProtected:
                    os::printLine(TEXT_WRITE_PROTECTED);
                    return endRun(EXIT_OK);
                case SideOutcome::Abort: return endRun(abortExitCode());
            }
            stepHeadDigits();
            driveContext.flags ^= FLAG_SIDE;
        } while ((driveContext.flags & FLAG_SIDE) != 0);
        stepTrackDigits();
    }
    os::printLine(TEXT_DONE);
    return endRun(EXIT_OK);
}
