#include "shell/host_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/host.h"
#include "host/host_dos.h"
#include "shell/host_tail.h"
#include "media/file_io.h"
#include "media/imd.h"

namespace host {
namespace {

// The line of an allocation failure, made before it is needed.
char outOfMemoryLine[64];
size_t outOfMemoryLength = 0;

// No memory is left to report with, nor to save in: the line is written as
// it is, a half-written image goes, the images stay as they were.
void onOutOfMemory() {
    media::removeTemporaryFiles();
    restoreConsole();
    if (write(STDERR_FILENO, outOfMemoryLine, outOfMemoryLength) < 0) {
        // Nothing more can be said.
    }
    _exit(EXIT_HOST_ERROR);
}

std::string driveImageWhy(uint8_t unit) {
    return "it is the image in drive " + std::string(1, static_cast<char>('A' + unit)) + ":";
}

// One line naming the program and the file.
bool refuseFile(Program program, const std::string& path, const std::string& reason, std::string& error) {
    error = std::string(programName(program)) + ": " + path + ": " + reason;
    return false;
}

// The images the writer may save: each one writable, and held against
// another run for the whole of this one. A write-protected diskette is never
// saved, so its image need be neither.
bool holdImagesToSave(const Session& session, std::string& error) {
    if (session.program != Program::Writer) return true;
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) {
        const std::string& image = session.images[unit];
        const media::Diskette* diskette = machine().diskette(unit);
        if (image.empty() || diskette == nullptr || diskette->writeProtected) continue;
        std::string reason;
        if (!media::mayReplace(image, reason) || !holdForRun(image, reason))
            return refuseFile(session.program, image, reason + ": the image cannot be saved", error);
    }
    return true;
}

// The keep-or-drop of the files the program created: kept when the program
// ended by its own path (done, or the answer A, which keeps what was read).
uint8_t keepOrDropCreatedFiles(const Session& session, uint8_t exitCode, bool brokenOff) {
    if (brokenOff || !(endedNormally(exitCode) || exitCode == EXIT_ABORTED)) {
        dropCreatedFiles();
        return exitCode;
    }
    std::string failures;
    if (keepCreatedFiles(failures)) return exitCode;
    std::fprintf(stderr, "%s: %s\n", programName(session.program), failures.c_str());
    return EXIT_HOST_ERROR;
}

}  // namespace

bool holdOutputFile(Program program, const std::string& path, std::string& error) {
    std::string reason;
    return holdForRun(path, reason) || refuseFile(program, path, reason, error);
}

bool prepareRun(Options& options, size_t firstTailWord, bool tailRules,
                Session& session, std::string& error) {
    TailFile file;
    if (tailRules) {
        const std::vector<std::string> words(options.tail.begin() + static_cast<long>(firstTailWord),
                                             options.tail.end());
        if (!readTail(options.program, words, options.tailAfterDashes, file, error)) return false;
    }
    const std::string outputPath = file.dosName.empty() ? "" : hostPathOfDosName(file.dosName);
    if (options.program == Program::Writer && !outputPath.empty())
        options.newImageType = newImageTypeFor(outputPath);
    if (!setUpMachine(options, session, error)) return false;
    if (options.program == Program::Reader && !outputPath.empty() &&
        (!checkOutputFile(session, outputPath, error) || !holdOutputFile(options.program, outputPath, error)))
        return false;
    if (!holdImagesToSave(session, error)) return false;
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) {
        if (!session.images[unit].empty()) guardFile(session.images[unit], driveImageWhy(unit));
    }
    return true;
}

uint8_t finishRun(const Session& session, uint8_t exitCode) {
    // A SIGTERM from here on ends the process without a half-written image.
    enterEndOfRun();
    restoreConsole();
    std::fflush(stdout);
    for (const std::string& failure : {lastFileFailure(), consoleOutputFailure()})
        if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", messageName(session).c_str(), failure.c_str());
    // A run that was asked to end, or lost its console, is ended, not completed.
    const bool brokenOff = runBrokenOff();
    if (brokenOff && endedNormally(exitCode)) exitCode = EXIT_CONSOLE_BREAK;
    exitCode = keepOrDropCreatedFiles(session, exitCode, brokenOff);
    exitCode = saveOrKeepImages(machine(), session, exitCode);
    reportTiming(machine(), session);
    return exitCode;
}

void installOutOfMemoryHandler(const char* name) {
    const int length = std::snprintf(outOfMemoryLine, sizeof outOfMemoryLine, "%s: out of memory\n", name);
    outOfMemoryLength = length > 0 ? std::min(static_cast<size_t>(length), sizeof outOfMemoryLine - 1) : 0;
    std::set_new_handler(onOutOfMemory);
}

}  // namespace host
