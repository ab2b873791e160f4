#include "shell/host_start.h"

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "host/host_dos.h"
#include "platform/platform.h"
#include "shell/host_run.h"

namespace host {
namespace {

Session session;

// The DOS program does not start.
int hostError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return EXIT_HOST_ERROR;
}

}  // namespace

void setSession(const Session& started) { session = started; }

void exitProgram(uint8_t exitCode) { std::exit(finishRun(session, exitCode)); }

int runProgram(Program program, ProgramEntry entry, int argc, const char* const* argv) {
    openClosedStandardStreams();
    installOutOfMemoryHandler(programName(program));
    Options options;
    Session started;
    std::string error;
    if (!parseOptions(program, argc, argv, options, error)) return hostError(error);
    if (options.help) {
        std::fputs(optionsHelp(program).c_str(), stdout);
        return EXIT_SUCCESS;
    }
    if (options.version) {
        std::printf("%s\n", versionLine(program).c_str());
        return EXIT_SUCCESS;
    }
    if (!setCommandTail(joinTail(options.tail), error))
        return hostError(std::string(programName(program)) + ": " + error);
    if (!prepareRun(options, 0, true, started, error)) return hostError(error);
    for (const std::string& warning : started.warnings)
        std::fprintf(stderr, "%s: %s\n", programName(program), warning.c_str());
    setSession(started);
    createFilesWhole();
    installConsole();
    setEndOfRun(exitProgram);
    exitProgram(entry());
}

}  // namespace host
