// VDREAD /R: the ROM image of a prepared diskette straight into the companion
// emulator's program file, at its fixed place.
#include "floppy/operations.h"
#include "shared/observer.h"
#include "shared/os.h"
#include "platform/platform.h"
#include "vdread/reader.h"

namespace vdread {

namespace {

constexpr char TEXT_NO_PROGRAM_FILE[] = "Unable to find specified EMULx.EXE!$";
constexpr char TEXT_INCOMPLETE[] = "ROM image incomplete: program file not changed.$";

constexpr uint32_t ROM_IMAGE_OFFSET = 516;
constexpr uint32_t FIXUP_OFFSET = 14828;
constexpr uint8_t FIXUP_BYTES[] = {0x3F, 0x3F};
constexpr uint8_t FIRST_ROM_TRACK = 1;
constexpr uint8_t LAST_ROM_TRACK = 4;
constexpr uint8_t SECTORS_OF_LAST_TRACK = 2;  // the image ends with sectors 0 and 1 of track 4
static_assert(ROM_IMAGE_SECTORS ==
                  (LAST_ROM_TRACK - FIRST_ROM_TRACK) * TRACK_SLOT_COUNT + SECTORS_OF_LAST_TRACK,
              "the image is tracks 1 to 3 and the first sectors of track 4");

// The whole image is gathered before the program file is touched, so that a
// run that does not read every sector leaves the file as it was.
struct RomGathering {
    uint8_t count;
    bool complete;  // every sector so far brought data (a CRC error's too)
};

RomGathering romImage;

void listRomSectors(SectorIdList& list) {
    for (uint8_t i = 0; i < TRACK_SLOT_COUNT; ++i) list.ids[i] = i;
    list.count = TRACK_SLOT_COUNT;
}

void gatherRomTrack(ReaderState& state) {
    const uint8_t slots =
        driveContext.track == LAST_ROM_TRACK ? SECTORS_OF_LAST_TRACK : TRACK_SLOT_COUNT;
    for (uint8_t i = 0; i < slots; ++i) {
        copySector(state.romSectors[romImage.count++], state.trackBuffer.slots[i]);
        if (state.slotHeld[i]) {
            observe({.event = WatchEvent::Stored, .place = placeOf(driveContext), .sector = i, .flags = state.slotFlags[i]});
        } else {
            romImage.complete = false;
        }
    }
}

// The image, then the two fix-up bytes, then the close.
uint8_t writeRomImage(const ReaderState& state) {
    if (!os::writeAt(state.fileHandle, ROM_IMAGE_OFFSET, state.romSectors, sizeof state.romSectors)) {
        os::printLine(TEXT_WRITE_ERROR);
        os::closeFile(state.fileHandle);
        return EXIT_WRITE_FAILED;
    }
    return writeLastAndClose(state, FIXUP_OFFSET, FIXUP_BYTES, sizeof FIXUP_BYTES, EXIT_DONE, false);
}

uint8_t leaveProgramFile(const ReaderState& state, uint8_t exitCode) {
    os::printLine(TEXT_INCOMPLETE);
    os::closeFile(state.fileHandle);
    return exitCode;
}

// Reads tracks 1 to 4 into the image; false when the run was ended by A.
bool readRomTracks(ReaderState& state) {
    driveContext.track = FIRST_ROM_TRACK;
    setTrackUnitsDigit(state.dialogue, FIRST_ROM_TRACK);
    listRomSectors(sideList(state));
    for (;;) {
        SectorEnd end;
        do {
            end = readTrackSectors(state);
        } while (end == SectorEnd::Retry);
        if (end == SectorEnd::Abort) return false;
        gatherRomTrack(state);
        observe({.event = WatchEvent::SideEnded, .place = placeOf(driveContext)});
        if (driveContext.track == LAST_ROM_TRACK) return true;
        stepHeadDigits(state.dialogue);
        ++driveContext.track;
        stepTrackDigits(state.dialogue);
    }
}

}  // namespace

uint8_t retrieveRom(ReaderState& state, const CommandLine& line) {
    if (!os::openFile(line.fileName, platform::DOS_ACCESS_READ_WRITE, state.fileHandle)) {
        os::printLine(TEXT_NO_PROGRAM_FILE);
        return EXIT_FILE_UNUSABLE;
    }
    romImage.count = 0;
    romImage.complete = true;

    // One read of track 0 first; what it gives is not used.
    driveContext.track = 0;
    driveContext.sector = 0;
    driveContext.flags = FLAG_DOUBLE_DENSITY;
    if (breakBeforeOperation()) return leaveProgramFile(state, EXIT_CONSOLE_BREAK);
    readSector();

    if (!readRomTracks(state)) return leaveProgramFile(state, abortExitCode());
    if (!romImage.complete) return leaveProgramFile(state, EXIT_ABORTED);
    os::printLine(TEXT_DONE);
    return writeRomImage(state);
}

}  // namespace vdread
