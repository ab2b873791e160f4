// build/dosrun [HOST OPTION]... PROGRAM.COM [DOS COMMAND TAIL]
//
// Runs a DOS .COM program on the simulated PC with the host programs' own
// options: the same diskettes, faults and console, so that the DOS build can
// be compared with the host build run for run. One option more chooses the
// segment the program is loaded at.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_dos.h"
#include "shell/host_options.h"
#include "shell/host_run.h"
#include "tools/dosrun/guest.h"
#include "tools/fdc_log/port_log.h"

namespace {

const std::string LOAD_SEGMENT_OPTION = "--load-segment=";
const std::string PORT_LOG_OPTION = "--port-log=";

bool parseLoadSegment(const std::string& text, uint16_t& segment, std::string& error) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0' || value < dosrun::LOWEST_LOAD_SEGMENT ||
        value > dosrun::HIGHEST_LOAD_SEGMENT) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "not a hexadecimal segment from %04X to %04X",
                      dosrun::LOWEST_LOAD_SEGMENT, dosrun::HIGHEST_LOAD_SEGMENT);
        error = reason;
        return false;
    }
    segment = static_cast<uint16_t>(value);
    return true;
}

// The program decides which host program's rules the options follow: a
// writer gets a new, unformatted diskette for an image that does not exist.
// Only the two programs' tails follow the host's tail rules.
Program programKind(int argc, const char* const* argv, bool& ours) {
    ours = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--" && i + 1 < argc) {
            word = argv[i + 1];
        } else if (word.rfind("--", 0) == 0) {
            continue;
        }
        std::string name = word.substr(word.find_last_of("/\\") + 1);
        for (char& c : name) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        ours = name.rfind("VDWRITE", 0) == 0 || name.rfind("VDREAD", 0) == 0;
        return name.rfind("VDWRITE", 0) == 0 ? Program::Writer : Program::Reader;
    }
    return Program::Reader;
}

bool readProgram(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// What the end of the run saves and reports.
host::Session session;
// Where every port access of the run goes, in qemurun's form too; empty: nowhere.
std::string portLogPath;

void writePortLog() {
    std::vector<fdclog::PortAccess> accesses;
    for (const sim::PortAccess& access : host::machine().portLog()) {
        accesses.push_back(fdclog::PortAccess{access.port, access.value, access.write});
    }
    std::string error;
    if (!fdclog::writeTextFile(portLogPath, fdclog::formatPortLog(accesses), error)) {
        std::fprintf(stderr, "dosrun: %s\n", error.c_str());
    }
}

int hostError(const std::string& line) {
    std::fprintf(stderr, "dosrun: %s\n", line.c_str());
    return EXIT_HOST_ERROR;
}

// The end of the DOS program's run, whichever way it ends: the diskettes are
// saved as the host programs save them, and the exit code is the program's.
[[noreturn]] void endRun(uint8_t exitCode) {
    if (!portLogPath.empty()) writePortLog();
    std::exit(host::finishRun(session, exitCode));
}

}  // namespace

int main(int argc, char** argv) {
    host::installOutOfMemoryHandler("dosrun");
    bool ours = false;
    Program program = programKind(argc, argv, ours);
    uint16_t loadSegment = dosrun::DEFAULT_LOAD_SEGMENT;
    host::Options options;
    std::string error;
    auto ownOption = [&loadSegment](const std::string& word, std::string& optionError) {
        if (word.rfind(PORT_LOG_OPTION, 0) == 0 && word.size() > PORT_LOG_OPTION.size()) {
            portLogPath = word.substr(PORT_LOG_OPTION.size());
            return true;
        }
        if (word.rfind(LOAD_SEGMENT_OPTION, 0) != 0) {
            return false;
        }
        // Refused: not taken, with the reason in optionError.
        return parseLoadSegment(word.substr(LOAD_SEGMENT_OPTION.size()), loadSegment, optionError);
    };
    if (!host::parseOptions(program, argc, argv, options, error, ownOption)) {
        return hostError(error);
    }
    if (options.help) {
        char defaultSegment[8];
        std::snprintf(defaultSegment, sizeof defaultSegment, "%04X", dosrun::DEFAULT_LOAD_SEGMENT);
        const std::string loadSegmentLine = "  " + LOAD_SEGMENT_OPTION +
                                            "SEGMENT\n                     load the program at "
                                            "SEGMENT (hexadecimal, default " +
                                            defaultSegment + ")\n  " + PORT_LOG_OPTION +
                                            "FILE    every port access of the run into FILE\n";
        std::fputs(host::optionsHelp(program,
                                     "usage: dosrun [HOST OPTION]... [--] PROGRAM.COM "
                                     "[DOS COMMAND TAIL]\n",
                                     loadSegmentLine)
                       .c_str(),
                   stdout);
        return 0;
    }
    if (options.tail.empty()) {
        return hostError("no program named");
    }
    std::vector<uint8_t> bytes;
    if (!readProgram(options.tail.front(), bytes)) {
        return hostError(options.tail.front() + ": cannot be read");
    }

    if (!host::prepareRun(options, 1, ours, session, error)) {
        return hostError(error);
    }
    for (const std::string& warning : session.warnings) std::fprintf(stderr, "dosrun: %s\n", warning.c_str());
    host::machine().setPortLogging(!portLogPath.empty());
    try {
        dosrun::Guest guest(host::machine(), loadSegment);
        guest.load(bytes, host::joinTail({options.tail.begin() + 1, options.tail.end()}));
        host::installConsole();
        host::setEndOfRun(endRun);
        std::string reason = guest.run();
        std::fprintf(stderr, "dosrun: %s: %s\n", options.tail.front().c_str(), reason.c_str());
    } catch (const std::exception& e) {
        return hostError(options.tail.front() + ": " + e.what());
    }
    endRun(EXIT_HOST_ERROR);
}
