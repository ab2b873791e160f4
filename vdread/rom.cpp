// VDREAD /R: the ROM image of a prepared diskette straight into the companion
// emulator's program file, at its fixed place.
#include "floppy/operations.h"
#include "platform/platform.h"
#include "shared/observer.h"
#include "shared/os.h"
#include "vdread/reader.h"

namespace vdread {

namespace {

constexpr char TEXT_NO_PROGRAM_FILE[] = "Unable to find specified EMULx.EXE!$";

constexpr uint32_t ROM_IMAGE_OFFSET = 516;
constexpr uint32_t FIXUP_OFFSET = 14828;
constexpr uint8_t FIXUP_BYTES[] = {0x3F, 0x3F};
constexpr uint8_t FIRST_ROM_TRACK = 1;
constexpr uint8_t LAST_ROM_TRACK = 4;
constexpr uint8_t SECTORS_OF_LAST_TRACK = 2;  // the image ends with sectors 0 and 1 of track 4

void listRomSectors(SectorIdList& list) {
    for (uint8_t i = 0; i < TRACK_SLOT_COUNT; ++i) list.ids[i] = i;
    list.count = TRACK_SLOT_COUNT;
}

// The two fix-up bytes close every ending, however much of the image is in.
uint8_t endRetrieval(const ReaderState& state, uint8_t exitCode, bool writeErrorShown) {
    return writeLastAndClose(state, FIXUP_OFFSET, FIXUP_BYTES, sizeof FIXUP_BYTES, exitCode,
                             writeErrorShown);
}

bool storeRomTrack(const ReaderState& state) {
    const uint8_t slots =
        driveContext.track == LAST_ROM_TRACK ? SECTORS_OF_LAST_TRACK : TRACK_SLOT_COUNT;
    for (uint8_t i = 0; i < slots; ++i) {
        if (!os::writeAll(state.fileHandle, state.trackBuffer.slots[i], SECTOR_SIZE)) return false;
        observe({.event = WatchEvent::Stored, .place = placeOf(driveContext), .sector = i, .flags = state.slotFlags[i]});
    }
    return true;
}

}  // namespace

uint8_t retrieveRom(ReaderState& state, const CommandLine& line) {
    if (!os::openFile(line.fileName, platform::DOS_ACCESS_READ_WRITE, state.fileHandle)) {
        os::printLine(TEXT_NO_PROGRAM_FILE);
        return EXIT_FILE_UNUSABLE;
    }
    // The image is written from here on at the file's position: a failed
    // seek would put it over the program's head.
    if (!os::seekTo(state.fileHandle, ROM_IMAGE_OFFSET)) {
        os::printLine(TEXT_WRITE_ERROR);
        return endRetrieval(state, EXIT_WRITE_FAILED, true);
    }

    // One read of track 0 first; what it gives is not used.
    driveContext.track = 0;
    driveContext.sector = 0;
    driveContext.flags = FLAG_DOUBLE_DENSITY;
    if (breakBeforeOperation()) return endRetrieval(state, EXIT_CONSOLE_BREAK, false);
    readSector();

    driveContext.track = FIRST_ROM_TRACK;
    setTrackUnitsDigit(state.dialogue, FIRST_ROM_TRACK);
    listRomSectors(sideList(state));
    for (;;) {
        SectorEnd end;
        do {
            end = readTrackSectors(state);
        } while (end == SectorEnd::Retry);
        if (end == SectorEnd::Abort) return endRetrieval(state, abortExitCode(), false);
        if (!storeRomTrack(state)) {
            os::printLine(TEXT_WRITE_ERROR);
            return endRetrieval(state, EXIT_WRITE_FAILED, true);
        }
        observe({.event = WatchEvent::SideEnded, .place = placeOf(driveContext)});
        if (driveContext.track == LAST_ROM_TRACK) {
            os::printLine(TEXT_DONE);
            return endRetrieval(state, EXIT_DONE, false);
        }
        stepHeadDigits(state.dialogue);
        ++driveContext.track;
        stepTrackDigits(state.dialogue);
    }
}

}  // namespace vdread
