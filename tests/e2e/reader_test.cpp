// vdread as a user runs it: diskettes of every kind and drive, faults with
// each answer at the prompt, and ROM retrieval.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/scenario.h"
#include "tools/fixture/hfe_fixture.h"

namespace e2e {
namespace {

using fixture::Layout;
using media::Recording;
using media::RecordedRate;

constexpr size_t TABLE_SIZE = fixture::dsk::TABLE_SIZE;
constexpr size_t SECTOR_SIZE = fixture::dsk::SECTOR_SIZE;

Layout layout(uint8_t tracks, uint8_t sides, uint8_t sectors, uint8_t first, uint8_t interleave,
              Recording recording, uint32_t seed = 7) {
    return {tracks, sides, sectors, first, interleave, 1, recording, RecordedRate::K250, seed};
}

media::Sector& sector(media::Diskette& diskette, uint8_t c, uint8_t h, uint8_t r) {
    return *fixture::findSector(diskette, c, h, r);
}

// A diskette made whole from its layout, with no sector changed.
std::function<media::Diskette()> made(const Layout& l) {
    return [l] { return fixture::makeDiskette(l); };
}

// What most cases read: 40 tracks, one side, 10 single-density sectors from
// 1, interleaved 2:1.
const Layout FM_ONE_SIDE = layout(40, 1, 10, 1, 2, Recording::FM);

struct ReadCase {
    const char* name;
    std::function<media::Diskette()> diskette;
    uint8_t tracks, sides;            // what the run reads
    std::vector<std::string> options; // besides the drive
    std::string tail;
    std::map<Place, Trouble> troubles;  // faults the options ask for, as the script sees them
    std::string input;
    char drive = 'A';
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Reader : public EndToEnd, public ::testing::WithParamInterface<ReadCase> {};

// The console byte for byte, the virtual disk entry for entry (each side in
// the cyclic order of the diskette), the file's length and its free bytes.
TEST_P(Reader, ReadsTheDisketteIntoAVirtualDisk) {
    const ReadCase& c = GetParam();
    const media::Diskette diskette = c.diskette();
    writeImage("DISK.IMD", diskette);
    std::vector<std::string> options = {std::string("--drive=") + c.drive + ":DISK.IMD"};
    options.insert(options.end(), c.options.begin(), c.options.end());

    const Outcome outcome = read(options, c.tail, c.input);

    sidecmp::Rules rules;
    const ScriptedRead expected = scriptRead(diskette, c.tracks, c.sides, c.troubles, c.input, rules);
    EXPECT_EQ(visible(expected.console), visible(outcome.console)) << lastCommand_;
    EXPECT_EQ(expected.exitCode, outcome.exitCode) << lastCommand_;
    EXPECT_EQ("", outcome.errors);
    const std::vector<uint8_t> file = bytesOf("VDISK.DSK");
    const VirtualDisk disk = fixture::dsk::decode(file);
    EXPECT_EQ("", sidecmp::difference(expected.disk, disk, rules)) << lastCommand_;
    EXPECT_EQ(TABLE_SIZE + SECTOR_SIZE * disk.entries.size(), file.size());
    for (size_t i = 3 * disk.entries.size(); i < TABLE_SIZE && i < file.size(); ++i)
        ASSERT_EQ(0xFF, file[i]) << "table byte " << i;
}

const ReadCase READ_CASES[] = {
    {"fm_interleaved_from_1", made(FM_ONE_SIDE), 40, 1, {}, "VDISK", {}, ""},
    {"mfm_two_sides_from_0", made(layout(40, 2, 18, 0, 3, Recording::MFM)), 40, 2, {}, "/2 VDISK", {}, ""},
    {"mixed_fm_track_0", [] {
         return mixedDiskette(layout(1, 2, 10, 1, 2, Recording::FM),
                              layout(40, 2, 18, 1, 5, Recording::MFM));
     }, 40, 2, {}, "/2 VDISK", {}, ""},
    // Sides seen whole are not warned of, whatever their count.
    {"sixteen_sectors_read_whole", made(layout(40, 1, 16, 1, 1, Recording::MFM)), 40, 1, {}, "VDISK", {}, ""},
    {"nine_sectors_read_whole", made(layout(40, 2, 9, 1, 1, Recording::MFM)), 40, 2, {}, "/2 VDISK", {}, ""},
    {"one_sector_read_whole", made(layout(40, 1, 1, 1, 1, Recording::FM)), 40, 1, {}, "VDISK", {}, ""},
    // Every side analysed: each stored whole, in its own order.
    {"track_1_lacks_a_sector", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 1, 18, 1, 1, Recording::MFM));
         std::vector<media::Sector>& sectors = d.tracks[{1, 0}].sectors;
         sectors.erase(sectors.begin() + 4);
         return d;
     }, 40, 1, {}, "VDISK", {}, ""},
    {"later_tracks_more_sectors_other_numbers_and_interleave", [] {
         return mixedDiskette(layout(1, 1, 9, 1, 1, Recording::MFM),
                              layout(40, 1, 18, 0, 3, Recording::MFM));
     }, 40, 1, {}, "VDISK", {}, ""},
    // The density probe finds FM by any ID field.
    {"fm_crc_error_on_sector_1", [] {
         media::Diskette d = fixture::makeDiskette(FM_ONE_SIDE);
         sector(d, 0, 0, 1).state = media::SectorState::CrcError;
         return d;
     }, 40, 1, {}, "VDISK", {}, "I"},
    {"fm_numbered_from_2", made(layout(40, 1, 10, 2, 2, Recording::FM)), 40, 1, {}, "VDISK", {}, ""},
    {"fm_side_1_numbered_10_to_19", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 2, 10, 1, 2, Recording::FM));
         const Layout second = layout(40, 2, 10, 10, 2, Recording::FM);
         for (uint8_t t = 0; t < 40; ++t) d.tracks[{t, 1}] = fixture::makeTrack(second, t, 1);
         return d;
     }, 40, 2, {}, "/2 VDISK", {}, ""},
    // What the virtual disk cannot hold is left out with a warning, never tried.
    {"side_of_512_byte_sectors", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 1, 18, 1, 1, Recording::MFM));
         Layout big = layout(40, 1, 9, 1, 1, Recording::MFM);
         big.sizeCode = 2;
         d.tracks[{6, 0}] = fixture::makeTrack(big, 6, 0);
         return d;
     }, 40, 1, {}, "VDISK", {}, ""},
    {"side_1_ids_say_head_0", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 2, 18, 1, 1, Recording::MFM));
         for (media::Sector& s : d.tracks[{2, 1}].sectors) s.h = 0;
         return d;
     }, 40, 2, {}, "/2 VDISK", {}, ""},
    {"deleted_marks_keep_single_density", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 1, 10, 1, 3, Recording::FM));
         sector(d, 0, 0, 1).mark = media::DataMark::Deleted;  // the density probe's sector
         sector(d, 7, 0, 4).mark = media::DataMark::Deleted;
         return d;
     }, 40, 1, {}, "VDISK", {}, ""},
    {"crc_error_ignored", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 1, 18, 1, 2, Recording::MFM));
         sector(d, 4, 0, 3).state = media::SectorState::CrcError;
         return d;
     }, 40, 1, {}, "VDISK", {}, "I"},
    {"crc_errors_continuous", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 1, 18, 1, 2, Recording::MFM));
         sector(d, 4, 0, 3).state = media::SectorState::CrcError;
         sector(d, 9, 0, 11).state = media::SectorState::CrcError;
         return d;
     }, 40, 1, {}, "VDISK", {}, "c"},
    {"sector_without_data_ignored", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 1, 10, 1, 2, Recording::FM));
         sector(d, 6, 0, 2).state = media::SectorState::NoData;
         sector(d, 6, 0, 2).data.clear();
         return d;
     }, 40, 1, {}, "VDISK", {}, "i"},
    // Drive types, /H and /2.
    {"type_0_one_side_of_two", made(layout(40, 2, 10, 1, 2, Recording::FM)),
     40, 1, {"--type=A:0"}, "VDISK", {}, ""},
    {"type_1_double_steps_40_tracks", made(layout(40, 2, 18, 1, 2, Recording::MFM)),
     40, 2, {"--type=A:1"}, "/2 VDISK", {}, ""},
    {"type_1_with_h_reads_80_tracks", made(layout(80, 2, 18, 1, 2, Recording::MFM)),
     80, 2, {"--type=A:1"}, "/H/2 VDISK", {}, ""},
    {"type_2_reads_80_tracks_two_sides", made(layout(80, 2, 18, 0, 1, Recording::MFM)),
     80, 2, {"--type=A:2"}, "VDISK", {}, ""},
    {"type_7_reads_80_tracks_two_sides", made(layout(80, 2, 18, 1, 3, Recording::MFM)),
     80, 2, {"--type=A:7"}, "VDISK", {}, ""},
    {"type_7_with_h_and_2", made(layout(80, 2, 10, 1, 2, Recording::FM)),
     80, 2, {"--type=A:7"}, "/h /2 VDISK", {}, ""},
    {"drive_b_lower_case", made(FM_ONE_SIDE), 40, 1, {}, "b: VDISK", {}, "", 'B'},
    {"write_protection_does_not_matter", made(layout(40, 1, 10, 0, 1, Recording::FM)),
     40, 1, {"--protect=A"}, "VDISK", {}, ""},
    // Faults from the host option, and each answer at the prompt.
    {"fault_once_retried", made(FM_ONE_SIDE),
     40, 1, {"--fault=A:2.0.4:crc:1"}, "VDISK", {{{2, 0, 4}, {1, true}}}, ""},
    {"fault_answer_abort", made(FM_ONE_SIDE),
     40, 1, {"--fault=A:2.0.4:crc:2"}, "VDISK", {{{2, 0, 4}, {2, true}}}, "A"},
    {"fault_answer_retry_analyses_again", made(FM_ONE_SIDE),
     40, 1, {"--fault=A:2.0.4:crc:3"}, "VDISK", {{{2, 0, 4}, {3, true}}}, "R"},
    {"fault_answer_ignore", made(FM_ONE_SIDE),
     40, 1, {"--fault=A:2.0.4:crc:2"}, "VDISK", {{{2, 0, 4}, {2, true}}}, "I"},
    {"fault_answer_continuous_then_no_prompt", made(FM_ONE_SIDE),
     40, 1, {"--fault=A:2.0.4:crc:2", "--fault=A:5.0.7:crc:2"}, "VDISK",
     {{{2, 0, 4}, {2, true}}, {{5, 0, 7}, {2, true}}}, "C"},
    {"fault_other_keys_ask_again", made(FM_ONE_SIDE),
     40, 1, {"--fault=A:2.0.4:crc:2"}, "VDISK", {{{2, 0, 4}, {2, true}}}, "x 9\ri"},
    {"fault_end_of_input_aborts", made(FM_ONE_SIDE),
     40, 1, {"--fault=A:2.0.4:crc:2"}, "VDISK", {{{2, 0, 4}, {2, true}}}, ""},
    {"fault_missing_ignored", made(layout(40, 2, 18, 1, 2, Recording::MFM)),
     40, 2, {"--fault=A:3.1.9:missing:2"}, "/2 VDISK", {{{3, 1, 9}, {2, false}}}, "I"},
    // A later side numbered otherwise than the others is read by its own numbers.
    {"later_side_numbered_otherwise", [] {
         media::Diskette d = fixture::makeDiskette(FM_ONE_SIDE);
         d.tracks[{5, 0}] = fixture::makeTrack(layout(40, 1, 10, 11, 2, Recording::FM), 5, 0);
         return d;
     }, 40, 1, {}, "VDISK", {}, ""},
    // Each side reads by its own list and density.
    {"two_sides_numbered_apart", [] {
         media::Diskette d = fixture::makeDiskette(layout(40, 1, 10, 0, 2, Recording::FM));
         const Layout second = layout(40, 2, 18, 10, 3, Recording::MFM);
         for (uint8_t t = 0; t < 40; ++t) d.tracks[{t, 1}] = fixture::makeTrack(second, t, 1);
         return d;
     }, 40, 2, {}, "/2 VDISK", {}, ""},
    {"budget_spent_across_sectors", made(FM_ONE_SIDE),
     40, 1, {"--fault=A:2.0.4:crc:1", "--fault=A:3.0.6:crc:1"}, "VDISK",
     {{{2, 0, 4}, {1, true}}, {{3, 0, 6}, {1, true}}}, "I"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Reader, ::testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// With /H a 1.2 MB drive no longer double-steps: under cylinder t lies track
// t / 2 of a 40-track diskette, whose ID fields name that track. From track 1
// on every ID is of another track: each side is passed over with the
// warning, without a prompt, and only track 0 is stored.
TEST_F(EndToEnd, SingleSteppingA40TrackDisketteLeavesOutTheOtherTracks) {
    const media::Diskette diskette = fixture::makeDiskette(layout(40, 1, 10, 1, 2, Recording::FM));
    writeImage("DISK.IMD", diskette);
    const Outcome outcome = read({"--drive=A:DISK.IMD", "--type=A:1"}, "/H VDISK");
    EXPECT_EQ(0, outcome.exitCode) << lastCommand_;
    Console console;
    for (unsigned t = 1; t < 80; ++t) console.analysing(t, 0).warnings(false, true, false, false);
    const std::string tail = console.done().str();
    ASSERT_GE(outcome.console.size(), tail.size());
    EXPECT_EQ(visible(tail), visible(outcome.console.substr(outcome.console.size() - tail.size())))
        << lastCommand_;
    sidecmp::Rules rules;
    EXPECT_EQ("", sidecmp::difference(expectedRead(diskette, 1, 1, rules), readDisk("VDISK.DSK"), rules));
}

// A drive without a diskette never ends a command: the first ID read of the
// analysis times out and is reported at once; R analyses again.
TEST_F(EndToEnd, EmptyDriveIsAReadErrorAtTheAnalysis) {
    const Outcome outcome = read({}, "VDISK", "RA");
    EXPECT_EQ(visible(Console()
                          .analysing(0, 0).readError().prompt('R')
                          .analysing(0, 0).readError().prompt('A').str()),
              visible(outcome.console));
    EXPECT_EQ(3, outcome.exitCode);
    EXPECT_EQ(std::vector<uint8_t>(TABLE_SIZE, 0xFF), bytesOf("VDISK.DSK"));
}

// A forgotten --drive leaves an existing virtual disk as it was: the run
// stores no side.
TEST_F(EndToEnd, AForgottenDriveKeepsAnExistingFile) {
    const std::vector<uint8_t> before = fixture::seededBytes(5, TABLE_SIZE + 3 * SECTOR_SIZE);
    for (const std::string input : {"A", ""}) {
        writeBytes("VDISK.DSK", before);
        const Outcome outcome = read({}, "VDISK", input);
        EXPECT_EQ(3, outcome.exitCode) << lastCommand_;
        EXPECT_TRUE(before == bytesOf("VDISK.DSK")) << "the existing file changed, input " << input;
    }
}

// ROM retrieval: 56 sectors of tracks 1 to 4, head 0, in double density, into
// the companion file at 516, then the two bytes at 14828; nothing else changes.
struct RomCase {
    const char* name;
    Layout layout;
    std::vector<std::string> options;
    std::string tail;
};

void PrintTo(const RomCase& c, std::ostream* os) { *os << c.name; }

class RomRetrieval : public EndToEnd, public ::testing::WithParamInterface<RomCase> {};

constexpr size_t ROM_OFFSET = 516;
constexpr size_t ROM_SECTORS = 56;
constexpr size_t ROM_MARK_OFFSET = 14828;
constexpr size_t COMPANION_SIZE = 20000;

TEST_P(RomRetrieval, CopiesTheImageIntoTheCompanionFile) {
    const RomCase& c = GetParam();
    media::Diskette diskette = fixture::makeDiskette(c.layout);
    writeImage("ROM.IMD", diskette);
    std::vector<uint8_t> companion = fixture::seededBytes(99, COMPANION_SIZE);
    writeBytes("EMUL.EXE", companion);
    std::vector<std::string> options = {"--drive=A:ROM.IMD"};
    options.insert(options.end(), c.options.begin(), c.options.end());

    const Outcome outcome = read(options, c.tail);

    Console console;
    std::vector<uint8_t> expected = companion;
    for (uint8_t t = 1; t <= 4; ++t) {
        for (uint8_t s = 0; s < 18; ++s) {
            console.reading(t, 0, s);
            const size_t index = 18u * (t - 1) + s;
            if (index >= ROM_SECTORS) continue;
            const media::SectorBytes& data = fixture::findSector(diskette, t, 0, s)->data;
            std::copy(data.begin(), data.end(), expected.begin() + ROM_OFFSET + SECTOR_SIZE * index);
        }
    }
    expected[ROM_MARK_OFFSET] = expected[ROM_MARK_OFFSET + 1] = '?';
    EXPECT_EQ(visible(console.done().str()), visible(outcome.console)) << lastCommand_;
    EXPECT_EQ(0, outcome.exitCode);
    EXPECT_TRUE(expected == bytesOf("EMUL.EXE")) << "the companion file differs";
}

const RomCase ROM_CASES[] = {
    {"one_sided_drive", layout(40, 1, 18, 0, 1, Recording::MFM), {"--type=A:0"}, "/R EMUL.EXE"},
    {"type_7_still_head_0", layout(80, 2, 18, 0, 3, Recording::MFM), {"--type=A:7"}, "/2 /R EMUL.EXE"},
    {"type_1_with_h", layout(80, 1, 18, 0, 2, Recording::MFM), {"--type=A:1"}, "/H /r EMUL.EXE"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RomRetrieval, ::testing::ValuesIn(ROM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// An HFE capture whose one ID field has a bad CRC: the controller meets it,
// so no read brings that sector's data and it is never stored. The analysis
// of its side fails at it (I passes the side over, with the read error); ROM
// retrieval, which reads by a fixed list, fails at the sector itself and
// leaves the program file as it was.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(EndToEnd, AnIdFieldWithABadCrcIsNeverStored) {
    const std::string READ_ERROR = "-- read error!";
    {
        SCOPED_TRACE("analysed read");
        media::Diskette d = fixture::makeDiskette(layout(40, 1, 18, 1, 1, Recording::MFM));
        sector(d, 3, 0, 5).idState = media::IdState::CrcError;
        std::string error;
        ASSERT_TRUE(fixture::hfe::writeHfe(path("DISK.HFE"), d, error)) << error;
        const Outcome outcome = read({"--drive=A:DISK.HFE"}, "VDISK", "I");
        EXPECT_EQ(0, outcome.exitCode) << lastCommand_ << outcome.errors;
        EXPECT_EQ(1u, occurrences(outcome.console, READ_ERROR)) << visible(outcome.console);
        d.tracks.erase({3, 0});
        EXPECT_EQ("", sidecmp::difference(fixture::dsk::fromDiskette(d), readDisk("VDISK.DSK"), {}));
    }
    {
        SCOPED_TRACE("ROM retrieval");
        media::Diskette d = fixture::makeDiskette(layout(40, 1, 18, 0, 1, Recording::MFM));
        sector(d, 2, 0, 3).idState = media::IdState::CrcError;
        std::string error;
        ASSERT_TRUE(fixture::hfe::writeHfe(path("ROM.HFE"), d, error)) << error;
        const std::vector<uint8_t> companion = fixture::seededBytes(99, COMPANION_SIZE);
        writeBytes("EMUL.EXE", companion);
        const Outcome outcome = read({"--drive=A:ROM.HFE", "--type=A:0"}, "/R EMUL.EXE", "I");
        EXPECT_NE(0, outcome.exitCode) << lastCommand_;
        EXPECT_EQ(1u, occurrences(outcome.console, READ_ERROR)) << visible(outcome.console);
        EXPECT_NE(outcome.console.find("ROM image incomplete: program file not changed."), std::string::npos)
            << visible(outcome.console);
        EXPECT_TRUE(companion == bytesOf("EMUL.EXE")) << "the program file changed";
    }
}

}  // namespace
}  // namespace e2e
