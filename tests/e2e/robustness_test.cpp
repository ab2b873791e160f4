// Runs that end badly: a full disk and a killed program must leave files a
// user can still trust.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

constexpr size_t TABLE_SIZE = fixture::dsk::TABLE_SIZE;
constexpr size_t SECTOR_SIZE = fixture::dsk::SECTOR_SIZE;

fixture::Layout fullLayout() {
    return {80, 2, 18, 1, 2, 1, media::Recording::MFM, media::RecordedRate::K250, 11};
}

// The disk fills up in the middle of track 2: the data write fails, the run
// ends with "-- write error!", and the file names tracks 0 and 1 only.
TEST_F(EndToEnd, FullDiskEndsTheReadWithWholeSides) {
    const media::Diskette diskette =
        fixture::makeDiskette({40, 1, 10, 1, 2, 1, media::Recording::FM, media::RecordedRate::K250, 5});
    writeImage("DISK.IMD", diskette);
    Invocation invocation = invocationOf(Program::Reader, {"--drive=A:DISK.IMD"}, "VDISK");
    invocation.fileSizeLimit = static_cast<off_t>(TABLE_SIZE + SECTOR_SIZE * 25);

    const Outcome outcome = run(invocation);

    const std::string tail = Console().reading(2, 0, 10).writeError().str();
    ASSERT_GE(outcome.console.size(), tail.size()) << lastCommand_;
    EXPECT_EQ(visible(tail), visible(outcome.console.substr(outcome.console.size() - tail.size())))
        << lastCommand_;
    EXPECT_EQ(4, outcome.exitCode);
    // The host programs put a virtual disk in place only when the run ends by its own path.
    if (chosenBuild() == Build::Host) {
        EXPECT_FALSE(std::filesystem::exists(path("VDISK.DSK")));
        return;
    }
    sidecmp::Rules rules;
    size_t sides = 0;
    EXPECT_EQ("", sidecmp::wholeSidesOnly(readDisk("VDISK.DSK"),
                                          expectedRead(diskette, 40, 1, rules), rules, sides));
    EXPECT_EQ(2u, sides);
}

// The new image cannot be saved: one line naming it, exit code 2, and the
// image that was there is left as it was, with no stray file beside it.
TEST_F(EndToEnd, FullDiskKeepsTheOldImageWhenTheSaveFails) {
    writeImage("OLD.IMD", fixture::makeDiskette(
                              {40, 1, 10, 1, 2, 1, media::Recording::FM, media::RecordedRate::K250, 4}));
    const std::vector<uint8_t> image = bytesOf("OLD.IMD");
    const media::Diskette other = fixture::makeDiskette(
        {40, 1, 10, 1, 3, 1, media::Recording::FM, media::RecordedRate::K250, 8});
    writeDisk("VDISK.DSK", fixture::dsk::fromDiskette(other));
    const std::set<std::string> before = filesIn(folder_);
    Invocation invocation = invocationOf(Program::Writer, {"--drive=A:OLD.IMD"}, "VDISK");
    invocation.fileSizeLimit = static_cast<off_t>(image.size() / 2);

    const Outcome outcome = run(invocation);

    EXPECT_EQ(2, outcome.exitCode) << lastCommand_;
    EXPECT_NE(std::string::npos, outcome.errors.find("OLD.IMD")) << outcome.errors;
    EXPECT_EQ(1, std::count(outcome.errors.begin(), outcome.errors.end(), '\n')) << outcome.errors;
    EXPECT_TRUE(image == bytesOf("OLD.IMD")) << "the old image changed";
    EXPECT_EQ(before, filesIn(folder_));
}

constexpr size_t KILL_AFTER_CONSOLE_BYTES = 8000;

// A run on an 80-track double-sided drive with `image` in it and VDISK as the
// virtual disk, killed once its console is stuck on a full pipe.
Invocation killedRun(Program program, const std::string& image) {
    Invocation invocation = invocationOf(program, {"--drive=A:" + image, "--type=A:7"}, "VDISK");
    invocation.killAfterConsoleBytes = KILL_AFTER_CONSOLE_BYTES;
    return invocation;
}

// Killed while it reads (stuck on a full console pipe, then SIGKILL): the
// virtual disk is still valid and names only sides stored completely.
TEST_F(EndToEnd, KilledReadLeavesAValidVirtualDisk) {
    const media::Diskette diskette = fixture::makeDiskette(fullLayout());
    writeImage("DISK.IMD", diskette);

    const Outcome outcome = run(killedRun(Program::Reader, "DISK.IMD"));

    ASSERT_EQ(SIGKILL, outcome.signal) << lastCommand_ << " was not killed";
    if (chosenBuild() == Build::Host) {
        EXPECT_FALSE(std::filesystem::exists(path("VDISK.DSK")));
        return;
    }
    sidecmp::Rules rules;
    size_t sides = 0;
    EXPECT_EQ("", sidecmp::wholeSidesOnly(readDisk("VDISK.DSK"),
                                          expectedRead(diskette, 80, 2, rules), rules, sides));
    EXPECT_GT(sides, 0u);
    EXPECT_LT(sides, 160u);
}

// Killed while it writes: the image is saved only at the end, so the one
// on disk is untouched.
TEST_F(EndToEnd, KilledWriteLeavesTheImageUntouched) {
    const media::Diskette diskette = fixture::makeDiskette(fullLayout());
    writeImage("OLD.IMD", fixture::makeDiskette(
                              {80, 2, 10, 1, 2, 1, media::Recording::FM, media::RecordedRate::K250, 2}));
    const std::vector<uint8_t> image = bytesOf("OLD.IMD");
    writeDisk("VDISK.DSK", fixture::dsk::fromDiskette(diskette));

    const Outcome outcome = run(killedRun(Program::Writer, "OLD.IMD"));

    ASSERT_EQ(SIGKILL, outcome.signal) << lastCommand_ << " was not killed";
    EXPECT_TRUE(image == bytesOf("OLD.IMD")) << "the image changed";
}

}  // namespace
}  // namespace e2e
