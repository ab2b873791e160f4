// The host's operating-system services: console, keys, files, break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/host.h"
#include "host/host_dos.h"
#include "platform/platform.h"
#include "media/file_io.h"
#include "media/imd.h"
#include "tools/fixture/fixture.h"

// Link-time stand-ins for what the host platform's other files provide.
namespace host {
bool deviceType(uint8_t dosDriveNumber, uint8_t& type) {
    if (dosDriveNumber > 3) return false;
    type = static_cast<uint8_t>(dosDriveNumber == 1 ? 7 : 0);
    return true;
}
struct Exited {
    uint8_t code;
};
}  // namespace host

namespace {
// The end of a run becomes an exception the test catches.
[[noreturn]] void throwExited(uint8_t exitCode) { throw host::Exited{exitCode}; }
[[maybe_unused]] const bool endOfRunHooked = (host::setEndOfRun(throwExited), true);
}  // namespace

namespace {

namespace fs = std::filesystem;

// Standard input or output of the process replaced for one test.
class Redirect {
public:
    Redirect(int fd, int replacement) : fd_(fd), saved_(dup(fd)) { dup2(replacement, fd); }
    ~Redirect() {
        dup2(saved_, fd_);
        close(saved_);
    }

private:
    int fd_, saved_;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HostDos : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "host_dos_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A DOS name for a file in the test's folder.
    std::string dosName(const std::string& relative) const { return dir_.string() + "\\" + relative; }

    // Runs `body` with standard output going to a file; returns what it printed.
    template <class Body>
    std::string captureOutput(Body body) {
        const fs::path out = dir_ / "stdout";
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        {
            Redirect redirect(STDOUT_FILENO, fd);
            body();
        }
        close(fd);
        return readAll(out);
    }

    fs::path dir_;
};

TEST_F(HostDos, DisplayStringWritesUpToTheDollarAtOnce) {
    std::string seen;
    const std::string printed = captureOutput([&] {
        platform::dosDisplayString("\rReading $not this");
        // Already on the descriptor, before anything else happens.
        seen = readAll(dir_ / "stdout");
        platform::dosDisplayString("$");
    });
    EXPECT_EQ(seen, "\rReading ");
    EXPECT_EQ(printed, "\rReading ");
}

TEST_F(HostDos, KeysFromAPipeAreOneByteEachEchoedAndEndIsSeen) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], "r\nx", 3), 3);
    close(pipeFds[1]);
    Redirect input(STDIN_FILENO, pipeFds[0]);
    std::string keys;
    bool endBefore = true, endAfter = false;
    const std::string echoed = captureOutput([&] {
        endBefore = platform::dosInputAtEnd();  // peeks the 'r' without losing it
        for (int i = 0; i < 3; ++i) keys += char(platform::dosReadKeyWithEcho());
        endAfter = platform::dosInputAtEnd();
    });
    close(pipeFds[0]);
    EXPECT_FALSE(endBefore);
    EXPECT_TRUE(endAfter);
    EXPECT_EQ(keys, "r\nx");
    EXPECT_EQ(echoed, "r\nx");
}

// On a terminal a control key shows as ^ and its letter, and the rest of an
// arrow key's sequence goes with its Escape, so that its letter is read as
// no answer; a key that only follows an Escape is the next key. Printable
// keys and Enter echo as they are.
TEST_F(HostDos, KeysOnATerminalAreEchoedVisibly) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Keys typed before the read are there for it at once, as in raw mode.
    struct termios raw;
    ASSERT_EQ(tcgetattr(terminal, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    const std::string typed = "\x1b" "\x1b[A" "r" "\x01" "\x7f" "\r" "\x1b" "x";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string keys;
    const std::string echoed = captureOutput([&] {
        Redirect input(STDIN_FILENO, terminal);
        for (int i = 0; i < 8; ++i) keys += char(platform::dosReadKeyWithEcho());
    });
    close(terminal);
    close(master);
    EXPECT_EQ(keys, "\x1b\x1b" "r\x01\x7f\r\x1b" "x");
    EXPECT_EQ(echoed, "^[^[[Ar^A^?\r^[x");
}

// A FIFO with no writer, or a folder, is no file for the program: refused
// at once, with the reason kept for the host's line at the end.
TEST_F(HostDos, OnlyARegularFileIsOpenedAndTheLastFailureIsKept) {
    ASSERT_EQ(mkfifo((dir_ / "pipe.dsk").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder.dsk");
    const std::string pipe = (dir_ / "pipe.dsk").string();
    EXPECT_TRUE(platform::dosOpenFile(dosName("PIPE.DSK").c_str(), platform::DOS_ACCESS_READ_ONLY).failed);
    EXPECT_EQ(host::lastFileFailure(), "cannot open " + pipe + ": not a regular file");
    EXPECT_TRUE(platform::dosCreateFile(dosName("PIPE.DSK").c_str()).failed);
    EXPECT_EQ(host::lastFileFailure(), "cannot create " + pipe + ": not a regular file");
    EXPECT_TRUE(platform::dosOpenFile(dosName("FOLDER.DSK").c_str(), platform::DOS_ACCESS_READ_ONLY).failed);
    EXPECT_EQ(host::lastFileFailure(), "cannot open " + (dir_ / "folder.dsk").string() + ": not a regular file");
    EXPECT_TRUE(platform::dosCreateFile(dosName("NODIR\\X.DSK").c_str()).failed);
    EXPECT_EQ(host::lastFileFailure(),
              "cannot create " + (dir_ / "NODIR" / "X.DSK").string() + ": No such file or directory");
    // A later open that succeeds leaves nothing to report.
    const platform::DosResult created = platform::dosCreateFile(dosName("NEW.DSK").c_str());
    ASSERT_FALSE(created.failed);
    platform::dosCloseFile(created.value);
    EXPECT_EQ(host::lastFileFailure(), "");
}

// A drive's image is neither created anew nor opened for writing, by any
// name that reaches it; reading it stays possible. In a child: the guard
// lasts for the process.
TEST_F(HostDos, AGuardedFileIsNeitherCreatedNorOpenedForWriting) {
    std::ofstream(dir_ / "Capture.imd") << "image";
    fs::create_symlink("Capture.imd", dir_ / "link.dsk");
    const std::string capture = (dir_ / "Capture.imd").string();
    auto body = [&] {
        host::guardFile(capture, "it is the image in drive A:");
        std::string wrong;
        if (!platform::dosCreateFile(dosName("CAPTURE.IMD").c_str()).failed) wrong += "created; ";
        if (host::lastFileFailure() != "cannot create " + capture + ": it is the image in drive A:")
            wrong += "line: " + host::lastFileFailure() + "; ";
        if (!platform::dosCreateFile(dosName("LINK.DSK").c_str()).failed) wrong += "created by link; ";
        if (!platform::dosOpenFile(dosName("capture.imd").c_str(), platform::DOS_ACCESS_READ_WRITE).failed)
            wrong += "opened for writing; ";
        if (platform::dosOpenFile(dosName("capture.imd").c_str(), platform::DOS_ACCESS_READ_ONLY).failed)
            wrong += "not opened for reading; ";
        if (readAll(capture) != "image") wrong += "emptied; ";
        std::fprintf(stderr, "%s", wrong.c_str());
        std::exit(wrong.empty() ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "^$");
}

// The first SIGTERM of a run is a console break: recorded, not fatal. A
// second ends the process.
TEST(HostDosTerminate, TheFirstIsABreakTheSecondEnds) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        host::installConsole();
        raise(SIGTERM);
        const char seen = platform::consoleBreakRequested() && host::terminationRequested() ? 'y' : 'n';
        if (write(report[1], &seen, 1) != 1) _exit(1);
        raise(SIGTERM);
        _exit(0);
    }
    close(report[1]);
    char seen = 0;
    EXPECT_EQ(read(report[0], &seen, 1), 1);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(seen, 'y');
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// A SIGTERM while the run ends and an image is being saved ends the
// process at once: the temporary file goes, the old image stays.
TEST_F(HostDos, ATerminatedSaveLeavesTheOldImage) {
    constexpr int SAVE_ENDED_FIRST = 3;
    fixture::Layout layout;
    layout.tracks = 80;
    layout.sides = 2;
    layout.sectors = 16;
    layout.sizeCode = 6;  // large enough that the save takes a while
    const media::Diskette large = fixture::makeDiskette(layout);
    const std::string image = (dir_ / "old.imd").string();
    std::ofstream(image) << "old image";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        host::installConsole();
        host::enterEndOfRun();
        std::thread terminator([] {
            while (!media::temporaryFileExists()) std::this_thread::yield();
            kill(getpid(), SIGTERM);
        });
        terminator.detach();
        std::string error;
        fixture::writeImd(image, large, error);
        _exit(SAVE_ENDED_FIRST);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(readAll(image), "old image");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(HostDos, OpenFindsAFileWhateverTheLetterCaseOfEachPart) {
    fs::create_directory(dir_ / "Disks");
    std::ofstream(dir_ / "Disks" / "Work.dsk") << "data";
    const platform::DosResult opened =
        platform::dosOpenFile(dosName("DISKS\\WORK.DSK").c_str(), platform::DOS_ACCESS_READ_ONLY);
    ASSERT_FALSE(opened.failed);
    char buffer[8] = {};
    const platform::DosResult read = platform::dosReadFile(opened.value, buffer, sizeof buffer);
    EXPECT_FALSE(read.failed);
    EXPECT_EQ(std::string(buffer, read.value), "data");
    EXPECT_FALSE(platform::dosCloseFile(opened.value).failed);

    EXPECT_TRUE(platform::dosOpenFile(dosName("DISKS\\OTHER.DSK").c_str(), 0).failed);
    EXPECT_TRUE(platform::dosOpenFile(dosName("NOWHERE\\WORK.DSK").c_str(), 0).failed);
    EXPECT_TRUE(platform::dosOpenFile(dosName("DISKS").c_str(), 0).failed);  // a folder
}

TEST_F(HostDos, CreateReplacesTheExistingFileOfAnyCase) {
    fs::create_directory(dir_ / "out");
    std::ofstream(dir_ / "out" / "disk1.dsk") << "old contents";
    const platform::DosResult created = platform::dosCreateFile(dosName("OUT\\DISK1.DSK").c_str());
    ASSERT_FALSE(created.failed);
    const platform::DosResult written = platform::dosWriteFile(created.value, "0123456789", 10);
    EXPECT_FALSE(written.failed);
    EXPECT_EQ(written.value, 10);
    EXPECT_FALSE(platform::dosSeekFile(created.value, 2).failed);
    EXPECT_EQ(platform::dosWriteFile(created.value, "ab", 2).value, 2);
    EXPECT_FALSE(platform::dosCloseFile(created.value).failed);

    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
    EXPECT_EQ(readAll(dir_ / "out" / "disk1.dsk"), "01ab456789");

    // A new file keeps the name as written.
    const platform::DosResult fresh = platform::dosCreateFile(dosName("OUT\\NEW.DSK").c_str());
    ASSERT_FALSE(fresh.failed);
    platform::dosCloseFile(fresh.value);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "NEW.DSK"));
    EXPECT_TRUE(platform::dosCreateFile(dosName("MISSING\\NEW.DSK").c_str()).failed);
}

TEST_F(HostDos, ReadOnlyHandleRefusesWrites) {
    std::ofstream(dir_ / "ro.dsk") << "x";
    const platform::DosResult opened =
        platform::dosOpenFile(dosName("RO.DSK").c_str(), platform::DOS_ACCESS_READ_ONLY);
    ASSERT_FALSE(opened.failed);
    EXPECT_TRUE(platform::dosWriteFile(opened.value, "y", 1).failed);
    platform::dosCloseFile(opened.value);
    EXPECT_TRUE(platform::dosCloseFile(opened.value).failed);  // no longer open
}

TEST_F(HostDos, DeviceParametersCarryTheTypeInByteOne) {
    uint8_t block[32] = {};
    EXPECT_FALSE(platform::dosGetDeviceParameters(1, block).failed);
    EXPECT_EQ(block[1], 7);
    EXPECT_TRUE(platform::dosGetDeviceParameters(4, block).failed);
}

TEST_F(HostDos, TerminateEndsThroughTheHostsExit) {
    try {
        platform::dosTerminate(130);
        FAIL() << "returned";
    } catch (const host::Exited& exited) {
        EXPECT_EQ(exited.code, 130);
    }
}

// SIGINT is recorded, not fatal; a key read afterwards does not wait.
TEST_F(HostDos, ConsoleBreakIsOnlyRecorded) {
    host::installConsole();
    EXPECT_FALSE(platform::consoleBreakRequested());
    raise(SIGINT);
    EXPECT_TRUE(platform::consoleBreakRequested());
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);  // stays open and empty: a wait would hang
    Redirect input(STDIN_FILENO, pipeFds[0]);
    EXPECT_EQ(platform::dosReadKeyWithEcho(), 0x03);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// A break ends the wait for piped input whether it comes just before the wait
// or during it: the input stays open and empty, and the next key is the
// break. Each case runs in a child of its own, as the break is for good.
enum class BreakComes { BeforeTheWait, DuringTheWait };

constexpr int CHILD_SAW_BREAK_KEY = 0;
constexpr int CHILD_SAW_AN_END = 1;
constexpr int CHILD_SAW_OTHER_KEY = 2;

[[noreturn]] void awaitInputThenExit(BreakComes when, int pipeIn) {
    dup2(pipeIn, STDIN_FILENO);
    host::installConsole();
    if (when == BreakComes::BeforeTheWait) raise(SIGINT);
    if (platform::dosInputAtEnd()) _exit(CHILD_SAW_AN_END);
    _exit(platform::dosReadKeyWithEcho() == 0x03 ? CHILD_SAW_BREAK_KEY : CHILD_SAW_OTHER_KEY);
}

TEST(HostDosBreak, EndsTheWaitForPipedInput) {
    // Only a guard against a wait that never ends, not a measure.
    constexpr auto HANG_GUARD = std::chrono::seconds(20);
    constexpr auto INTO_THE_WAIT = std::chrono::milliseconds(200);
    for (BreakComes when : {BreakComes::BeforeTheWait, BreakComes::DuringTheWait}) {
        SCOPED_TRACE(when == BreakComes::BeforeTheWait ? "break before the wait" : "break during the wait");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) awaitInputThenExit(when, pipeFds[0]);
        if (when == BreakComes::DuringTheWait) {
            std::this_thread::sleep_for(INTO_THE_WAIT);
            kill(child, SIGINT);
        }
        int status = 0;
        const auto giveUp = std::chrono::steady_clock::now() + HANG_GUARD;
        bool ended = false;
        while (!(ended = waitpid(child, &status, WNOHANG) == child) &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the break did not end the wait for input";
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), CHILD_SAW_BREAK_KEY);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
}

}  // namespace
