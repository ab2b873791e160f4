// Runs the two programs as a user runs them, either build: the host programs
// (vdread, vdwrite) or the DOS programs on the harness (dosrun VDREAD.COM).
// VD_E2E_BUILD=host|dos chooses; VD_E2E_BIN_DIR overrides the build folder.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

enum class Program { Read, Write };

struct Invocation {
    Program program = Program::Read;
    std::vector<std::string> hostOptions;  // each beginning with "--"
    std::string tail;                      // the DOS command tail, words split at spaces
    std::string input;                     // standard input; its end follows
    std::string folder;                    // the current directory of the run
    off_t fileSizeLimit = 0;               // RLIMIT_FSIZE in bytes, 0 for none
    // Stop reading the console after this many bytes and, once the program
    // is stuck on its full output pipe, kill it (SIGKILL); 0 never.
    size_t killAfterConsoleBytes = 0;
};

struct Outcome {
    std::string console;  // standard output, every byte
    std::string errors;   // standard error
    int exitCode = -1;    // -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
};

// "host" or "dos".
std::string buildName();

// The command line, for messages that show how to repeat a run.
std::string commandLine(const Invocation& invocation);

Outcome run(const Invocation& invocation);

}  // namespace e2e
