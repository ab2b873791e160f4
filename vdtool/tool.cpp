#include "vdtool/tool.h"

#include "vdtool/commands.h"

#ifndef VD_VERSION
#error "VD_VERSION comes from the build"
#endif

namespace vdtool {
namespace {

constexpr const char* PROGRAM = "vdtool";
constexpr size_t SUMMARY_COLUMN = 10;

const Subcommand SUBCOMMANDS[] = {
    readSubcommand(),
    writeSubcommand(),
    infoSubcommand(),
    checkSubcommand(),
    mapSubcommand(),
    convertSubcommand(),
    mergeSubcommand(),
    diffSubcommand(),
};

void printToolHelp(std::ostream& out) {
    out << "usage: " << PROGRAM << " COMMAND [OPTION]... FILE...\n"
        << "       " << PROGRAM << " --help | --version\n\n"
        << "Copies diskettes between diskette images, the captures the emulated drive reads\n"
        << "(ImageDisk .IMD and HFE .hfe, told apart by their content), and virtual disks (.DSK)\n"
        << "with VDREAD's and VDWRITE's own flows on a simulated PC, and looks at both kinds of\n"
        << "file with the project's own readers.\n\ncommands:\n";
    for (const Subcommand& command : subcommands()) {
        std::string name = std::string("  ") + command.name;
        name.resize(SUMMARY_COLUMN, ' ');
        out << name << command.summary << "\n";
    }
    out << "\n'" << PROGRAM << " COMMAND --help' describes a command.\n"
        << "exit codes: 0 done (read, write: every sector copied, none with errors), 2 a usage\n"
        << "error or a file that cannot be read or written, 6 the file was read and something\n"
        << "in it is wrong (check), the copy holds sectors but not all, or some with errors\n"
        << "(read, write, merge), or the two differ (diff), 1 nothing to copy (read,\n"
        << "write); read and write end with the programs' own codes otherwise: 1 file,\n"
        << "3 aborted, 4 write failure, 5 write-protected, 130 broken off.\n";
}

void printSubcommandHelp(std::ostream& out, const Subcommand& command) {
    out << "usage: " << PROGRAM << " " << command.name << " " << command.synopsis << "\n\n"
        << command.description << "\noptions:\n"
        << describeOptions(command.options);
}

int runSubcommand(const Subcommand& command, std::span<const std::string> words, Console& console) {
    ParsedOptions parsed;
    std::string error;
    if (!parseOptions(words, command.options, parsed, error)) return usageError(console, &command, error);
    if (parsed.help) {
        printSubcommandHelp(console.out, command);
        return EXIT_DONE;
    }
    const size_t count = parsed.operands.size();
    if (count < command.minOperands) return usageError(console, &command, "a file is missing");
    if (count > command.maxOperands)
        return usageError(console, &command, "too many files ('" + parsed.operands.back() + "')");
    console.tool = std::string(PROGRAM) + " " + command.name;
    return command.run(parsed, console);
}

}  // namespace

std::span<const Subcommand> subcommands() { return SUBCOMMANDS; }

const Subcommand* findSubcommand(const std::string& name) {
    for (const Subcommand& command : subcommands())
        if (name == command.name) return &command;
    return nullptr;
}

int usageError(Console& console, const Subcommand* command, const std::string& error) {
    const std::string who = command ? std::string(PROGRAM) + " " + command->name : PROGRAM;
    console.err << who << ": " << error << " (try '" << who << " --help')\n";
    return EXIT_HOST_ERROR;
}

int hostError(Console& console, const std::string& line) { return commandError(console, line, EXIT_HOST_ERROR); }

int commandError(Console& console, const std::string& line, int exitCode) {
    console.err << console.tool << ": " << line << "\n";
    return exitCode;
}

void printWarnings(Console& console, const std::vector<std::string>& warnings) {
    for (const std::string& line : warnings) console.err << console.tool << ": " << line << "\n";
}

int runVdtool(std::span<const std::string> arguments, Console& console) {
    if (arguments.empty()) return usageError(console, nullptr, "no command given");
    const std::string& first = arguments.front();
    if (first == "--help") {
        printToolHelp(console.out);
        return EXIT_DONE;
    }
    if (first == "--version") {
        console.out << PROGRAM << " (" << VD_PACKAGE << ") " << VD_VERSION << "\n";
        return EXIT_DONE;
    }
    const Subcommand* command = findSubcommand(first);
    if (!command) return usageError(console, nullptr, "unknown command '" + first + "'");
    return runSubcommand(*command, arguments.subspan(1), console);
}

}  // namespace vdtool
