// The programs on HFE images, run as a user runs them: a read of an HFE
// image gives what a read of the same diskette as ImageDisk gives, a write
// onto a new .hfe image lays what a write onto a new .imd image lays, and a
// broken HFE image stops the run with one line and exit code 2.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/hfe.h"
#include "media/image_file.h"
#include "tests/e2e/runner.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/hfe_fixture.h"
#include "tests/media/layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hfetest::layout;
using media::Recording;

class HfeRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vd-hfe-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("files of this test kept in %s\n", folder_.c_str());
            return;
        }
        std::filesystem::remove_all(folder_);
    }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    e2e::Outcome run(e2e::Program program, const std::vector<std::string>& options, const std::string& tail) {
        e2e::Invocation invocation = e2e::invocationOf(program, options, tail);
        invocation.folder = folder_;
        return e2e::run(invocation);
    }
    // A clean run: exit 0, nothing on standard error.
    e2e::Outcome runClean(e2e::Program program, const std::vector<std::string>& options,
                          const std::string& tail) {
        e2e::Outcome outcome = run(program, options, tail);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_EQ(outcome.errors, "");
        return outcome;
    }
    Bytes bytesOf(const std::string& name) {
        Bytes bytes;
        std::string error;
        EXPECT_TRUE(fixture::dsk::readFile(path(name), bytes, error)) << error;
        return bytes;
    }
    media::Diskette loaded(const std::string& name) {
        media::Diskette diskette;
        media::ImdExtras extras;
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_TRUE(media::loadImageFile(path(name), diskette, extras, error, warnings)) << error;
        return diskette;
    }

    std::string folder_;
};

struct Drive {
    const char* name;
    const char* type;
    const char* tail;  // before the file name
    media::Diskette diskette;
};

std::vector<Drive> drives() {
    std::vector<Drive> all;
    all.push_back({"FM, 40 tracks, one side, 360 KB drive", "0", "",
                   fixture::makeDiskette(layout(40, 1, 10, Recording::FM, media::RecordedRate::K250, 1, 3))});
    media::Diskette mixed = fixture::makeDiskette(layout(40, 2, 18, Recording::MFM, media::RecordedRate::K250, 1, 2));
    for (uint8_t h = 0; h < 2; ++h) mixed.tracks[{0, h}] = fixture::makeTrack(layout(1, 2, 10, Recording::FM), 0, h);
    fixture::findSector(mixed, 3, 1, 4)->mark = media::DataMark::Deleted;
    fixture::findSector(mixed, 5, 0, 7)->state = media::SectorState::CrcError;
    all.push_back({"FM track 0, MFM others, two sides, 1.2 MB drive", "1", "/2 ", std::move(mixed)});
    all.push_back({"MFM, 80 tracks, two sides, 1.44 MB drive", "7", "",
                   fixture::makeDiskette(layout(80, 2, 18, Recording::MFM))});
    return all;
}

TEST_F(HfeRun, ReadingAnHfeImageGivesWhatReadingTheImageDiskGives) {
    for (const Drive& d : drives()) {
        SCOPED_TRACE(d.name);
        std::string error;
        ASSERT_TRUE(fixture::writeImd(path("a.imd"), d.diskette, error)) << error;
        ASSERT_TRUE(fixture::hfe::writeHfe(path("a.hfe"), d.diskette, error)) << error;
        const std::string type = std::string("--type=A:") + d.type;
        // The continuous answer, so that the CRC error does not stop the run.
        e2e::Invocation fromImd = e2e::invocationOf(e2e::Program::Reader, {type, "--drive=A:a.imd"},
                                                    std::string(d.tail) + "FROMIMD", "C");
        e2e::Invocation fromHfe = e2e::invocationOf(e2e::Program::Reader, {type, "--drive=A:a.hfe"},
                                                    std::string(d.tail) + "FROMHFE", "C");
        fromImd.folder = fromHfe.folder = folder_;
        const e2e::Outcome imd = e2e::run(fromImd), hfe = e2e::run(fromHfe);
        EXPECT_EQ(imd.exitCode, 0) << imd.errors;
        EXPECT_EQ(hfe.exitCode, 0) << hfe.errors;
        EXPECT_EQ(hfe.console, imd.console);
        EXPECT_FALSE(bytesOf("FROMIMD.DSK").empty());
        EXPECT_TRUE(bytesOf("FROMHFE.DSK") == bytesOf("FROMIMD.DSK")) << "the two virtual disks differ";
    }
}

TEST_F(HfeRun, WritingOntoANewHfeImageLaysWhatANewImageDiskGets) {
    for (const Drive& d : drives()) {
        SCOPED_TRACE(d.name);
        std::string error;
        ASSERT_TRUE(fixture::writeImd(path("source.imd"), d.diskette, error)) << error;
        const std::string type = std::string("--type=A:") + d.type;
        e2e::Invocation read = e2e::invocationOf(e2e::Program::Reader, {type, "--drive=A:source.imd"},
                                                 std::string(d.tail) + "DISK", "C");
        read.folder = folder_;
        ASSERT_EQ(e2e::run(read).exitCode, 0);
        std::filesystem::remove(path("new.hfe"));
        std::filesystem::remove(path("new.imd"));
        runClean(e2e::Program::Writer, {type, "--drive=A:new.hfe"}, "DISK");
        runClean(e2e::Program::Writer, {type, "--drive=A:new.imd"}, "DISK");
        const Bytes hfe = bytesOf("new.hfe");
        ASSERT_GE(hfe.size(), 8u);
        EXPECT_EQ(std::string(hfe.begin(), hfe.begin() + 8), "HXCPICFE");
        EXPECT_EQ(fixture::difference(loaded("new.imd"), loaded("new.hfe")), "");
        // And it reads back as the virtual disk it was written from.
        runClean(e2e::Program::Reader, {type, "--drive=A:new.hfe"}, std::string(d.tail) + "BACK");
        runClean(e2e::Program::Reader, {type, "--drive=A:new.imd"}, std::string(d.tail) + "BACKIMD");
        EXPECT_TRUE(bytesOf("BACK.DSK") == bytesOf("BACKIMD.DSK"));
    }
}

TEST_F(HfeRun, ABrokenHfeImageStopsTheRunWithOneLineAndExitTwo) {
    const media::Diskette diskette = fixture::makeDiskette(layout(40, 1, 10, Recording::FM));
    Bytes good;
    std::string error;
    ASSERT_TRUE(media::encodeHfe(diskette, good, error)) << error;
    fixture::hfe::Image image = fixture::hfe::split(fixture::hfe::toVersion3(good, 0));
    image.tracks[2].side[0][7] = 0xAF;  // F5h: no opcode
    struct Case {
        const char* name;
        Bytes file;
        std::string line;
    } cases[] = {
        {"three sides", good, "invalid HFE image at byte 10: 3 sides (1 or 2 are valid)"},
        {"cut inside a track", Bytes(good.begin(), good.begin() + 100000), ""},
        {"an unknown opcode", fixture::hfe::join(image, fixture::hfe::OP_NOP), ""},
    };
    cases[0].file[10] = 3;
    cases[1].line = "invalid HFE image at byte " + std::to_string(512 + 3 * 4) +
                    ": the data of track 3 run past the end of the file (to byte 101075)";
    cases[2].line = "invalid HFE image at byte " + std::to_string(1024 + 2 * 49 * 512 + 7) +
                    ": unknown opcode F5h in track 2 side 0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fixture::dsk::writeFile(path("bad.hfe"), c.file, error)) << error;
        for (e2e::Program program : {e2e::Program::Reader, e2e::Program::Writer}) {
            const e2e::Outcome outcome = run(program, {"--drive=A:bad.hfe"}, "DISK");
            EXPECT_EQ(outcome.exitCode, 2);
            EXPECT_EQ(outcome.console, "") << "the DOS program does not start";
            const std::string tail = "bad.hfe: " + c.line + "\n";
            ASSERT_GE(outcome.errors.size(), tail.size()) << outcome.errors;
            EXPECT_EQ(outcome.errors.substr(outcome.errors.size() - tail.size()), tail);
            EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << "one line";
        }
        EXPECT_TRUE(bytesOf("bad.hfe") == c.file) << "the image is left as it was";
    }
}

}  // namespace
