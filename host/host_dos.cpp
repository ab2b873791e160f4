// DOS services on the host: standard output and input, files by path with
// DOS's case-blind names, and SIGINT (or SIGTERM) recorded as a console break.
#include "host/host_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "media/file_io.h"
#include "media/imd.h"

namespace {

constexpr char DOS_STRING_END = '$';
constexpr char DOS_PATH_SEPARATOR = '\\';
constexpr char HOST_PATH_SEPARATOR = '/';
constexpr uint8_t END_OF_FILE_KEY = 0x1A;  // what DOS hands out past the end of input
constexpr uint8_t BREAK_KEY = 0x03;
constexpr uint8_t ESCAPE_KEY = 0x1B;
constexpr uint8_t ENTER_KEY = 0x0D;
constexpr uint8_t FIRST_PRINTABLE = 0x20;
constexpr uint8_t DELETE_KEY = 0x7F;
constexpr uint8_t CONTROL_LETTER_BIT = 0x40;  // ^A is 01h, ^[ is 1Bh, ^? is 7Fh
constexpr char CARET = '^';
// A key's escape sequence (an arrow sends ESC [ A): its introducers, and the
// range of the byte that ends it.
constexpr uint8_t SEQUENCE_INTRODUCERS[] = {'[', 'O'};
constexpr uint8_t SEQUENCE_FINAL_FIRST = 0x40;
constexpr uint8_t SEQUENCE_FINAL_LAST = 0x7E;
// The bytes of one key come together; a pause this long ends the sequence.
constexpr int SEQUENCE_GAP_MILLISECONDS = 30;
constexpr size_t DEVICE_TYPE_BYTE = 1;
constexpr mode_t NEW_FILE_MODE = 0666;

// DOS error codes for the failure indication.
constexpr uint16_t DOS_ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_ERROR_PATH_NOT_FOUND = 3;
constexpr uint16_t DOS_ERROR_TOO_MANY_FILES = 4;
constexpr uint16_t DOS_ERROR_ACCESS_DENIED = 5;
constexpr uint16_t DOS_ERROR_INVALID_HANDLE = 6;
constexpr uint16_t DOS_ERROR_INVALID_ACCESS = 12;
constexpr uint16_t DOS_ERROR_INVALID_DRIVE = 15;
constexpr uint8_t DOS_ACCESS_WRITE_ONLY = 1;

volatile sig_atomic_t breakRequested = 0;
volatile sig_atomic_t terminateRequested = 0;
volatile sig_atomic_t runEnding = 0;
// Why the last write to the console failed (a closed pipe); 0 while none
// has. A tool's own sink that failed says so itself.
int consoleFailure = 0;
bool consoleFailureOwn = false;

// One byte peeked by dosInputAtEnd, handed out by the next key read.
int pushedBack = -1;

// A tool's own run: where the console goes, the answer to every prompt, and
// DOS names bound to host paths.
host::ConsoleSink consoleSink;
char commandTailArea[host::COMMAND_TAIL_CAPACITY];
host::EndOfRun endOfRun = nullptr;
uint8_t fixedAnswer = 0;
struct BoundName {
    std::string dosName;
    std::string hostPath;
};
std::vector<BoundName> boundNames;

// The terminal as it was before raw mode, and in raw mode; valid while
// `terminalRaw` is set.
struct termios savedTerminal;
struct termios rawTerminal;
volatile sig_atomic_t terminalRaw = 0;

// Signals that end the process at once: the terminal is put back and the
// temporary files of saves go, so that every file stays as it was. SIGTERM
// has a handler of its own.
constexpr int FATAL_SIGNALS[] = {SIGHUP, SIGQUIT};

// While a key is awaited in raw mode: a stop puts the terminal back for the
// shell, and the continue that follows puts raw mode back for the prompt.
constexpr int JOB_CONTROL_SIGNALS[] = {SIGTSTP, SIGCONT};
constexpr size_t JOB_CONTROL_SIGNAL_COUNT = sizeof(JOB_CONTROL_SIGNALS) / sizeof(JOB_CONTROL_SIGNALS[0]);
struct sigaction savedJobControlActions[JOB_CONTROL_SIGNAL_COUNT];

void onBreak(int) { breakRequested = 1; }

// The first SIGTERM of a run ends it as a break does: the program stops at
// its next look and nothing is saved. One while the run ends, or a second,
// ends the process here: a save under way loses its temporary file, and the
// file it was to replace stays.
void onTerminate(int signalNumber) {
    if (!runEnding && !terminateRequested) {
        terminateRequested = 1;
        breakRequested = 1;
        return;
    }
    media::removeTemporaryFiles();
    host::restoreConsole();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void onFatalSignal(int signalNumber) {
    media::removeTemporaryFiles();
    host::restoreConsole();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void onStop(int) {
    const int saved = errno;
    if (terminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    raise(SIGSTOP);
    errno = saved;
}

void onContinue(int) {
    const int saved = errno;
    if (terminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
    errno = saved;
}

void onJobControl(int signalNumber) {
    if (signalNumber == SIGTSTP) onStop(signalNumber);
    else onContinue(signalNumber);
}

platform::DosResult success(uint16_t value) { return {false, value}; }
platform::DosResult failure(uint16_t code) { return {true, code}; }

uint16_t dosErrorOf(int error, uint16_t notFound) {
    switch (error) {
        case ENOENT: return notFound;
        case ENOTDIR: return DOS_ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return DOS_ERROR_TOO_MANY_FILES;
        case EBADF: return DOS_ERROR_INVALID_HANDLE;
        default: return DOS_ERROR_ACCESS_DENIED;
    }
}

bool writeFully(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, data, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

void display(const char* text, size_t length) {
    if (consoleSink) {
        consoleSink(std::string_view(text, length));
        return;
    }
    if (!writeFully(STDOUT_FILENO, text, length)) {
        host::consoleOutputFailed(errno);
        consoleFailureOwn = true;
    }
}

void echo(const std::string& shown) { display(shown.data(), shown.size()); }

// Waits until standard input has a byte or its end for read; false when a
// console break came first. SIGINT and SIGTERM are let in only while ppoll
// waits, so a break that comes just before the wait ends it as well as one
// during it.
bool awaitInput() {
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    bool ready = false;
    while (!breakRequested && !ready) {
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        // Any other failure is left for read to report.
        ready = ppoll(&input, 1, nullptr, &previous) > 0 || errno != EINTR;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ready;
}

// One byte of standard input: the byte, or -1 at its end, or -2 when a
// console break came before it.
int readInputByte() {
    for (;;) {
        if (!awaitInput()) return -2;
        unsigned char byte;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got == 0) return -1;
        if (errno != EINTR) return -1;
    }
}

// The next byte of a key that sends several, when it comes at once; -1 when none does.
int followingByte() {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, SEQUENCE_GAP_MILLISECONDS) <= 0) return -1;
    unsigned char byte;
    return read(STDIN_FILENO, &byte, 1) == 1 ? byte : -1;
}

bool introducesSequence(int byte) {
    for (uint8_t introducer : SEQUENCE_INTRODUCERS)
        if (byte == introducer) return true;
    return false;
}

// The rest of an escape sequence after its Escape, taken with it and shown,
// so that the letter that ends an arrow key's sequence is not read as an
// answer. A key that only follows the Escape is kept for the next read.
std::string takeEscapeSequence() {
    const int introducer = followingByte();
    if (introducer < 0) return "";
    if (!introducesSequence(introducer)) {
        pushedBack = introducer;
        return "";
    }
    std::string shown(1, static_cast<char>(introducer));
    for (int byte; (byte = followingByte()) >= 0;) {
        shown += host::terminalEcho(static_cast<uint8_t>(byte));
        if (byte >= SEQUENCE_FINAL_FIRST && byte <= SEQUENCE_FINAL_LAST) break;
    }
    return shown;
}

void enterRawMode() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    rawTerminal = savedTerminal;
    // One key, no Enter, no echo by the terminal (DOS echoes it), Enter as CR.
    rawTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    rawTerminal.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
    rawTerminal.c_cc[VMIN] = 1;
    rawTerminal.c_cc[VTIME] = 0;
    struct sigaction action {};
    action.sa_handler = onJobControl;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < JOB_CONTROL_SIGNAL_COUNT; ++i)
        sigaction(JOB_CONTROL_SIGNALS[i], &action, &savedJobControlActions[i]);
    terminalRaw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
}

void leaveRawMode() {
    if (!terminalRaw) return;
    host::restoreConsole();
    for (size_t i = 0; i < JOB_CONTROL_SIGNAL_COUNT; ++i)
        sigaction(JOB_CONTROL_SIGNALS[i], &savedJobControlActions[i], nullptr);
}

uint8_t keyOf(int byte) {
    if (byte == -2) return BREAK_KEY;
    if (byte < 0) return END_OF_FILE_KEY;
    return static_cast<uint8_t>(byte);
}

// DOS names: '\' separates directories.
std::string withHostSeparators(const std::string& dosName) {
    std::string path(dosName);
    for (char& c : path) {
        if (c == DOS_PATH_SEPARATOR) c = HOST_PATH_SEPARATOR;
    }
    return path;
}

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == HOST_PATH_SEPARATOR) return directory + name;
    return directory + HOST_PATH_SEPARATOR + name;
}

// The entry of `directory` whose name equals `name` whatever the letter case;
// the name as given when there is none (a file about to be created).
std::string caseBlindEntry(const std::string& directory, const std::string& name) {
    const std::string exact = joinPath(directory, name);
    if (name == "." || name == ".." || exists(exact)) return exact;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return exact;
    std::string found = exact;
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = joinPath(directory, entry->d_name);
            break;
        }
    }
    closedir(dir);
    return found;
}

// Finds each component of the path as DOS would, whatever its letter case;
// a bound name is its host path.
std::string resolvePath(const std::string& dosName) {
    for (const BoundName& bound : boundNames)
        if (strcasecmp(bound.dosName.c_str(), dosName.c_str()) == 0) return bound.hostPath;
    const std::string path = withHostSeparators(dosName);
    std::string resolved;
    size_t start = 0;
    if (!path.empty() && path[0] == HOST_PATH_SEPARATOR) {
        resolved = std::string(1, HOST_PATH_SEPARATOR);
        start = 1;
    }
    while (start <= path.size()) {
        size_t end = path.find(HOST_PATH_SEPARATOR, start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        if (!component.empty()) resolved = caseBlindEntry(resolved, component);
        start = end + 1;
    }
    return resolved;
}

int openFlagsOf(uint8_t accessMode) {
    if (accessMode == platform::DOS_ACCESS_READ_ONLY) return O_RDONLY;
    if (accessMode == DOS_ACCESS_WRITE_ONLY) return O_WRONLY;
    return O_RDWR;
}

// Files the program may not write: the drives' images.
struct GuardedFile {
    dev_t device;
    ino_t inode;
    std::string why;
};
std::vector<GuardedFile> guardedFiles;

// What guards the file at `path` (through links), or nullptr.
const GuardedFile* guardOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return nullptr;
    for (const GuardedFile& file : guardedFiles)
        if (file.device == info.st_dev && file.inode == info.st_ino) return &file;
    return nullptr;
}

// The program's last open or create, when it failed.
std::string lastFailure;

// The files the program created in this run, each written to a temporary
// file that takes the name only when the run ends by the program's own path.
std::vector<std::unique_ptr<media::Replacement>> createdFiles;
bool createsWhole = false;

media::Replacement* createdFileOf(uint16_t handle) {
    for (const auto& file : createdFiles)
        if (file->descriptor() == handle) return file.get();
    return nullptr;
}

// The files this run will replace, held against a second run.
std::vector<media::OutputLock> runLocks;

platform::DosResult fileFailure(const char* verb, const std::string& path,
                                const std::string& reason, uint16_t code) {
    lastFailure = std::string("cannot ") + verb + " " + path + ": " + reason;
    return failure(code);
}

// Opens `path` without waiting: a FIFO with no writer would hold the open for
// ever. Only a regular file is kept, and it is made blocking again.
platform::DosResult openRegularFile(const char* verb, const std::string& path, int flags,
                                    uint16_t notFound) {
    const int fd = open(path.c_str(), flags | O_NONBLOCK, NEW_FILE_MODE);
    if (fd < 0) return fileFailure(verb, path, std::strerror(errno), dosErrorOf(errno, notFound));
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return fileFailure(verb, path, "not a regular file", DOS_ERROR_ACCESS_DENIED);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    lastFailure.clear();
    return success(static_cast<uint16_t>(fd));
}

// A file that is there and is not a regular file; a create would open it.
bool notRegular(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// A new file in place of `path`, written under a temporary name.
platform::DosResult createReplacement(const std::string& path) {
    std::string reason;
    if (notRegular(path)) return fileFailure("create", path, "not a regular file", DOS_ERROR_ACCESS_DENIED);
    if (!media::mayReplace(path, reason)) return fileFailure("create", path, reason, DOS_ERROR_ACCESS_DENIED);
    auto file = std::make_unique<media::Replacement>();
    if (!file->begin(path, reason)) {
        const int error = errno;
        return fileFailure("create", path, std::strerror(error), dosErrorOf(error, DOS_ERROR_PATH_NOT_FOUND));
    }
    // A second create of the same file in one run: the later one is the file.
    std::erase_if(createdFiles, [&file](const auto& earlier) { return earlier->target() == file->target(); });
    const uint16_t handle = static_cast<uint16_t>(file->descriptor());
    createdFiles.push_back(std::move(file));
    lastFailure.clear();
    return success(handle);
}

// A file the program would write over that is a drive's image: refused
// before it is opened, as a create empties it.
bool guarded(const char* verb, const std::string& path, platform::DosResult& refusal) {
    const GuardedFile* file = guardOf(path);
    if (file == nullptr) return false;
    refusal = fileFailure(verb, path, file->why, DOS_ERROR_ACCESS_DENIED);
    return true;
}

}  // namespace

namespace host {

void openClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below it are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void installConsole() {
    struct sigaction action {};
    action.sa_handler = onBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a key read waiting for input returns to be looked at
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = onTerminate;
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = onFatalSignal;
    for (int signalNumber : FATAL_SIGNALS) sigaction(signalNumber, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
    // A closed pipe fails the write, which ends the run as a break does.
    signal(SIGPIPE, SIG_IGN);
}

bool terminationRequested() { return terminateRequested != 0; }

void consoleOutputFailed(int error) {
    if (consoleFailure == 0) consoleFailure = error != 0 ? error : EIO;
    breakRequested = 1;
}

std::string consoleOutputFailure() {
    if (!consoleFailureOwn) return "";
    return std::string("standard output: ") + std::strerror(consoleFailure);
}

bool runBrokenOff() { return terminateRequested != 0 || consoleFailure != 0; }

bool holdForRun(const std::string& path, std::string& reason) {
    media::OutputLock lock;
    if (!lock.lock(path, reason)) return false;
    runLocks.push_back(std::move(lock));
    return true;
}

bool keepCreatedFiles(std::string& failures) {
    bool allKept = true;
    for (const auto& file : createdFiles) {
        std::string reason;
        if (file->commit(reason)) continue;
        if (!failures.empty()) failures += '\n';
        failures += "cannot save " + file->target() + ": " + reason;
        allKept = false;
    }
    createdFiles.clear();
    return allKept;
}

void dropCreatedFiles() { createdFiles.clear(); }

void createFilesWhole() { createsWhole = true; }

void enterEndOfRun() { runEnding = 1; }

std::string hostPathOfDosName(const std::string& dosName) { return resolvePath(dosName); }

void guardFile(const std::string& path, const std::string& why) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) guardedFiles.push_back({info.st_dev, info.st_ino, why});
}

std::string lastFileFailure() { return lastFailure; }

void beginNewRun() {
    createdFiles.clear();
    createsWhole = false;
    runLocks.clear();
    consoleFailure = 0;
    consoleFailureOwn = false;
    guardedFiles.clear();
    lastFailure.clear();
    boundNames.clear();
    consoleSink = nullptr;
    fixedAnswer = 0;
    pushedBack = -1;
    breakRequested = 0;
    terminateRequested = 0;
    runEnding = 0;
}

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

void setEndOfRun(EndOfRun end) { endOfRun = end; }

void setConsoleSink(ConsoleSink sink) { consoleSink = std::move(sink); }

void answerEveryPromptWith(uint8_t key) { fixedAnswer = key; }

void bindDosName(const std::string& dosName, const std::string& hostPath) {
    boundNames.push_back({dosName, hostPath});
}

std::string terminalEcho(uint8_t key) {
    if (key >= FIRST_PRINTABLE && key != DELETE_KEY) return std::string(1, static_cast<char>(key));
    if (key == ENTER_KEY) return "\r";
    return {CARET, static_cast<char>(key ^ CONTROL_LETTER_BIT)};
}

void restoreConsole() {
    if (!terminalRaw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalRaw = 0;
}

}  // namespace host

namespace platform {

void dosDisplayString(const char* dollarTerminated) {
    const char* end = std::strchr(dollarTerminated, DOS_STRING_END);
    const size_t length =
        end != nullptr ? static_cast<size_t>(end - dollarTerminated) : std::strlen(dollarTerminated);
    // Straight to the descriptor: nothing is held back before a key read or the end.
    display(dollarTerminated, length);
}

uint8_t dosReadKeyWithEcho() {
    if (breakRequested) return BREAK_KEY;
    if (fixedAnswer != 0) {
        echo(std::string(1, static_cast<char>(fixedAnswer)));
        return fixedAnswer;
    }
    // On a terminal a control key is shown, so that it cannot move the
    // cursor or start a sequence of the terminal's own in the prompt.
    const bool terminal = isatty(STDIN_FILENO);
    if (terminal) enterRawMode();
    int byte = pushedBack;
    pushedBack = -1;
    if (byte < 0) byte = readInputByte();
    std::string shown;
    if (byte >= 0) {
        shown = terminal ? host::terminalEcho(static_cast<uint8_t>(byte))
                         : std::string(1, static_cast<char>(byte));
    }
    if (terminal && byte == ESCAPE_KEY) shown += takeEscapeSequence();
    if (terminal) leaveRawMode();
    echo(shown);
    return keyOf(byte);
}

bool dosInputAtEnd() {
    if (fixedAnswer != 0 || pushedBack >= 0 || isatty(STDIN_FILENO)) return false;
    const int byte = readInputByte();
    if (byte == -2) return false;
    if (byte < 0) return true;
    pushedBack = byte;
    return false;
}

DosResult dosCreateFile(const char* name) {
    const std::string path = resolvePath(name);
    DosResult refusal;
    if (guarded("create", path, refusal)) return refusal;
    if (createsWhole) return createReplacement(path);
    return openRegularFile("create", path, O_RDWR | O_CREAT | O_TRUNC, DOS_ERROR_PATH_NOT_FOUND);
}

DosResult dosOpenFile(const char* name, uint8_t accessMode) {
    if (accessMode > DOS_ACCESS_READ_WRITE) return failure(DOS_ERROR_INVALID_ACCESS);
    const std::string path = resolvePath(name);
    DosResult refusal;
    if (accessMode != DOS_ACCESS_READ_ONLY && guarded("open", path, refusal)) return refusal;
    std::string reason;
    if (accessMode != DOS_ACCESS_READ_ONLY && !media::mayReplace(path, reason))
        return fileFailure("open", path, reason, DOS_ERROR_ACCESS_DENIED);
    return openRegularFile("open", path, openFlagsOf(accessMode), DOS_ERROR_FILE_NOT_FOUND);
}

DosResult dosCloseFile(uint16_t handle) {
    if (media::Replacement* created = createdFileOf(handle)) {
        std::string reason;
        return created->close(reason) ? success(0) : failure(DOS_ERROR_ACCESS_DENIED);
    }
    if (close(handle) != 0) return failure(dosErrorOf(errno, DOS_ERROR_INVALID_HANDLE));
    return success(0);
}

DosResult dosReadFile(uint16_t handle, void* buffer, uint16_t count) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        const ssize_t got = read(handle, bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return failure(dosErrorOf(errno, DOS_ERROR_INVALID_HANDLE));
            break;
        }
        if (got == 0) break;
        done = static_cast<uint16_t>(done + got);
    }
    return success(done);
}

// A full disk stores fewer bytes without a failure, as DOS does; the caller
// compares the count.
DosResult dosWriteFile(uint16_t handle, const void* buffer, uint16_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        const ssize_t put = write(handle, bytes + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (done == 0 && errno != ENOSPC) {
                return failure(dosErrorOf(errno, DOS_ERROR_INVALID_HANDLE));
            }
            break;
        }
        if (put == 0) break;
        done = static_cast<uint16_t>(done + put);
    }
    return success(done);
}

DosResult dosSeekFile(uint16_t handle, uint32_t offsetFromStart) {
    const off_t at = lseek(handle, static_cast<off_t>(offsetFromStart), SEEK_SET);
    if (at < 0) return failure(dosErrorOf(errno, DOS_ERROR_INVALID_HANDLE));
    return success(static_cast<uint16_t>(at));
}

DosResult dosGetDeviceParameters(uint8_t driveNumber, uint8_t* parameterBlock) {
    uint8_t type = 0;
    if (!host::deviceType(driveNumber, type)) return failure(DOS_ERROR_INVALID_DRIVE);
    parameterBlock[DEVICE_TYPE_BYTE] = type;
    return success(0);
}

CommandTail commandTail() {
    return {commandTailArea, static_cast<uint16_t>(host::COMMAND_TAIL_CAPACITY)};
}

void dosTerminate(uint8_t exitCode) {
    if (endOfRun) endOfRun(exitCode);
    std::exit(exitCode);
}

bool consoleBreakRequested() { return breakRequested != 0; }

}  // namespace platform
