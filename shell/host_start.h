// The host programs' start and end around the program's flow.
#pragma once

#include <string>

#include "shell/host_options.h"

namespace host {

// What the end of the run saves and reports.
void setSession(const Session& session);

// The end of a host program's run: saves changed diskette images, reports
// the emulated time if asked, restores the terminal, then exits with
// `exitCode` (2 when saving failed). The binding's end-of-run hook.
[[noreturn]] void exitProgram(uint8_t exitCode);

// The flow of one program: its programMain().
using ProgramEntry = uint8_t (*)();

// Parses the host options, sets up the machine and runs `entry`; ends
// the process through exitProgram() unless it returns an exit code first
// (--help, or an error of the host layer).
int runProgram(Program program, ProgramEntry entry, int argc, const char* const* argv);

}  // namespace host
