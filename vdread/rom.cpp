// VDREAD /R: the ROM image of a prepared diskette straight into the companion
// emulator's program file, at its fixed place.
#include "floppy/disk.h"
#include "frame/dialogue.h"
#include "frame/os.h"
#include "platform/platform.h"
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

void listRomSectors() {
    for (uint8_t i = 0; i < TRACK_SLOT_COUNT; ++i) sectorIdList.ids[i] = i;
    sectorIdList.count = TRACK_SLOT_COUNT;
}

// The two fix-up bytes close every ending, however much of the image is in.
uint8_t endRetrieval(uint8_t exitCode, bool writeErrorShown) {
    const bool written = os::writeAt(fileHandle, FIXUP_OFFSET, FIXUP_BYTES, sizeof FIXUP_BYTES);
    const bool closed = os::closeFile(fileHandle);
    if (!(written && closed) && !writeErrorShown) os::printLine(TEXT_WRITE_ERROR);
    return exitCode;
}

bool storeRomTrack() {
    const uint8_t slots =
        driveContext.track == LAST_ROM_TRACK ? SECTORS_OF_LAST_TRACK : TRACK_SLOT_COUNT;
    for (uint8_t i = 0; i < slots; ++i) {
        if (!os::writeAll(fileHandle, trackBuffer.slots[i], SECTOR_SIZE)) return false;
    }
    return true;
}

}  // namespace

uint8_t retrieveRom(const CommandLine& line) {
    if (!os::openFile(line.fileName, platform::DOS_ACCESS_READ_WRITE, fileHandle)) {
        os::printLine(TEXT_NO_PROGRAM_FILE);
        return EXIT_NO_PROGRAM_FILE;
    }
    os::seekTo(fileHandle, ROM_IMAGE_OFFSET);

    // One read of track 0 first; what it gives is not used.
    driveContext.track = 0;
    driveContext.sector = 0;
    driveContext.flags = FLAG_DOUBLE_DENSITY;
    if (breakBeforeOperation()) return endRetrieval(EXIT_CONSOLE_BREAK, false);
    readSector();

    driveContext.track = FIRST_ROM_TRACK;
    setTrackUnitsDigit(FIRST_ROM_TRACK);
    listRomSectors();
    for (;;) {
        const ReadEnd end = readTrackSectors();
        if (end == ReadEnd::Retry) continue;
        if (end == ReadEnd::Abort) return endRetrieval(abortExitCode(), false);
        if (!storeRomTrack()) {
            os::printLine(TEXT_WRITE_ERROR);
            return endRetrieval(EXIT_OK, true);
        }
        if (driveContext.track == LAST_ROM_TRACK) {
            os::printLine(TEXT_DONE);
            return endRetrieval(EXIT_OK, false);
        }
        stepHeadDigits();
        ++driveContext.track;
        stepTrackDigits();
    }
}

}  // namespace vdread
