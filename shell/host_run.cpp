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
    if (const char* temporary = media::temporaryFileInProgress()) unlink(temporary);
    restoreConsole();
    if (write(STDERR_FILENO, outOfMemoryLine, outOfMemoryLength) < 0) {
        // Nothing more can be said.
    }
    _exit(EXIT_HOST_ERROR);
}

}  // namespace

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
        !checkOutputFile(session, outputPath, error))
        return false;
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) {
        if (session.images[unit].empty()) continue;
        guardFile(session.images[unit],
                  "it is the image in drive " + std::string(1, static_cast<char>('A' + unit)) + ":");
    }
    return true;
}

uint8_t finishRun(const Session& session, uint8_t exitCode) {
    // A SIGTERM from here on ends the process without a half-written image.
    enterEndOfRun();
    restoreConsole();
    std::fflush(stdout);
    const std::string failure = lastFileFailure();
    if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", messageName(session).c_str(), failure.c_str());
    // A run that was asked to end is ended, not completed.
    if (terminationRequested() && endedNormally(exitCode)) exitCode = EXIT_CONSOLE_BREAK;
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
