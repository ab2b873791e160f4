// vdwrite as a user runs it: what lands on the diskette image, write
// protection, an empty drive, and write faults with the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "media/imd.h"
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

using fixture::dsk::Entry;
using fixture::dsk::FLAG_CRC_ERROR;
using fixture::dsk::FLAG_DOUBLE_DENSITY;
using fixture::dsk::FLAG_SIDE;

constexpr uint8_t FLAG_DELETED_HIGH = 0x40;  // the other deleted bit, never set by vdread

Entry entry(uint8_t track, uint8_t sector, uint8_t flags, uint32_t seed) {
    Entry e;
    e.track = track;
    e.sector = sector;
    e.flags = flags;
    e.data = fixture::seededBytes(seed, fixture::dsk::SECTOR_SIZE);
    return e;
}

VirtualDisk withIndexes(std::vector<Entry> entries) {
    VirtualDisk disk;
    for (size_t i = 0; i < entries.size(); ++i) entries[i].index = static_cast<uint16_t>(i);
    disk.entries = std::move(entries);
    return disk;
}

std::vector<uint8_t> numbersOf(const media::Track& track) {
    std::vector<uint8_t> numbers;
    for (const media::Sector& s : track.sectors) numbers.push_back(s.r);
    return numbers;
}

// Sides formatted in table order, in the density of their last entry,
// written in ascending order with the marks the entries ask for; sides
// without entries and tracks from 80 up are left alone.
TEST_F(EndToEnd, WritesEachSideAsTheTableOrdersIt) {
    const uint8_t MFM = FLAG_DOUBLE_DENSITY;
    const VirtualDisk disk = withIndexes({
        entry(0, 9, MFM, 1),
        entry(1, 1, MFM, 2),  // another track between the entries of track 0
        entry(0, 3, MFM | FLAG_DELETED_HIGH, 3),
        entry(0, 7, MFM | FLAG_CRC_ERROR, 4),
        entry(1, 2, 0, 5),  // mixed densities: the last entry's, double, wins
        entry(1, 3, MFM, 6),
        entry(2, 5, FLAG_SIDE, 7),  // head 1 only, single density
        entry(2, 4, FLAG_SIDE | fixture::dsk::FLAG_DELETED, 8),
        entry(80, 1, MFM, 9),
    });
    writeDisk("VDISK.DSK", disk);

    const Outcome outcome = write({"--drive=A:NEW.IMD"}, "VDISK");

    EXPECT_EQ(visible(cleanWriteConsole(disk)), visible(outcome.console)) << lastCommand_;
    EXPECT_EQ(0, outcome.exitCode);
    media::Diskette written = loadImage("NEW.IMD");
    std::vector<std::pair<uint8_t, uint8_t>> sides;
    for (const auto& [place, track] : written.tracks) sides.push_back(place);
    EXPECT_EQ((std::vector<std::pair<uint8_t, uint8_t>>{{0, 0}, {1, 0}, {2, 1}}), sides);
    ASSERT_TRUE(written.find(0, 0) && written.find(1, 0) && written.find(2, 1));
    EXPECT_EQ((std::vector<uint8_t>{9, 3, 7}), numbersOf(*written.find(0, 0)));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), numbersOf(*written.find(1, 0)));
    EXPECT_EQ((std::vector<uint8_t>{5, 4}), numbersOf(*written.find(2, 1)));
    EXPECT_EQ(media::Recording::MFM, written.find(1, 0)->recording);
    EXPECT_EQ(media::Recording::FM, written.find(2, 1)->recording);
    for (const Entry& e : disk.entries) {
        if (e.track >= 80) continue;
        const uint8_t head = sidecmp::headOf(e);
        const media::Sector* s = fixture::findSector(written, e.track, head, e.sector);
        ASSERT_NE(nullptr, s) << "track " << +e.track << " sector " << +e.sector;
        EXPECT_EQ((e.flags & fixture::dsk::FLAG_DELETED_ANY) != 0, s->deleted()) << +e.sector;
        EXPECT_FALSE(s->crcError()) << +e.sector;
        EXPECT_TRUE(s->data == e.data) << "data of track " << +e.track << " sector " << +e.sector;
        EXPECT_EQ(e.track, s->c);
        EXPECT_EQ(head, s->h);
    }
}

// No used entry: nothing but " -- Done.", and the new diskette is never
// touched, so no image is saved.
TEST_F(EndToEnd, EmptyVirtualDiskTouchesNothing) {
    writeDisk("VDISK.DSK", VirtualDisk{});
    const Outcome outcome = write({"--drive=A:NEW.IMD"}, "VDISK");
    EXPECT_EQ(visible(Console().done().str()), visible(outcome.console));
    EXPECT_EQ(0, outcome.exitCode);
    EXPECT_FALSE(std::filesystem::exists(path("NEW.IMD")));
}

VirtualDisk smallDisk() {
    std::vector<Entry> entries;
    for (uint8_t t = 0; t < 3; ++t)
        for (uint8_t s = 1; s <= 9; ++s) entries.push_back(entry(t, s, FLAG_DOUBLE_DENSITY, t * 16u + s));
    return withIndexes(entries);
}

TEST_F(EndToEnd, WriteProtectedDisketteEndsAtTheFirstSide) {
    const media::Diskette before = fixture::makeDiskette({40, 1, 10, 1, 2, 1, media::Recording::FM,
                                                        media::RecordedRate::K250, 3});
    writeImage("OLD.IMD", before);
    const std::vector<uint8_t> image = bytesOf("OLD.IMD");
    writeDisk("VDISK.DSK", smallDisk());

    const Outcome outcome = write({"--drive=A:OLD.IMD", "--protect=A"}, "VDISK");

    EXPECT_EQ(visible(Console().formatting(0, 0).text("Diskette write protected.\r\n").str()),
              visible(outcome.console));
    EXPECT_EQ(5, outcome.exitCode);
    EXPECT_TRUE(image == bytesOf("OLD.IMD")) << "the protected image changed";
}

// A drive without a diskette: the format never ends, and every write then
// fails; the answer A ends the run.
TEST_F(EndToEnd, EmptyDriveIsAWriteError) {
    writeDisk("VDISK.DSK", smallDisk());
    const Outcome outcome = write({}, "VDISK", "A");
    EXPECT_EQ(visible(Console().formatting(0, 0).writing(0, 0, 1).writeError().prompt('A').str()),
              visible(outcome.console));
    EXPECT_EQ(3, outcome.exitCode);
}

// The drive type fixes the rate a new image records: a 360 KB drive turns at
// 300 rpm and writes at 250 kbit/s (ImageDisk modes 2 and 5), a 1.2 MB drive
// at 300 kbit/s (modes 1 and 4).
TEST_F(EndToEnd, TheDriveTypeSetsTheRateOfTheWrittenImage) {
    struct Case {
        const char* type;
        media::RecordedRate rate;
        uint8_t fmMode;
    } cases[] = {{"0", media::RecordedRate::K250, 2}, {"1", media::RecordedRate::K300, 1}};
    const media::Diskette source = mixedDiskette({1, 1, 10, 1, 2, 1, media::Recording::FM, media::RecordedRate::K250, 3},
                                               {3, 1, 18, 1, 2, 1, media::Recording::MFM, media::RecordedRate::K250, 3});
    writeDisk("VDISK.DSK", fixture::dsk::fromDiskette(source));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::filesystem::remove(path("NEW.IMD"));
        const Outcome outcome = write({"--drive=A:NEW.IMD", std::string("--type=A:") + c.type}, "VDISK");
        ASSERT_EQ(0, outcome.exitCode) << lastCommand_ << outcome.errors;
        const media::Diskette written = loadImage("NEW.IMD");
        ASSERT_EQ(3u, written.tracks.size());
        // The mode gives rate and recording: track 0 is FM, the others MFM.
        for (const auto& [place, track] : written.tracks) {
            EXPECT_EQ(c.rate, track.rate) << int(place.first);
            EXPECT_EQ(place.first == 0 ? media::Recording::FM : media::Recording::MFM, track.recording);
        }
        // The first track record follows the header's end-of-file mark: its mode byte.
        const std::vector<uint8_t> bytes = bytesOf("NEW.IMD");
        const auto mark = std::find(bytes.begin(), bytes.end(), 0x1A);
        ASSERT_NE(bytes.end(), mark);
        ASSERT_NE(bytes.end(), mark + 1);
        EXPECT_EQ(c.fmMode, *(mark + 1));
    }
}

// Sector 5 of track 1 is not found by the next `count` writes.
struct WriteFaultCase {
    const char* name;
    unsigned count;
    std::string input;
    std::string consoleAtFault;  // from the first line of sector 5 to that of sector 6
    bool done;
    bool sectorWritten;
};

void PrintTo(const WriteFaultCase& c, std::ostream* os) { *os << c.name; }

class WriteFaults : public EndToEnd, public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(WriteFaults, AnswersActAtTheFailedSector) {
    const WriteFaultCase& c = GetParam();
    const VirtualDisk disk = smallDisk();
    writeDisk("VDISK.DSK", disk);
    const Outcome outcome =
        write({"--drive=A:NEW.IMD", "--fault=A:1.0.5:missing:" + std::to_string(c.count)}, "VDISK",
              c.input);

    Console expected;
    for (uint8_t t = 0; t <= 1; ++t) {
        expected.formatting(t, 0);
        for (uint8_t s = 1; s <= (t == 0 ? 9 : 4); ++s) expected.writing(t, 0, s);
    }
    expected.text(c.consoleAtFault);
    if (c.done) {
        for (uint8_t s = 7; s <= 9; ++s) expected.writing(1, 0, s);
        expected.formatting(2, 0);
        for (uint8_t s = 1; s <= 9; ++s) expected.writing(2, 0, s);
        expected.done();
    }
    EXPECT_EQ(visible(expected.str()), visible(outcome.console)) << lastCommand_;
    EXPECT_EQ(c.done ? 0 : 3, outcome.exitCode);
    if (!c.done) return;
    media::Diskette written = loadImage("NEW.IMD");
    const media::Sector* s = fixture::findSector(written, 1, 0, 5);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(c.sectorWritten, s->data == disk.entries[9 + 4].data);
}

const std::string PROMPT = "Abort, Retry, Ignore, or Continuous? ";
const std::string SECTOR_5 = "\rWriting    track 01, head 0, sector 05 ";
const std::string SECTOR_6 = "\rWriting    track 01, head 0, sector 06 ";
const std::string FAILED = "-- write error!\r\n";

const WriteFaultCase WRITE_FAULT_CASES[] = {
    {"once_retried_silently", 1, "", SECTOR_5 + SECTOR_6, true, true},
    {"abort", 2, "A", SECTOR_5 + FAILED + PROMPT + "A\r\n", false, false},
    {"retry_prints_the_line_again", 2, "r", SECTOR_5 + FAILED + PROMPT + "r\r\n" + SECTOR_5 + SECTOR_6,
     true, true},
    {"ignore_passes_over", 2, "I", SECTOR_5 + FAILED + PROMPT + "I\r\n" + SECTOR_6, true, false},
    {"other_key_asks_again", 2, "?c", SECTOR_5 + FAILED + PROMPT + "?\r\n" + PROMPT + "c\r\n" + SECTOR_6,
     true, false},
    {"end_of_input_aborts", 2, "", SECTOR_5 + FAILED + PROMPT + "\r\n", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteFaults, ::testing::ValuesIn(WRITE_FAULT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
