// The host's operating-system services: console, keys, files, break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/host/host.h"
#include "platform/host/host_dos.h"
#include "platform/platform.h"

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
void exitProgram(uint8_t exitCode) { throw Exited{exitCode}; }
}  // namespace host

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
