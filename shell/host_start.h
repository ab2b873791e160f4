// The host programs' start and end around the program's flow.
#pragma once

#include <string>

#include "platform/host/host_options.h"

namespace host {

// Room for a DOS command tail that holds a host path.
constexpr size_t COMMAND_TAIL_CAPACITY = 8192;

// Places the tail (words joined, CR added) where platform::commandTail() finds
// it. False when it does not fit.
bool setCommandTail(const std::string& tail, std::string& error);

// What exitProgram() saves and reports at the end.
void setSession(const Session& session);

// The flow of one program: its programMain().
using ProgramEntry = uint8_t (*)();

// Parses the host options, sets up the machine and runs `entry`; ends
// the process through exitProgram() unless it returns an exit code first
// (--help, or an error of the host layer).
int runProgram(Program program, ProgramEntry entry, int argc, const char* const* argv);

}  // namespace host
