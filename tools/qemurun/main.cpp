// build/qemurun [OPTION]... PROGRAM.COM [DOS COMMAND TAIL]
//
// Runs a DOS .COM program under QEMU, a PC that nobody here wrote, with no
// DOS: a boot image loads a resident shim and the program, and the shim
// hands each INT 21h to this process, which serves it with the host
// programs' own services (files, console, keys, drive types). The
// program's diskettes are raw images; its exit code is ours.

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_functions.h"
#include "host/host.h"
#include "host/host_dos.h"
#include "platform/platform.h"
#include "shell/host_options.h"
#include "media/imd.h"
#include "tools/dos_service/dos_service.h"
#include "tools/fdc_log/conversation.h"
#include "tools/fdc_log/qemu_trace.h"
#include "tools/qemurun/boot_image.h"
#include "tools/qemurun/call_memory.h"
#include "tools/qemurun/qemu.h"
#include "tools/qemurun/raw_image.h"

namespace {

namespace fs = std::filesystem;
using qemurun::Frame;

const std::string TRACE_OPTION = "--trace=";
const std::string PORT_LOG_OPTION = "--port-log=";
const std::string TIME_LIMIT_OPTION = "--time-limit=";
constexpr unsigned DEFAULT_TIME_LIMIT_SECONDS = 300;
constexpr unsigned long MAX_TIME_LIMIT_SECONDS = 86400;
constexpr char HARNESS[] = "qemurun";

constexpr char USAGE[] =
    "usage: qemurun [OPTION]... [--] PROGRAM.COM [DOS COMMAND TAIL]\n"
    "Runs a DOS .COM program under QEMU (qemu-system-i386, no KVM needed) with no DOS:\n"
    "its INT 21h calls are served here, on the host's files and console.\n"
    "Options:\n"
    "  --drive=X:IMAGE    drive X (A or B) holds the raw diskette image IMAGE of\n"
    "                     180 KB, 360 KB, 720 KB or 1.44 MB; without it the drive is empty\n"
    "  --type=X:N         the DOS device type N (0, 1, 2 or 7) reported for drive X;\n"
    "                     default 0 for a 40-cylinder image or an empty drive, else 2\n"
    "  --protect=X        the image in drive X is read-only: the diskette is write-protected\n"
    "  --trace=FILE       the floppy controller conversation that QEMU saw, decoded from\n"
    "                     its port trace: one command a line with its results, into FILE\n"
    "  --port-log=FILE    the program's controller and DMA port accesses, as dosrun logs\n"
    "                     them, into FILE\n"
    "  --time-limit=S     end the run after S seconds (default 300) with exit code 2\n"
    "  --help             this text\n"
    "  --                 ends the options\n";

// Files of the run in its work directory, as plain strings: the time
// limit's signal handler removes them too.
enum WorkFile { BOOT_IMAGE, QEMU_MESSAGES, TRACE_LOG, DEBUG_SOCKET, SERIAL_SOCKET, WORK_FILE_COUNT };
constexpr const char* WORK_FILE_NAMES[WORK_FILE_COUNT] = {"boot.img", "qemu.log", "trace.log",
                                                          "debug.sock", "serial.sock"};

struct Run {
    qemurun::Qemu qemu;
    std::string tracePath, portLogPath;
    char directory[PATH_MAX] = {};
    char files[WORK_FILE_COUNT][PATH_MAX] = {};
};
Run* run = nullptr;
volatile pid_t qemuPid = -1;

void removeWorkFiles() {
    for (const char* file : run->files) unlink(file);
    rmdir(run->directory);
}

void onTimeLimit(int) {
    if (qemuPid > 0) kill(qemuPid, SIGKILL);
    constexpr char message[] = "qemurun: the time limit ran out; QEMU was stopped\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    host::restoreConsole();
    if (run) removeWorkFiles();
    _exit(EXIT_HOST_ERROR);
}

int hostError(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", HARNESS, line.c_str());
    return EXIT_HOST_ERROR;
}

bool parseSeconds(const std::string& text, unsigned& seconds, std::string& error) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0 || value > MAX_TIME_LIMIT_SECONDS) {
        error = "the time limit must be a whole number of seconds from 1 to " +
                std::to_string(MAX_TIME_LIMIT_SECONDS);
        return false;
    }
    seconds = static_cast<unsigned>(value);
    return true;
}

bool takeValue(const std::string& word, const std::string& option, std::string& value) {
    if (word.rfind(option, 0) != 0) return false;
    value = word.substr(option.size());
    return true;
}

// The type the drive-type request answers when --type does not say: the
// drive QEMU models for the image. It puts a 180 or 360 KB image in a 1.2 MB
// drive at 300 kbit/s, where a 360 KB drive's 250 kbit/s would fail every
// command; 80 cylinders go into a 3.5-inch drive.
uint8_t defaultType(const rawimage::Geometry* geometry) {
    return geometry && geometry->cylinders > media::MAX_48TPI_CYLINDERS ? platform::DRIVE_TYPE_720K
                                                                         : platform::DRIVE_TYPE_1200K;
}

bool setUpDrives(const host::Options& options, qemurun::Configuration& configuration, std::string& error) {
    for (uint8_t unit = 0; unit < qemurun::FLOPPY_UNITS; ++unit) {
        const host::DriveOption& drive = options.drives[unit];
        rawimage::Geometry geometry{};
        bool loaded = !drive.image.empty();
        if (loaded) {
            std::error_code failed;
            uintmax_t size = fs::file_size(drive.image, failed);
            if (failed) {
                error = drive.image + ": " + failed.message();
                return false;
            }
            if (!rawimage::geometryOfSize(size, geometry)) {
                error = drive.image + ": not a raw diskette image of 180 KB, 360 KB, 720 KB or 1.44 MB";
                return false;
            }
            configuration.drives[unit].image = drive.image;
        } else if (drive.writeProtected) {
            error = "--protect=" + std::string(1, static_cast<char>('A' + unit)) + ": the drive holds no image";
            return false;
        }
        configuration.drives[unit].readOnly = drive.writeProtected;
        host::setDriveType(unit, drive.typeGiven ? drive.type : defaultType(loaded ? &geometry : nullptr));
    }
    return true;
}

bool makeWorkDirectory(Run& r, std::string& error) {
    std::string pattern = (fs::temp_directory_path() / "qemurun-XXXXXX").string();
    if (pattern.size() >= PATH_MAX / 2 || !mkdtemp(pattern.data())) {
        error = "cannot make a work directory: " + std::string(std::strerror(errno));
        return false;
    }
    std::snprintf(r.directory, PATH_MAX, "%s", pattern.c_str());
    for (size_t i = 0; i < WORK_FILE_COUNT; ++i) {
        std::snprintf(r.files[i], PATH_MAX, "%s/%s", pattern.c_str(), WORK_FILE_NAMES[i]);
    }
    return true;
}

// The trace QEMU wrote, as the port log and the conversation asked for.
void writeTraceFiles() {
    if (run->tracePath.empty() && run->portLogPath.empty()) return;
    std::string trace, error;
    if (!fdclog::readTextFile(run->files[TRACE_LOG], trace, error)) {
        std::fprintf(stderr, "%s: QEMU's trace: %s\n", HARNESS, error.c_str());
        return;
    }
    std::vector<fdclog::PortAccess> accesses = fdclog::portAccessesOfTrace(trace);
    bool written = true;
    if (!run->portLogPath.empty()) {
        written = fdclog::writeTextFile(run->portLogPath, fdclog::formatPortLog(accesses), error);
    }
    if (written && !run->tracePath.empty()) {
        written = fdclog::writeTextFile(run->tracePath,
                                        fdclog::describe(fdclog::decodeConversation(accesses)), error);
    }
    if (!written) std::fprintf(stderr, "%s: %s\n", HARNESS, error.c_str());
}

// Where a frame holds the registers the DOS services read and set, in their order.
constexpr size_t REGISTER_PLACES[dosservice::Registers::COUNT] = {
    QEMURUN_FRAME_AX, QEMURUN_FRAME_BX, QEMURUN_FRAME_CX,   QEMURUN_FRAME_DX,
    QEMURUN_FRAME_DS, QEMURUN_FRAME_ES, QEMURUN_FRAME_FLAGS};

void serveCalls(qemurun::Qemu& qemu) {
    for (;;) {
        uint8_t number = 0;
        Frame frame;
        qemu.nextCall(number, frame);
        if (number != dos::DOS_INTERRUPT) {
            platform::dosTerminate(0);
        }
        dosservice::Registers r;
        for (size_t i = 0; i < dosservice::Registers::COUNT; ++i) *r.field(i) = frame.word(REGISTER_PLACES[i]);
        qemurun::CallMemory memory(qemu);
        dosservice::AfterCall after = dosservice::serveDosCall(memory, r, HARNESS);
        memory.writeBack();
        for (size_t i = 0; i < dosservice::Registers::COUNT; ++i) {
            frame.setWord(REGISTER_PLACES[i], static_cast<uint16_t>(*r.field(i)));
        }
        qemu.resume(frame, after == dosservice::AfterCall::ConsoleBreak);
    }
}

// The end of the program, whichever way it ends: QEMU is told to quit, the
// trace is decoded, and the exit code is the program's.
[[noreturn]] void endRun(uint8_t exitCode) {
    host::restoreConsole();
    std::fflush(stdout);
    if (run) {
        try {
            run->qemu.quit(exitCode);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", HARNESS, e.what());
            exitCode = EXIT_HOST_ERROR;
        }
        qemuPid = -1;
        writeTraceFiles();
        removeWorkFiles();
    }
    std::exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    static Run state;
    unsigned timeLimit = DEFAULT_TIME_LIMIT_SECONDS;
    auto ownOption = [&timeLimit](const std::string& word, std::string& error) {
        std::string value;
        if (takeValue(word, TRACE_OPTION, value)) return !(state.tracePath = value).empty();
        if (takeValue(word, PORT_LOG_OPTION, value)) return !(state.portLogPath = value).empty();
        if (takeValue(word, TIME_LIMIT_OPTION, value)) return parseSeconds(value, timeLimit, error);
        return false;
    };
    host::Options options;
    std::string error;
    if (!host::parseOptions(Program::Reader, argc, argv, options, error, ownOption)) {
        return hostError(error);
    }
    if (options.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (!options.faults.empty() || options.timing) {
        return hostError("--fault and --timing need the simulated PC (dosrun); QEMU cannot honour them");
    }
    if (options.tail.empty()) {
        return hostError("no program named");
    }
    const std::string& programPath = options.tail.front();
    std::vector<uint8_t> program;
    if (!rawimage::readImage(programPath, program, error)) {
        return hostError(error);
    }
    std::string tail = host::joinTail({options.tail.begin() + 1, options.tail.end()});
    if (program.size() > qemurun::COM_MAX_SIZE) {
        return hostError(programPath + ": larger than a .COM program can be");
    }
    if (tail.size() > dosservice::TAIL_MAX_SIZE) {
        return hostError("the DOS command tail is longer than 126 characters");
    }
    qemurun::Configuration configuration;
    if (!setUpDrives(options, configuration, error) || !makeWorkDirectory(state, error)) {
        return hostError(error);
    }
    run = &state;
    configuration.bootImage = state.files[BOOT_IMAGE];
    configuration.messages = state.files[QEMU_MESSAGES];
    configuration.debugSocket = state.files[DEBUG_SOCKET];
    configuration.serialSocket = state.files[SERIAL_SOCKET];
    if (!state.tracePath.empty() || !state.portLogPath.empty()) configuration.traceLog = state.files[TRACE_LOG];
    if (!rawimage::writeImage(configuration.bootImage, qemurun::bootImage(program, tail), error)) {
        removeWorkFiles();
        return hostError(error);
    }

    signal(SIGALRM, onTimeLimit);
    alarm(timeLimit);
    if (!state.qemu.start(configuration, error)) {
        removeWorkFiles();
        return hostError(programPath + ": " + error);
    }
    qemuPid = state.qemu.pid();
    host::installConsole();
    host::setEndOfRun(endRun);
    try {
        serveCalls(state.qemu);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s: %s\n", HARNESS, programPath.c_str(), e.what());
    }
    writeTraceFiles();
    host::restoreConsole();
    removeWorkFiles();
    return EXIT_HOST_ERROR;
}
