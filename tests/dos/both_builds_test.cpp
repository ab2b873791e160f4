// The same runs on the host build and on the DOS build under dosrun: the
// console, the exit code and every file the run leaves must be the same.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/imd.h"
#include "tests/dos/program_runner.h"
#include "tools/fixture/fixture.h"

namespace {

namespace fs = std::filesystem;
using host::Program;

struct Case {
    const char* name;
    Program program;
    std::vector<std::string> hostOptions;
    std::vector<std::string> dosWords;
    std::string input;
    std::vector<std::string> files;  // left by the run, compared between the builds
};

// Files every case starts with: a diskette and the virtual disk of its read.
constexpr char SOURCE_IMAGE[] = "source.imd";
constexpr char SOURCE_DISK[] = "SOURCE.DSK";

fixture::Layout smallLayout() {
    fixture::Layout layout;
    layout.tracks = 40;
    layout.sides = 1;
    layout.sectors = 10;
    layout.seed = 7;
    return layout;
}

void prepare(const fs::path& directory) {
    fs::create_directories(directory);
    sim::Diskette diskette = fixture::makeDiskette(smallLayout());
    std::string error;
    ASSERT_TRUE(fixture::writeImd((directory / SOURCE_IMAGE).string(), diskette, error)) << error;
    std::vector<uint8_t> disk = fixture::dsk::encode(fixture::dsk::fromDiskette(diskette));
    ASSERT_TRUE(fixture::dsk::writeFile((directory / SOURCE_DISK).string(), disk, error)) << error;
}

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// An image is compared by what the diskette holds: its header line carries
// the time it was saved.
void expectSameFile(const fs::path& host, const fs::path& dos) {
    ASSERT_EQ(fs::exists(host), fs::exists(dos)) << host.filename();
    if (!fs::exists(host)) {
        return;
    }
    if (host.extension() == ".imd") {
        sim::Diskette a, b;
        std::string error;
        ASSERT_TRUE(sim::loadImdFile(host.string(), a, error)) << error;
        ASSERT_TRUE(sim::loadImdFile(dos.string(), b, error)) << error;
        EXPECT_EQ(fixture::difference(a, b), "") << host.filename();
    } else {
        EXPECT_TRUE(contents(host) == contents(dos)) << host.filename() << " differs";
    }
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BothBuilds : public testing::TestWithParam<Case> {};

TEST_P(BothBuilds, GiveTheSameRun) {
    const Case& c = GetParam();
    fs::path root = fs::temp_directory_path() / ("vd-both-" + std::to_string(getpid()) + "-" + c.name);
    fs::remove_all(root);
    runner::Result results[2];
    for (runner::Build build : runner::BOTH_BUILDS) {
        fs::path directory = root / runner::buildName(build);
        prepare(directory);
        runner::Invocation run{c.program, c.hostOptions, c.dosWords, c.input, directory.string()};
        results[static_cast<int>(build)] = runner::runProgram(build, run);
    }
    const runner::Result& host = results[0];
    const runner::Result& dos = results[1];
    EXPECT_NE(host.exitCode, -1) << host.errors;
    EXPECT_EQ(host.exitCode, dos.exitCode) << dos.errors;
    EXPECT_EQ(host.output, dos.output);
    EXPECT_EQ(host.errors, dos.errors);
    for (const std::string& file : c.files) {
        expectSameFile(root / "host" / file, root / "dos" / file);
    }
    fs::remove_all(root);
}

const std::string DRIVE_SOURCE = std::string("--drive=A:") + SOURCE_IMAGE;

const Case CASES[] = {
    {"write_usage", Program::Writer, {}, {"/H"}, "", {}},
    {"read_usage", Program::Reader, {}, {}, "", {}},
    {"write_missing_file", Program::Writer, {}, {"MISSING"}, "", {}},
    {"read_cannot_create", Program::Reader, {}, {"NODIR\\DISK"}, "", {}},
    {"rom_missing_program_file", Program::Reader, {}, {"/R", "EMUL.EXE"}, "", {}},
    {"write_new_diskette", Program::Writer, {"--drive=A:new.imd"}, {"SOURCE"}, "", {"new.imd"}},
    {"write_protected", Program::Writer, {DRIVE_SOURCE, "--protect=A"}, {"SOURCE"}, "", {SOURCE_IMAGE}},
    {"write_failing_sector_abort", Program::Writer,
     {"--drive=A:new.imd", "--fault=A:3.0.4:missing:9"}, {"SOURCE"}, "xA", {"new.imd"}},
    {"read_diskette", Program::Reader, {DRIVE_SOURCE}, {"COPY"}, "", {"COPY.DSK"}},
    {"read_crc_error_ignored", Program::Reader, {DRIVE_SOURCE, "--fault=A:5.0.2:crc:9"}, {"COPY"}, "I",
     {"COPY.DSK"}},
    {"read_failing_sector_input_ends", Program::Reader, {DRIVE_SOURCE, "--fault=A:1.0.7:missing:9"},
     {"COPY"}, "", {"COPY.DSK"}},
    {"read_empty_drive_abort", Program::Reader, {}, {"b:", "COPY"}, "A", {"COPY.DSK"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, BothBuilds, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
