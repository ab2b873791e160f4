#include "platform/host/host_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host.h"
#include "platform/host/host_dos.h"
#include "platform/host/host_run.h"
#include "platform/platform.h"

namespace host {
namespace {

char commandTailArea[COMMAND_TAIL_CAPACITY];
Session session;

// The DOS program does not start.
int hostError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return EXIT_HOST_ERROR;
}

}  // namespace

bool setCommandTail(const std::string& tail, std::string& error) {
    if (tail.size() > COMMAND_TAIL_CAPACITY) {
        error = "the DOS command tail is longer than " + std::to_string(COMMAND_TAIL_CAPACITY) +
                " characters";
        return false;
    }
    std::memset(commandTailArea, 0, sizeof commandTailArea);
    std::memcpy(commandTailArea, tail.data(), tail.size());
    return true;
}

void setSession(const Session& started) { session = started; }

void exitProgram(uint8_t exitCode) { std::exit(finishRun(session, exitCode)); }

int runProgram(Program program, ProgramEntry entry, int argc, const char* const* argv) {
    installOutOfMemoryHandler(programName(program));
    Options options;
    Session started;
    std::string error;
    if (!parseOptions(program, argc, argv, options, error)) return hostError(error);
    if (options.help) {
        std::fputs(optionsHelp(program).c_str(), stdout);
        return EXIT_SUCCESS;
    }
    if (!setCommandTail(joinTail(options.tail), error))
        return hostError(std::string(programName(program)) + ": " + error);
    if (!prepareRun(options, 0, true, started, error)) return hostError(error);
    setSession(started);
    installConsole();
    exitProgram(entry());
}

}  // namespace host

namespace platform {

CommandTail commandTail() {
    return {host::commandTailArea, static_cast<uint16_t>(host::COMMAND_TAIL_CAPACITY)};
}

}  // namespace platform
