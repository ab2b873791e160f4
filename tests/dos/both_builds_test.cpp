// The same runs on the host build and on the DOS build under dosrun: the
// console, the exit code and every file the run leaves must be the same.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/imd.h"
#include "tests/e2e/runner.h"
#include "tools/fixture/fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::Program;

struct Case {
    const char* name;
    Program program;
    std::vector<std::string> hostOptions;
    std::string tail;  // the DOS command tail
    std::string input;
    std::vector<std::string> files;  // left by the run, compared between the builds
};

// Files every case starts with: a diskette and the virtual disk of its read.
constexpr char SOURCE_IMAGE[] = "source.imd";
constexpr char SOURCE_DISK[] = "SOURCE.DSK";
// A diskette whose sides differ from one another as real captures' do.
constexpr char LAYOUTS_IMAGE[] = "layouts.imd";
constexpr char PROGRAM_FILE[] = "EMUL.EXE";
constexpr size_t PROGRAM_SIZE = 20000;

fixture::Layout smallLayout() {
    fixture::Layout layout;
    layout.tracks = 40;
    layout.sides = 1;
    layout.sectors = 10;
    layout.seed = 7;
    return layout;
}

fixture::Layout layoutOf(uint8_t sides, uint8_t sectors, uint8_t first, uint8_t interleave,
                         media::Recording recording, uint8_t sizeCode = 1) {
    return {40, sides, sectors, first, interleave, sizeCode, recording, media::RecordedRate::K250, 11};
}

// Side 0: FM 1-10 with a CRC error on track 0's sector 1, then MFM: track 1
// lacks sector 5, track 2 has 18 sectors from 0 at 3:1, track 3 holds
// 512-byte sectors. Side 1: FM 10-19, and on track 2 IDs that say head 0.
media::Diskette layoutsDiskette() {
    media::Diskette d = fixture::makeDiskette(layoutOf(2, 9, 1, 2, media::Recording::MFM));
    const fixture::Layout side1 = layoutOf(2, 10, 10, 2, media::Recording::FM);
    for (uint8_t t = 0; t < 40; ++t) d.tracks[{t, 1}] = fixture::makeTrack(side1, t, 1);
    d.tracks[{0, 0}] = fixture::makeTrack(layoutOf(1, 10, 1, 2, media::Recording::FM), 0, 0);
    fixture::findSector(d, 0, 0, 1)->state = media::SectorState::CrcError;
    d.tracks[{1, 0}] = fixture::makeTrack(layoutOf(1, 18, 1, 1, media::Recording::MFM), 1, 0);
    std::vector<media::Sector>& lacking = d.tracks[{1, 0}].sectors;
    lacking.erase(lacking.begin() + 4);
    d.tracks[{2, 0}] = fixture::makeTrack(layoutOf(1, 18, 0, 3, media::Recording::MFM), 2, 0);
    d.tracks[{3, 0}] = fixture::makeTrack(layoutOf(1, 9, 1, 1, media::Recording::MFM, 2), 3, 0);
    for (media::Sector& s : d.tracks[{2, 1}].sectors) s.h = 0;
    return d;
}

void prepare(const fs::path& directory) {
    fs::create_directories(directory);
    media::Diskette diskette = fixture::makeDiskette(smallLayout());
    std::string error;
    ASSERT_TRUE(fixture::writeImd((directory / SOURCE_IMAGE).string(), diskette, error)) << error;
    std::vector<uint8_t> disk = fixture::dsk::encode(fixture::dsk::fromDiskette(diskette));
    ASSERT_TRUE(fixture::dsk::writeFile((directory / SOURCE_DISK).string(), disk, error)) << error;
    ASSERT_TRUE(fixture::writeImd((directory / LAYOUTS_IMAGE).string(), layoutsDiskette(), error)) << error;
    ASSERT_TRUE(fixture::dsk::writeFile((directory / PROGRAM_FILE).string(), fixture::seededBytes(3, PROGRAM_SIZE),
                                        error))
        << error;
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
        media::Diskette a, b;
        media::ImdExtras extras;
        std::string error;
        ASSERT_TRUE(media::loadImdFile(host.string(), a, extras, error)) << error;
        ASSERT_TRUE(media::loadImdFile(dos.string(), b, extras, error)) << error;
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
    e2e::Outcome results[2];
    for (e2e::Build build : e2e::BOTH_BUILDS) {
        fs::path directory = root / e2e::buildName(build);
        prepare(directory);
        e2e::Invocation run = e2e::invocationOf(c.program, c.hostOptions, c.tail, c.input);
        run.folder = directory.string();
        results[static_cast<int>(build)] = e2e::run(run, build);
    }
    const e2e::Outcome& host = results[0];
    const e2e::Outcome& dos = results[1];
    EXPECT_NE(host.exitCode, -1) << host.errors;
    EXPECT_EQ(host.exitCode, dos.exitCode) << dos.errors;
    EXPECT_EQ(host.console, dos.console);
    EXPECT_EQ(host.errors, dos.errors);
    for (const std::string& file : c.files) {
        expectSameFile(root / "host" / file, root / "dos" / file);
    }
    fs::remove_all(root);
}

const std::string DRIVE_SOURCE = std::string("--drive=A:") + SOURCE_IMAGE;

const Case CASES[] = {
    {"write_usage", Program::Writer, {}, "/H", "", {}},
    {"read_usage", Program::Reader, {}, "", "", {}},
    {"write_missing_file", Program::Writer, {}, "MISSING", "", {}},
    {"read_cannot_create", Program::Reader, {}, "NODIR\\DISK", "", {}},
    {"rom_missing_program_file", Program::Reader, {}, "/R EMUL.EXE", "", {}},
    {"write_new_diskette", Program::Writer, {"--drive=A:new.imd"}, "SOURCE", "", {"new.imd"}},
    {"write_protected", Program::Writer, {DRIVE_SOURCE, "--protect=A"}, "SOURCE", "", {SOURCE_IMAGE}},
    {"write_failing_sector_abort", Program::Writer,
     {"--drive=A:new.imd", "--fault=A:3.0.4:missing:9"}, "SOURCE", "xA", {"new.imd"}},
    {"write_verified", Program::Writer, {"--drive=A:new.imd"}, "/V SOURCE", "", {"new.imd"}},
    // Read back badly twice on track 2: Retry writes the side again, then Ignore at the next.
    {"write_verify_error_retried", Program::Writer, {"--drive=A:new.imd", "--fault=A:2.0.3:read-crc:4"},
     "/v SOURCE", "RI", {"new.imd"}},
    {"write_verify_error_aborted", Program::Writer, {"--drive=A:new.imd", "--fault=A:1.0.5:read-crc:2"},
     "/V SOURCE", "A", {"new.imd"}},
    {"read_diskette", Program::Reader, {DRIVE_SOURCE}, "COPY", "", {"COPY.DSK"}},
    {"read_crc_error_ignored", Program::Reader, {DRIVE_SOURCE, "--fault=A:5.0.2:crc:9"}, "COPY", "I",
     {"COPY.DSK"}},
    {"read_failing_sector_input_ends", Program::Reader, {DRIVE_SOURCE, "--fault=A:1.0.7:missing:9"},
     "COPY", "", {"COPY.DSK"}},
    {"read_empty_drive_abort", Program::Reader, {}, "b: COPY", "A", {"COPY.DSK"}},
    // Every side analysed: each with its own list and density, what the
    // virtual disk cannot hold left out with its warning.
    {"read_every_side_by_its_own_analysis", Program::Reader, {std::string("--drive=A:") + LAYOUTS_IMAGE},
     "/2 COPY", "I", {"COPY.DSK"}},
    // No ROM diskette: every sector passed over, the program file not changed.
    {"rom_incomplete_leaves_the_program_file", Program::Reader, {DRIVE_SOURCE}, "/R EMUL.EXE", "C",
     {PROGRAM_FILE}},
};

INSTANTIATE_TEST_SUITE_P(Runs, BothBuilds, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A break typed while the DOS program reads a diskette: the program's INT 23h
// handler records it, and the run ends as Abort does, with exit code 130 and
// a virtual disk file that holds whole sides only, each as it was read.
TEST(DosConsoleBreak, EndsAReadWithTheSidesReadSoFar) {
    constexpr int EXIT_CONSOLE_BREAK = 130;
    fixture::Layout layout;
    layout.tracks = 80;
    layout.sides = 2;
    layout.sectors = 18;
    layout.recording = media::Recording::MFM;
    layout.seed = 11;
    fs::path directory = fs::temp_directory_path() / ("vd-break-" + std::to_string(getpid()));
    fs::remove_all(directory);
    fs::create_directories(directory);
    media::Diskette diskette = fixture::makeDiskette(layout);
    std::string error;
    ASSERT_TRUE(fixture::writeImd((directory / "full.imd").string(), diskette, error)) << error;

    // Once the first two sides are in the file, while many are still to come.
    const fs::path copyPath = directory / "COPY.DSK";
    const uintmax_t twoSides = fixture::dsk::TABLE_SIZE + 2 * layout.sectors * fixture::dsk::SECTOR_SIZE;
    auto twoSidesRead = [&copyPath, twoSides](const std::string&) {
        std::error_code ignored;
        uintmax_t size = fs::file_size(copyPath, ignored);
        return !ignored && size >= twoSides;
    };
    e2e::Invocation run = e2e::invocationOf(Program::Reader, {"--drive=A:full.imd", "--type=A:2"}, "/H /2 COPY");
    run.folder = directory.string();
    run.breakWhen = twoSidesRead;
    e2e::Outcome result = e2e::run(run, e2e::Build::Dos);
    ASSERT_EQ(result.exitCode, EXIT_CONSOLE_BREAK) << result.errors;
    EXPECT_EQ(result.console.find(" -- Done."), std::string::npos);

    std::vector<uint8_t> file;
    ASSERT_TRUE(fixture::dsk::readFile((directory / "COPY.DSK").string(), file, error)) << error;
    fixture::dsk::VirtualDisk copy = fixture::dsk::decode(file);
    fixture::dsk::VirtualDisk whole = fixture::dsk::fromDiskette(diskette);
    ASSERT_GT(copy.entries.size(), 0u) << "the break came before the first side was read";
    ASSERT_LT(copy.entries.size(), whole.entries.size()) << "the break came after the last side";
    EXPECT_EQ(copy.entries.size() % layout.sectors, 0u) << "a side stored in part";
    for (size_t i = 0; i < copy.entries.size(); ++i) {
        const fixture::dsk::Entry& got = copy.entries[i];
        const fixture::dsk::Entry& want = whole.entries[i];
        ASSERT_EQ(got.track, want.track) << "entry " << i;
        ASSERT_EQ(got.sector, want.sector) << "entry " << i;
        ASSERT_EQ(got.flags, want.flags) << "entry " << i;
        ASSERT_TRUE(got.data == want.data) << "entry " << i;
    }
    fs::remove_all(directory);
}

// The same for a write: the run ends as Abort does, and the run that did
// not end normally saves nothing: the new image is not made, and one line
// says so.
TEST(DosConsoleBreak, EndsAWriteAsAbortDoes) {
    constexpr int EXIT_CONSOLE_BREAK = 130;
    fs::path directory = fs::temp_directory_path() / ("vd-break-write-" + std::to_string(getpid()));
    fs::remove_all(directory);
    prepare(directory);
    auto thirdTrackBegun = [](const std::string& output) {
        return output.find("Formatting track 02") != std::string::npos;
    };
    e2e::Invocation run = e2e::invocationOf(Program::Writer, {"--drive=A:new.imd"}, "SOURCE");
    run.folder = directory.string();
    run.breakWhen = thirdTrackBegun;
    e2e::Outcome result = e2e::run(run, e2e::Build::Dos);
    ASSERT_EQ(result.exitCode, EXIT_CONSOLE_BREAK) << result.errors;
    EXPECT_EQ(result.console.find(" -- Done."), std::string::npos);
    EXPECT_EQ(result.errors, "vdwrite: drive A: image not saved: the run was broken off\n");
    EXPECT_FALSE(fs::exists(directory / "new.imd"));
    fs::remove_all(directory);
}

}  // namespace
