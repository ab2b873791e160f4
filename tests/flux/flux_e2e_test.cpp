// The programs on flux captures, run as a user runs them: a read of a
// capture gives what a read of the same diskette as ImageDisk gives, a
// sector bad in one revolution is read good when the program's retry meets
// the next, the HFE image a capture converts to reads as the capture, and a
// broken capture stops the run with one line and exit code 2.
#include <gtest/gtest.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/runner.h"
#include "tests/flux/decoded.h"
#include "tests/media/layout.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/flux_fixture.h"
#include "vdtool/tool.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hfetest::layout;
using media::Recording;
namespace ff = fixture::flux;

class FluxRun : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder_.path / name).string(); }
    Bytes bytesOf(const std::string& name) {
        Bytes bytes;
        std::string error;
        EXPECT_TRUE(fixture::dsk::readFile(path(name), bytes, error)) << error;
        return bytes;
    }
    // VDREAD of drive A: holding `image`, into OUT.DSK, every prompt answered
    // `answer` (C: go on, keeping the error).
    e2e::Outcome read(const std::string& type, const std::string& image, const std::string& tail,
                      const std::string& answer = "C") {
        e2e::Invocation invocation =
            e2e::invocationOf(e2e::Program::Reader, {"--type=A:" + type, "--drive=A:" + image}, tail, answer);
        invocation.folder = folder_.path.string();
        return e2e::run(invocation);
    }
    void writeScp(const std::string& name, const media::Diskette& diskette, const ff::FluxOptions& options) {
        std::vector<media::flux::FluxTrack> flux;
        std::string error;
        ASSERT_TRUE(ff::diskFlux(diskette, options, flux, error)) << error;
        ASSERT_TRUE(fixture::dsk::writeFile(path(name), ff::writeScp(flux), error)) << error;
    }

    flux_test::TempFolder folder_{"vd-flux-e2e"};
};

// A spindle a little off and jitter, as a real drive gives.
ff::FluxOptions realistic(unsigned revolutions) {
    ff::FluxOptions options;
    options.revolutions = revolutions;
    options.speedError = 0.012;
    options.drift = 0.01;
    options.jitterNs = 120;
    return options;
}

TEST_F(FluxRun, ReadingACaptureGivesWhatReadingTheImageDiskTwinGives) {
    struct Case {
        const char* name;
        const char* type;
        const char* tail;
        media::Diskette diskette;
    };
    media::Diskette mixed = fixture::makeDiskette(layout(40, 2, 16, Recording::MFM, media::RecordedRate::K250, 1, 2));
    for (uint8_t h = 0; h < 2; ++h) mixed.tracks[{0, h}] = fixture::makeTrack(layout(1, 2, 10, Recording::FM), 0, h);
    fixture::findSector(mixed, 3, 1, 4)->mark = media::DataMark::Deleted;
    fixture::findSector(mixed, 5, 0, 7)->state = media::SectorState::CrcError;
    Case cases[] = {
        {"FM, 40 tracks, one side", "0", "", fixture::makeDiskette(layout(40, 1, 10, Recording::FM, media::RecordedRate::K250, 1, 3))},
        {"FM track 0, MFM others, deleted mark and CRC error, two sides", "0", "/2 ", std::move(mixed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(fixture::writeImd(path("twin.imd"), c.diskette, error)) << error;
        writeScp("capture.scp", c.diskette, realistic(3));
        const e2e::Outcome imd = read(c.type, "twin.imd", std::string(c.tail) + "FROMIMD");
        const e2e::Outcome flux = read(c.type, "capture.scp", std::string(c.tail) + "FROMFLUX");
        EXPECT_EQ(imd.exitCode, 0) << imd.errors;
        EXPECT_EQ(flux.exitCode, 0) << flux.errors;
        EXPECT_EQ(flux.console, imd.console);
        EXPECT_FALSE(bytesOf("FROMIMD.DSK").empty());
        EXPECT_TRUE(bytesOf("FROMFLUX.DSK") == bytesOf("FROMIMD.DSK")) << "the two virtual disks differ";
    }
}

TEST_F(FluxRun, EveryContainerReadsAsTheTwin) {
    media::Diskette diskette = fixture::makeDiskette(layout(40, 2, 16, Recording::MFM, media::RecordedRate::K250, 1, 2));
    for (uint8_t h = 0; h < 2; ++h) diskette.tracks[{0, h}] = fixture::makeTrack(layout(1, 2, 10, Recording::FM), 0, h);
    std::string error;
    ASSERT_TRUE(fixture::writeImd(path("twin.imd"), diskette, error)) << error;
    std::vector<media::flux::FluxTrack> flux;
    ASSERT_TRUE(ff::diskFlux(diskette, realistic(2), flux, error)) << error;
    std::filesystem::create_directory(path("streams"));
    ASSERT_TRUE(ff::writeStreamSet(path("streams"), "disk", flux, error)) << error;
    ASSERT_TRUE(fixture::dsk::writeFile(path("disk.mfi"), ff::writeMfi(flux), error)) << error;
    const e2e::Outcome imd = read("0", "twin.imd", "/2 FROMIMD");
    // A stream set by its folder and by one of its files; MFI holds one revolution.
    const std::string captures[] = {"streams", "streams/" + ff::streamFileName("disk", 0, 0), "disk.mfi"};
    for (const std::string& capture : captures) {
        SCOPED_TRACE(capture);
        const e2e::Outcome outcome = read("0", capture, "/2 FROMFLUX");
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_EQ(outcome.console, imd.console);
        EXPECT_TRUE(bytesOf("FROMFLUX.DSK") == bytesOf("FROMIMD.DSK")) << "the two virtual disks differ";
    }
}

TEST_F(FluxRun, ASectorBadInOneRevolutionIsStoredGoodWhenTheRetryMeetsTheNext) {
    const media::Diskette diskette = fixture::makeDiskette(layout(40, 1, 16, Recording::MFM));
    std::string error;
    ASSERT_TRUE(fixture::writeImd(path("twin.imd"), diskette, error)) << error;
    const e2e::Outcome imd = read("0", "twin.imd", "FROMIMD");
    // Sector 1.0.5 bad in the first revolution, where the first read meets
    // it: its data's CRC, or its ID's, which the drive must meet as well.
    struct Case {
        const char* name;
        bool badId;
    } cases[] = {{"a data CRC error", false}, {"an ID CRC error", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<media::flux::FluxTrack> flux;
        ASSERT_TRUE(ff::diskFlux(diskette, realistic(3), flux, error)) << error;
        ff::FluxOptions once = realistic(3);
        once.changeRevolution = [&](unsigned revolution, media::Track& track) {
            for (media::Sector& s : track.sectors) {
                if (revolution != 0 || s.r != 5) continue;
                if (c.badId) s.idState = media::IdState::CrcError;
                else s.state = media::SectorState::CrcError;
            }
        };
        ASSERT_TRUE(ff::trackFlux(diskette.tracks.find({1, 0})->second, once, flux[1], error)) << error;
        ASSERT_TRUE(fixture::dsk::writeFile(path("retry.scp"), ff::writeScp(flux), error)) << error;
        const e2e::Outcome capture = read("0", "retry.scp", "FROMFLUX");
        EXPECT_EQ(capture.exitCode, 0) << capture.errors;
        const std::string attempt = "Reading   track 01, head 0, sector 05 ";
        const size_t first = capture.console.find(attempt);
        ASSERT_NE(first, std::string::npos);
        EXPECT_NE(capture.console.find(attempt, first + 1), std::string::npos) << "no retry";
        EXPECT_EQ(imd.console.find(attempt, imd.console.find(attempt) + 1), std::string::npos);
        EXPECT_TRUE(bytesOf("FROMFLUX.DSK") == bytesOf("FROMIMD.DSK")) << "a sector was kept bad";
    }
}

// The HFE image holds each side's best revolution as the capture recorded
// it (revolutions no whole number of bytes, the index inside a sector): the
// programs read from it the diskette they read from the capture, in the same
// order, the sector the capture has bad in its first revolution only good.
TEST_F(FluxRun, TheHfeImageACaptureConvertsToReadsAsTheCapture) {
    media::Diskette diskette = fixture::makeDiskette(layout(40, 2, 16, Recording::MFM, media::RecordedRate::K250, 1, 2));
    for (uint8_t h = 0; h < 2; ++h) diskette.tracks[{0, h}] = fixture::makeTrack(layout(1, 2, 10, Recording::FM), 0, h);
    fixture::findSector(diskette, 3, 1, 4)->mark = media::DataMark::Deleted;
    fixture::findSector(diskette, 5, 0, 7)->state = media::SectorState::CrcError;
    ff::FluxOptions options = realistic(3);
    options.extraCells = 5;
    options.indexShiftBytes = 1500;
    options.tailBytes = 800;
    options.crcErrorRevolution = 0;
    options.crcErrorRecord = 4;
    options.crcErrorCylinder = 2;
    writeScp("capture.scp", diskette, options);
    std::ostringstream out, err;
    vdtool::Console console{out, err};
    const std::vector<std::string> convert = {"convert", path("capture.scp"), path("capture.hfe")};
    ASSERT_EQ(vdtool::runVdtool(convert, console), 0) << err.str();
    // Both heads of cylinder 2 share one retry budget, which the first spends:
    // the first prompt is answered R, a retry that meets the next revolution
    // (the HFE image's first prompt is for 5.0.7, bad on the diskette: one
    // retry more); then C keeps what is bad.
    const std::string answers = "RCCC";
    const e2e::Outcome capture = read("0", "capture.scp", "/2 FROMFLUX", answers);
    const e2e::Outcome hfe = read("0", "capture.hfe", "/2 FROMHFE", answers);
    EXPECT_EQ(capture.exitCode, 0) << capture.errors;
    EXPECT_EQ(hfe.exitCode, 0) << hfe.errors;
    EXPECT_FALSE(bytesOf("FROMFLUX.DSK").empty());
    EXPECT_TRUE(bytesOf("FROMHFE.DSK") == bytesOf("FROMFLUX.DSK")) << "the two virtual disks differ";
}

// A fault the reader lets pass is read all the same and said, once.
TEST_F(FluxRun, ACaptureWhoseChecksumFailsIsReadWithOneWarningLine) {
    const media::Diskette diskette = fixture::makeDiskette(layout(40, 1, 10, Recording::FM));
    std::string error;
    ASSERT_TRUE(fixture::writeImd(path("twin.imd"), diskette, error)) << error;
    std::vector<media::flux::FluxTrack> flux;
    ASSERT_TRUE(ff::diskFlux(diskette, realistic(2), flux, error)) << error;
    ff::ScpOptions scp;
    scp.badChecksum = true;
    ASSERT_TRUE(fixture::dsk::writeFile(path("sum.scp"), ff::writeScp(flux, scp), error)) << error;
    const e2e::Outcome imd = read("0", "twin.imd", "FROMIMD");
    const e2e::Outcome capture = read("0", "sum.scp", "FROMFLUX");
    EXPECT_EQ(capture.exitCode, 0) << capture.errors;
    // After the program's name (the harness's in the DOS build).
    const std::string line = ": sum.scp: warning: byte 12: checksum does not match the file (read all the same)\n";
    const size_t at = capture.errors.find(line);
    ASSERT_NE(at, std::string::npos) << capture.errors;
    EXPECT_EQ(capture.errors.rfind('\n', at), std::string::npos) << "the first line";
    EXPECT_EQ(capture.errors.find(line, at + 1), std::string::npos) << "said once";
    EXPECT_EQ(capture.console, imd.console);
    EXPECT_TRUE(bytesOf("FROMFLUX.DSK") == bytesOf("FROMIMD.DSK"));
}

TEST_F(FluxRun, ABrokenCaptureStopsTheRunWithOneLineAndExitTwo) {
    const media::Diskette diskette = fixture::makeDiskette(layout(2, 1, 10, Recording::FM));
    std::vector<media::flux::FluxTrack> flux;
    std::string error;
    ASSERT_TRUE(ff::diskFlux(diskette, ff::FluxOptions{}, flux, error)) << error;
    Bytes scp = ff::writeScp(flux);
    const size_t trackOffset = scp[0x10] | scp[0x11] << 8 | scp[0x12] << 16 | size_t{scp[0x13]} << 24;
    scp[trackOffset] = 'X';  // the first track's header loses its signature
    ASSERT_TRUE(fixture::dsk::writeFile(path("bad.scp"), scp, error)) << error;
    const e2e::Outcome outcome = read("0", "bad.scp", "DISK");
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.console, "") << "the DOS program does not start";
    const std::string want = "bad.scp: invalid SCP capture at byte " + std::to_string(trackOffset);
    EXPECT_NE(outcome.errors.find(want), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << "one line";
}

}  // namespace
