// The host programs' files: a virtual disk replaced whole or not at all
// however the run ends, one run per output file, standard streams that are
// closed or fail, images that may not be written, and the terminal's raw
// mode across a stop. The host build's rules: the DOS build has no such layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/e2e/scenario.h"
#include "tools/fixture/hfe_fixture.h"

namespace e2e {
namespace {

constexpr const char* PROMPT = "Abort, Retry, Ignore, or Continuous? ";
constexpr size_t HFE_WRITE_ALLOWED_BYTE = 20;  // 00h: write-protected
constexpr int PTY_GUARD_SECONDS = 20;          // only a guard against a run that blocks

fixture::Layout layout40() {
    return {40, 1, 10, 1, 2, 1, media::Recording::FM, media::RecordedRate::K250, 4};
}

// A sector of track 2 that fails until the answer comes: the run waits at the prompt.
const std::string FAILING_SECTOR = "--fault=A:2.0.1:missing:9";

bool promptShown(const std::string& console) { return console.find(PROMPT) != std::string::npos; }

class HostFiles : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (chosenBuild() != Build::Host) GTEST_SKIP() << "the host layer's own rules";
        writeImage("disk.imd", fixture::makeDiskette(layout40()));
        const fixture::Layout other = {40, 1, 10, 1, 3, 1, media::Recording::FM, media::RecordedRate::K250, 8};
        writeDisk("OUT.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(other)));
        oldDisk_ = bytesOf("OUT.DSK");
    }

    // What an uninterrupted read of disk.imd stores.
    std::vector<uint8_t> newDisk() {
        const Outcome outcome = read({"--drive=A:disk.imd"}, "FRESH");
        EXPECT_EQ(0, outcome.exitCode) << lastCommand_ << outcome.errors;
        return bytesOf("FRESH.DSK");
    }

    std::vector<uint8_t> oldDisk_;
};

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A run stopped at a chosen moment by each way a run can be stopped leaves
// its output (the virtual disk of a read, the image of a write) old or new,
// never torn; a stop the program sees leaves no temporary file either.
// SIGPIPE sent from outside is ignored: the run then ends normally.
TEST_F(HostFiles, AStoppedRunLeavesTheOldFileOrTheNewNeverATornOne) {
    writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(layout40())));
    const fixture::Layout other = {40, 1, 9, 1, 1, 1, media::Recording::MFM, media::RecordedRate::K250, 3};
    std::string error;
    ASSERT_TRUE(fixture::hfe::writeHfe(path("OLD.HFE"), fixture::makeDiskette(other), error)) << error;
    struct Case {
        const char* name;
        Program program;
        std::string drive, tail, file;
    };
    const Case cases[] = {
        {"read", Program::Reader, "--drive=A:disk.imd", "OUT", "OUT.DSK"},
        {"write onto HFE", Program::Writer, "--drive=A:OLD.HFE", "SRC", "OLD.HFE"},
    };
    const size_t moments[] = {1, 3000, 12000, SIZE_MAX};  // console bytes; SIZE_MAX: once Done shows
    for (const Case& c : cases) {
        const std::vector<uint8_t> old = bytesOf(c.file);
        const Outcome whole = run(invocationOf(c.program, {c.drive}, c.tail));
        ASSERT_EQ(0, whole.exitCode) << lastCommand_ << whole.errors;
        const std::vector<uint8_t> fresh = bytesOf(c.file);
        ASSERT_NE(fresh, old);
        const std::set<std::string> before = filesIn(folder_);
        for (int signalNumber : {SIGKILL, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
            for (size_t moment : moments) {
                SCOPED_TRACE(std::string(c.name) + ", " + strsignal(signalNumber) + " after " +
                             std::to_string(moment) + " bytes");
                writeBytes(c.file, old);
                Invocation invocation = invocationOf(c.program, {c.drive}, c.tail);
                invocation.breakWhen = [moment](const std::string& console) {
                    return moment == SIZE_MAX ? console.find(" -- Done.") != std::string::npos
                                              : console.size() >= moment;
                };
                invocation.breakSignal = signalNumber;

                const Outcome outcome = run(invocation);

                const std::vector<uint8_t> now = bytesOf(c.file);
                EXPECT_TRUE(now == old || now == fresh) << lastCommand_ << ": " << now.size() << " bytes";
                if (now != fresh) {
                    EXPECT_NE(0, outcome.exitCode) << "an old file after a run that succeeded";
                }
                if (signalNumber == SIGKILL) {
                    for (const std::string& name : filesIn(folder_))
                        if (!before.count(name)) std::filesystem::remove(path(name));
                } else {
                    EXPECT_EQ(before, filesIn(folder_)) << lastCommand_;
                }
            }
        }
    }
}

// The answer A ends the run by its own path: the sides read are kept. A
// console break at the prompt keeps the old file.
TEST_F(HostFiles, TheAnswerAKeepsTheSidesReadABreakKeepsTheOldFile) {
    const Outcome aborted = read({"--drive=A:disk.imd", FAILING_SECTOR}, "OUT", "A");
    EXPECT_EQ(3, aborted.exitCode) << lastCommand_ << aborted.errors;
    EXPECT_NE(oldDisk_, bytesOf("OUT.DSK"));

    writeBytes("OUT.DSK", oldDisk_);
    Invocation invocation = invocationOf(Program::Reader, {"--drive=A:disk.imd", FAILING_SECTOR}, "OUT");
    invocation.inputHeldOpen = true;
    invocation.breakWhen = promptShown;
    const Outcome broken = run(invocation);
    EXPECT_EQ(130, broken.exitCode) << lastCommand_;
    EXPECT_TRUE(oldDisk_ == bytesOf("OUT.DSK")) << "the old file changed";
}

// A replaced virtual disk keeps the mode and owner of the file it replaces.
TEST_F(HostFiles, AReplacedFileKeepsItsModeAndOwner) {
    constexpr mode_t MODE = 0640;
    constexpr uid_t OWNER = 4321;
    constexpr gid_t GROUP = 4322;
    ASSERT_EQ(0, chmod(path("OUT.DSK").c_str(), MODE));
    const bool mayChown = chown(path("OUT.DSK").c_str(), OWNER, GROUP) == 0;

    const Outcome outcome = read({"--drive=A:disk.imd"}, "OUT");

    ASSERT_EQ(0, outcome.exitCode) << lastCommand_ << outcome.errors;
    struct stat info;
    ASSERT_EQ(0, stat(path("OUT.DSK").c_str(), &info));
    EXPECT_NE(oldDisk_, bytesOf("OUT.DSK"));
    EXPECT_EQ(MODE, info.st_mode & 07777);
    if (mayChown) {
        EXPECT_EQ(OWNER, info.st_uid);
        EXPECT_EQ(GROUP, info.st_gid);
    }
}

// A second run on a file that a run will replace is refused at once with
// one line; the first run goes on as if the second had not been tried.
TEST_F(HostFiles, ASecondRunOnTheSameFileIsRefusedAtOnce) {
    writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(layout40())));
    writeImage("OLD.IMD", fixture::makeDiskette(layout40()));
    struct Case {
        const char* name;
        Program program;
        std::vector<std::string> firstOptions, secondOptions;
        std::string tail;
        const char* file;
    };
    const Case cases[] = {
        {"virtual disk", Program::Reader, {"--drive=A:disk.imd", FAILING_SECTOR}, {"--drive=A:disk.imd"}, "OUT",
         "OUT.DSK"},
        {"image", Program::Writer, {"--drive=A:OLD.IMD", FAILING_SECTOR}, {"--drive=A:OLD.IMD"}, "SRC",
         "OLD.IMD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = bytesOf(c.file);
        Outcome second;
        Invocation first = invocationOf(c.program, c.firstOptions, c.tail);
        first.inputHeldOpen = true;
        first.breakWhen = [&](const std::string& console) {
            if (!promptShown(console)) return false;
            second = run(invocationOf(c.program, c.secondOptions, c.tail));
            return true;
        };

        const Outcome firstOutcome = run(first);

        EXPECT_EQ(2, second.exitCode) << second.errors;
        EXPECT_EQ("", second.console);
        EXPECT_NE(std::string::npos, second.errors.find("in use by another run")) << second.errors;
        EXPECT_EQ(1u, lineCount(second.errors)) << second.errors;
        EXPECT_EQ(130, firstOutcome.exitCode);
        EXPECT_TRUE(file == bytesOf(c.file)) << "the file changed";
    }
}

// A closed standard stream is /dev/null to the program: no file it opens
// takes its place. Closed standard input is input at its end.
TEST_F(HostFiles, ClosedStandardStreamsAreNoFilesOfTheRun) {
    const std::vector<uint8_t> fresh = newDisk();
    writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(layout40())));
    writeImage("OLD.IMD", fixture::makeDiskette(layout40()));
    const std::vector<uint8_t> image = bytesOf("OLD.IMD");
    struct Case {
        const char* name;
        Program program;
        std::vector<std::string> hostOptions;
        std::string tail;
        std::vector<int> closed;
        int exitCode;
    };
    const Case cases[] = {
        {"output", Program::Reader, {"--drive=A:disk.imd"}, "OUT", {STDOUT_FILENO}, 0},
        {"output and errors", Program::Reader, {"--drive=A:disk.imd"}, "OUT", {STDOUT_FILENO, STDERR_FILENO}, 0},
        {"input at a prompt", Program::Writer, {"--drive=A:OLD.IMD", FAILING_SECTOR}, "SRC", {STDIN_FILENO}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("OUT.DSK", oldDisk_);
        Invocation invocation = invocationOf(c.program, c.hostOptions, c.tail);
        invocation.closedStreams = c.closed;

        const Outcome outcome = run(invocation);

        EXPECT_EQ(c.exitCode, outcome.exitCode) << lastCommand_ << outcome.errors;
        if (c.program == Program::Reader) {
            EXPECT_TRUE(fresh == bytesOf("OUT.DSK")) << "the virtual disk is wrong";
        }
        EXPECT_TRUE(image == bytesOf("OLD.IMD")) << "the image changed";
    }
}

// Output that cannot be written ends the run as a break does, with one line.
TEST_F(HostFiles, AClosedPipeEndsTheRunAndKeepsTheOldFile) {
    const std::set<std::string> before = filesIn(folder_);
    Invocation invocation = invocationOf(Program::Reader, {"--drive=A:disk.imd"}, "OUT");
    invocation.consoleUnread = true;

    const Outcome outcome = run(invocation);

    EXPECT_EQ(130, outcome.exitCode) << lastCommand_;
    EXPECT_EQ("vdread: standard output: Broken pipe\n", outcome.errors);
    EXPECT_TRUE(oldDisk_ == bytesOf("OUT.DSK")) << "the old file changed";
    EXPECT_EQ(before, filesIn(folder_));
}

// An image nobody may write is refused for saving at once; an HFE image
// whose header says write-protected is a write-protected diskette, and
// --protect never takes protection away.
TEST_F(HostFiles, ImagesThatMayNotBeWrittenStayAsTheyAre) {
    writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(layout40())));
    writeImage("RO.IMD", fixture::makeDiskette(layout40()));
    ASSERT_EQ(0, chmod(path("RO.IMD").c_str(), 0444));
    std::string error;
    ASSERT_TRUE(fixture::hfe::writeHfe(path("WP.HFE"), fixture::makeDiskette(layout40()), error)) << error;
    std::vector<uint8_t> hfe = bytesOf("WP.HFE");
    hfe[HFE_WRITE_ALLOWED_BYTE] = 0x00;
    writeBytes("WP.HFE", hfe);
    struct Case {
        std::vector<std::string> hostOptions;
        const char* image;
        int exitCode;
        const char* console;  // in standard output
        const char* errors;   // in the one line of standard error
    };
    const Case cases[] = {
        {{"--drive=A:RO.IMD"}, "RO.IMD", 2, "", "vdwrite: RO.IMD: the file is read-only"},
        {{"--drive=A:WP.HFE"}, "WP.HFE", 5, "Diskette write protected.", ""},
        {{"--drive=A:WP.HFE", "--protect=A"}, "WP.HFE", 5, "Diskette write protected.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostOptions.back());
        const std::vector<uint8_t> before = bytesOf(c.image);

        const Outcome outcome = write(c.hostOptions, "SRC");

        EXPECT_EQ(c.exitCode, outcome.exitCode) << lastCommand_ << outcome.errors;
        EXPECT_NE(std::string::npos, outcome.console.find(c.console)) << outcome.console;
        EXPECT_NE(std::string::npos, outcome.errors.find(c.errors)) << outcome.errors;
        EXPECT_LE(lineCount(outcome.errors), 1u) << outcome.errors;
        EXPECT_TRUE(before == bytesOf(c.image)) << "the image changed";
    }
}

// The whole of a pseudo-terminal's output until `wanted` shows, or the guard's end.
bool readUntil(int master, const std::string& wanted, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PTY_GUARD_SECONDS);
    while (seen.find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        struct pollfd fd = {master, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// Waits for the child's end, reading its output meanwhile; kills it at the
// guard's end.
bool endsWithin(pid_t child, int master, int& status, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PTY_GUARD_SECONDS);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        struct pollfd fd = {master, POLLIN, 0};
        char buffer[512];
        if (poll(&fd, 1, 100) > 0) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) seen.append(buffer, static_cast<size_t>(got));
        }
    }
    return true;
}

bool lineMode(int master) {
    struct termios mode;
    return tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
}

// Stopped at the prompt, the terminal put back in line mode meanwhile (as a
// shell does), and continued: the prompt takes one key without Enter again.
TEST_F(HostFiles, ThePromptIsRawAgainAfterAStopAndContinue) {
    writeDisk("SRC.DSK", fixture::dsk::fromDiskette(fixture::makeDiskette(layout40())));
    writeImage("OLD.IMD", fixture::makeDiskette(layout40()));
    std::string binary = hostBinary(Program::Writer);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(folder_.c_str()) != 0) _exit(127);
        std::string options[] = {"--drive=A:OLD.IMD", FAILING_SECTOR, "SRC"};
        char* argv[] = {binary.data(), options[0].data(), options[1].data(), options[2].data(), nullptr};
        execv(argv[0], argv);
        _exit(127);
    }
    std::string seen;
    ASSERT_TRUE(readUntil(master, PROMPT, seen)) << seen;
    ASSERT_FALSE(lineMode(master));

    kill(child, SIGSTOP);
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    struct termios cooked;
    tcgetattr(master, &cooked);
    cooked.c_lflag |= ICANON;
    tcsetattr(master, TCSANOW, &cooked);
    kill(child, SIGCONT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (lineMode(master) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(lineMode(master)) << "the prompt is in line mode after the continue";

    ASSERT_EQ(1, ::write(master, "A", 1));
    const bool ended = endsWithin(child, master, status, seen);
    close(master);
    EXPECT_TRUE(ended) << "the key was not taken without Enter: " << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << seen;
}

}  // namespace
}  // namespace e2e
