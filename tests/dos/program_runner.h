// Runs "a program" of either build: build/vdread or build/vdwrite, or the
// same program as a DOS .COM on build/dosrun. The end-to-end tests run each
// case on both builds and require the same console, files and exit code.
//
// Plugging in: link vd_program_runner, make the suite a TEST_P over
// testing::ValuesIn(runner::BOTH_BUILDS), and start every run with
// runner::runProgram(GetParam(), ...). Keep the files of a run in its
// working directory and name them relative to it: a DOS command tail holds
// at most 126 characters.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_options.h"

namespace runner {

enum class Build { Host, Dos };
inline constexpr Build BOTH_BUILDS[] = {Build::Host, Build::Dos};

struct Invocation {
    host::Program program = host::Program::Reader;
    std::vector<std::string> hostOptions;  // --drive=..., --fault=..., as the host programs take them
    std::vector<std::string> dosWords;     // the DOS command tail, word by word
    std::string input;                     // standard input, all of it
    std::string directory;                 // the working directory of the run
    // Looked at with the console output so far while the program runs: a
    // console break (SIGINT) is typed the first time it answers true.
    std::function<bool(const std::string& outputSoFar)> breakWhen;
};

struct Result {
    int exitCode = -1;  // -1: the program did not end by itself
    std::string output;
    std::string errors;
};

Result runProgram(Build build, const Invocation& invocation);

// "host" or "dos", for test names and failure messages.
const char* buildName(Build build);

}  // namespace runner
