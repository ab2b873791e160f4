// vdtool's frame: the table of subcommands, the top-level help and version,
// and the run of one subcommand with its options parsed. The whole program
// runs through runVdtool, so that tests can run it in-process.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "shared/exit_codes.h"
#include "vdtool/options.h"

namespace vdtool {

// What a run sees of its surroundings.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false;
    bool noColor = false;  // NO_COLOR is set to something
    // The tool as the user typed it, for the messages: "vdtool read" once a
    // subcommand runs.
    std::string tool = "vdtool";
};

struct Subcommand {
    const char* name;
    const char* synopsis;     // after "vdtool NAME "
    const char* summary;      // one line, for the tool's help
    const char* description;  // the body of the subcommand's help, before its options
    std::span<const OptionSpec> options;
    size_t minOperands, maxOperands;
    int (*run)(const ParsedOptions& options, Console& console);
};

// The subcommands, in the order the tool's help lists them.
std::span<const Subcommand> subcommands();
// nullptr when there is none of that name.
const Subcommand* findSubcommand(const std::string& name);

// `error` on standard error as the one line of a usage error, and EXIT_HOST_ERROR.
int usageError(Console& console, const Subcommand* subcommand, const std::string& error);
// `line` (naming the file and the reason) on standard error after the tool's
// name, and EXIT_HOST_ERROR.
int hostError(Console& console, const std::string& line);
// The same line for another exit code.
int commandError(Console& console, const std::string& line, int exitCode);
// Each of a reader's warnings ("FILE: warning: ...") on standard error after
// the tool's name, one line each.
void printWarnings(Console& console, const std::vector<std::string>& warnings);

// argv without the program name.
int runVdtool(std::span<const std::string> arguments, Console& console);

}  // namespace vdtool
