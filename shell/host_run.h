// What the host programs and the DOS harness do around a program's run: the
// DOS command tail checked by the host's rules, the machine set up, and the
// end that saves or keeps the images.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "shell/host_options.h"

namespace host {

// Checks the DOS command tail (the words of options.tail from `firstTailWord`
// on) when `tailRules` holds, gives a new image the drive type its virtual
// disk needs, sets up the machine, refuses an output file that is a drive's
// image, holds the reader's output and the writer's images against other
// runs (a read-only image is refused), and guards the images against the
// program. False with one line
// when the program is not to start.
bool prepareRun(Options& options, size_t firstTailWord, bool tailRules,
                Session& session, std::string& error);

// Holds `path`, a file the run will replace, for the whole run; false with
// one line when another run holds it.
bool holdOutputFile(Program program, const std::string& path, std::string& error);

// The end of a run, whichever way it came: the host's line for a file the
// program could not open or create or a console that failed, the files the
// program created put in place or dropped and the images saved or kept by
// how the run ended, the timing. The exit code to end the process with.
uint8_t finishRun(const Session& session, uint8_t exitCode);

// An allocation that fails ends the process with one line naming `name`
// and exit code 2, leaving every image as it was.
void installOutOfMemoryHandler(const char* name);

}  // namespace host
