// The host programs' start and end, with a stand-in for the DOS program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "shell/host_start.h"
#include "media/imd.h"
#include "tools/fixture/fixture.h"

namespace {
std::function<uint8_t()> programBody = [] { return uint8_t{0}; };
}  // namespace

uint8_t programMain() { return programBody(); }

namespace {

using ::testing::ExitedWithCode;
using Bytes = std::vector<uint8_t>;

class HostRun : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("host_run_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        fixture::Layout layout;
        layout.tracks = 2;
        layout.sectors = 3;
        std::string error;
        ASSERT_TRUE(fixture::writeImd(image(), fixture::makeDiskette(layout), error)) << error;
        original_ = contents();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string image() const { return (folder_ / "a.imd").string(); }
    Bytes contents() const {
        std::ifstream in(image(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int run(std::vector<std::string> words, Program program = Program::Writer) {
        words.insert(words.begin(), "vdwrite");
        std::vector<const char*> argv;
        for (const std::string& w : words) argv.push_back(w.c_str());
        return host::runProgram(program, programMain, static_cast<int>(argv.size()), argv.data());
    }
    std::string driveOption() const { return "--drive=A:" + image(); }

    std::filesystem::path folder_;
    Bytes original_;
};

TEST_F(HostRun, TheProgramGetsTheJoinedTailAndItsExitCodeStands) {
    programBody = [] {
        platform::CommandTail tail = platform::commandTail();
        std::string text(tail.text);
        for (char& c : text)
            if (c == '\r') c = '|';
        std::fprintf(stderr, "tail=[%s] capacity=%u\n", text.c_str(), tail.capacity);
        return uint8_t{1};
    };
    EXPECT_EXIT(run({driveOption(), "--", "/H", "A:", "x.dsk"}), ExitedWithCode(1),
                "tail=\\[/H A: x.dsk\\|\\] capacity=8192");
}

TEST_F(HostRun, HostErrorsEndWithCode2BeforeTheProgramStarts) {
    programBody = [] {
        std::fprintf(stderr, "program ran\n");
        return uint8_t{0};
    };
    for (std::vector<std::string> words : {
             std::vector<std::string>{"--nonsense", "x"},
             std::vector<std::string>{"--drive=A:" + (folder_ / "absent.imd").string(), "x"},
             std::vector<std::string>{std::string(9000, 'x')},
         }) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(words, Program::Reader), EXIT_HOST_ERROR);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("program ran"), std::string::npos);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("vdread: ", 0), 0u) << err;
    }
}

TEST_F(HostRun, HelpPrintsTheHostOptionsOnStandardOutput) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"--help", "A:", "x"}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("--drive=X:IMAGE"), std::string::npos);
}

TEST_F(HostRun, AChangedDisketteIsSavedAtTheEnd) {
    programBody = [] {
        media::Diskette& d = *host::machine().diskette(0);
        d.find(1, 0)->sectors[2].state = media::SectorState::CrcError;
        d.changed = true;
        return uint8_t{0};
    };
    EXPECT_EXIT(run({driveOption(), "--timing", "A:", "x"}), ExitedWithCode(0),
                "vdwrite: emulated drive time [0-9]+\\.[0-9]{6} s");
    media::Diskette saved;
    std::string error;
    ASSERT_TRUE(fixture::readImd(image(), saved, error)) << error;
    EXPECT_TRUE(fixture::findSector(saved, 1, 0, 2)->crcError());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(HostRun, AFailedSaveTurnsTheExitCodeInto2AndLeavesTheImage) {
    programBody = [] {
        // Sectors of two sizes on one track: no image can hold that.
        media::Diskette& d = *host::machine().diskette(0);
        d.find(0, 0)->sectors[0] = fixture::makeSector(0, 0, 0, 2, 1);
        d.changed = true;
        return uint8_t{0};
    };
    EXPECT_EXIT(run({driveOption(), "A:", "x"}), ExitedWithCode(2),
                "vdwrite: .*a\\.imd: cannot save the image: ");
    EXPECT_EQ(contents(), original_);
}

}  // namespace
