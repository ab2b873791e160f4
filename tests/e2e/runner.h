// Runs the two programs as a user runs them, either build: the host programs
// (vdread, vdwrite) or the DOS programs on the harness (dosrun VDREAD.COM),
// or the DOS programs under QEMU (qemurun VDREAD.COM).
// A run names its build, or VD_E2E_BUILD=host|dos chooses; VD_E2E_BIN_DIR
// overrides the build folder. Name a run's files relative to its folder: a
// DOS command tail holds at most 126 characters.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "shared/program.h"

namespace e2e {

using ::Program;

enum class Build { Host, Dos, Qemu };
inline constexpr Build BOTH_BUILDS[] = {Build::Host, Build::Dos};

struct Invocation {
    Program program = Program::Reader;
    std::vector<std::string> hostOptions;  // each beginning with "--"
    std::string tail;                      // the DOS command tail, words split at spaces
    std::vector<std::string> tailWords;    // instead of `tail` when not empty: a word may hold a space
    std::string input;                     // standard input; its end follows
    std::string folder;                    // the current directory of the run
    std::string dosProgram;                // another .COM for the DOS builds; empty: the program's own
    off_t fileSizeLimit = 0;               // RLIMIT_FSIZE in bytes, 0 for none
    rlim_t addressSpaceLimit = 0;          // RLIMIT_AS in bytes, 0 for none
    int timeoutSeconds = 0;                // the run is killed after this long; 0: the default
    // Stop reading the console after this many bytes and, once the program
    // is stuck on its full output pipe, kill it (SIGKILL); 0 never.
    size_t killAfterConsoleBytes = 0;
    // Looked at with the console so far while the program runs: a console
    // break (SIGINT) is typed the first time it answers true.
    std::function<bool(const std::string& consoleSoFar)> breakWhen;
    int breakSignal = SIGINT;  // or what else is sent then
    // Standard input stays open, with nothing more in it, until the break is
    // sent: a program at its prompt then waits for the break, however fast it
    // got there.
    bool inputHeldOpen = false;
    // Standard descriptors (0, 1, 2) the run starts with closed.
    std::vector<int> closedStreams;
    // Standard output is a pipe that nobody reads: every write to it fails.
    bool consoleUnread = false;
};

struct Outcome {
    std::string console;  // standard output, every byte
    std::string errors;   // standard error
    int exitCode = -1;    // -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
};

// A run of `program` with these options, tail and input; the rest as by default.
Invocation invocationOf(Program program, std::vector<std::string> hostOptions, std::string tail,
                        std::string input = "");

// The build VD_E2E_BUILD chooses, and its name.
Build chosenBuild();
std::string buildName();
// "host", "dos" or "qemu".
const char* buildName(Build build);

// The command line, for messages that show how to repeat a run.
std::string commandLine(const Invocation& invocation, Build build = chosenBuild());

Outcome run(const Invocation& invocation, Build build = chosenBuild());

// The host build's binary of `program`.
std::string hostBinary(Program program);

}  // namespace e2e
