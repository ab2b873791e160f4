// VDREAD's whole flow against the scripted disk operations and the
// in-memory operating system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "floppy/operations.h"
#include "image/virtual_disk.h"
#include "platform/platform.h"
#include "shared/program.h"
#include "tests/programs/support/console_lines.h"
#include "tests/programs/support/fake_disk.h"
#include "tests/programs/support/fake_platform.h"
#include "tests/programs/support/usage_texts.h"
#include "tests/programs/support/virtual_disk_builder.h"

namespace {

using fake::Call;
using fake::Entry;
using fake::Op;
using namespace printed;

constexpr DiskStatus CRC = STATUS_CRC_ERROR;
constexpr DiskStatus MISSING = STATUS_NOT_FOUND;
const std::vector<uint8_t> INTERLEAVED = {1, 6, 2, 7, 3, 8, 4, 9, 5, 10};

std::string readingAll(unsigned track, unsigned head, unsigned from, unsigned to) {
    std::string lines;
    for (unsigned s = from; s <= to; ++s) lines += reading(track, head, s);
    return lines;
}

std::vector<uint8_t> numbered(uint8_t from, uint8_t count) {
    std::vector<uint8_t> ids;
    for (uint8_t i = 0; i < count; ++i) ids.push_back(uint8_t(from + i));
    return ids;
}

void fillDisk(unsigned tracks, unsigned heads, const std::vector<uint8_t>& ids, bool mfm) {
    for (unsigned t = 0; t < tracks; ++t) {
        for (unsigned h = 0; h < heads; ++h) {
            fake::disk().sides[{uint8_t(t), uint8_t(h)}] = fake::sideOf(ids, mfm);
        }
    }
}

fake::Sector& sectorAt(unsigned track, unsigned head, uint8_t id) {
    for (fake::Sector& s : fake::disk().sides.at({uint8_t(track), uint8_t(head)}).sectors) {
        if (s.id == id) return s;
    }
    throw std::runtime_error("no such sector");
}

std::vector<uint8_t> sectorData(unsigned track, unsigned head, uint8_t id) {
    std::vector<uint8_t> data(SECTOR_SIZE);
    for (uint16_t i = 0; i < SECTOR_SIZE; ++i) data[i] = fake::sectorByte(track, head, id, i);
    return data;
}

struct Stored {
    std::vector<Entry> entries;
    std::vector<std::vector<uint8_t>> blocks;
};

// The used entries of a virtual disk file (up to the first free one) and
// their data blocks; fails the test when the table is not a valid one.
Stored storedIn(const std::vector<uint8_t>& file) {
    Stored stored;
    EXPECT_GE(file.size(), SECTOR_TABLE_SIZE);
    if (file.size() < SECTOR_TABLE_SIZE) return stored;
    uint16_t used = 0;
    while (used < SECTOR_ENTRY_COUNT && file[entryOffset(used)] != FREE_ENTRY_BYTE) ++used;
    for (uint32_t b = entryOffset(used); b < SECTOR_TABLE_SIZE; ++b) {
        EXPECT_EQ(file[b], FREE_ENTRY_BYTE) << "table byte " << b;
    }
    for (uint16_t i = 0; i < used; ++i) {
        stored.entries.push_back(
            {file[entryOffset(i)], file[entryOffset(i) + 1], file[entryOffset(i) + 2]});
        EXPECT_LE(dataBlockOffset(i) + SECTOR_SIZE, file.size()) << "entry " << i << " has no data";
        if (dataBlockOffset(i) + SECTOR_SIZE > file.size()) break;
        stored.blocks.emplace_back(file.begin() + dataBlockOffset(i),
                                   file.begin() + dataBlockOffset(i) + SECTOR_SIZE);
    }
    return stored;
}

// Every stored block holds the data of the sector its entry names.
void expectBlocksMatchEntries(const Stored& stored) {
    for (size_t i = 0; i < stored.blocks.size(); ++i) {
        const Entry& e = stored.entries[i];
        if ((e.flags & FLAG_CRC_ERROR) != 0) continue;
        EXPECT_EQ(stored.blocks[i], sectorData(e.track, (e.flags & HEAD1) ? 1 : 0, e.sector))
            << "entry " << i;
    }
}

class VdreadFlow : public ::testing::Test {
protected:
    void SetUp() override { start("DISK1"); }

    void start(const std::string& tail) {
        fake::reset(tail);
        fake::resetDisk();
    }

    uint8_t run() { return vdread::programMain(); }
    std::string console() const { return fake::state().console; }
    const std::vector<uint8_t>& image() const { return fake::file("DISK1.DSK"); }

    static std::vector<std::pair<unsigned, unsigned>> sidesRead() {
        std::vector<std::pair<unsigned, unsigned>> sides;
        for (const Call& c : fake::callsOf(Op::ReadSector)) {
            std::pair<unsigned, unsigned> side{c.track, (c.flags & HEAD1) ? 1u : 0u};
            if (sides.empty() || sides.back() != side) sides.push_back(side);
        }
        return sides;
    }
};

// The transcript, the calls and the file of a whole one-sided run.
TEST_F(VdreadFlow, OneSidedRunStoresEveryTrackInThePhysicalOrder) {
    fillDisk(40, 1, INTERLEAVED, false);
    EXPECT_EQ(run(), 0);

    std::string expected;
    for (unsigned t = 0; t < 40; ++t) expected += analysing(t, 0) + readingAll(t, 0, 1, 10);
    EXPECT_EQ(console(), expected + DONE);

    // The density probe is an ID read in FM, and it is the first ID listed.
    const std::vector<Call>& calls = fake::disk().calls;
    ASSERT_GE(calls.size(), 13u);
    EXPECT_EQ(calls[0].op, Op::QueryDriveTypes);
    for (size_t i = 1; i < 12; ++i) {
        EXPECT_EQ(calls[i].op, Op::ReadSectorId) << i;
        EXPECT_EQ(calls[i].flags, 0) << i;
    }
    EXPECT_EQ(calls[12].op, Op::ReadSector);

    ASSERT_EQ(image().size(), SECTOR_TABLE_SIZE + 400u * SECTOR_SIZE);
    const Stored stored = storedIn(image());
    ASSERT_EQ(stored.entries.size(), 400u);
    const std::vector<uint8_t>& passed = INTERLEAVED;
    for (unsigned t = 0; t < 40; ++t) {
        for (unsigned j = 0; j < 10; ++j) {
            const Entry& e = stored.entries[t * 10 + j];
            EXPECT_EQ(e.track, t);
            EXPECT_EQ(e.sector, passed[j]);
            EXPECT_EQ(e.flags, 0);
        }
    }
    expectBlocksMatchEntries(stored);
    EXPECT_EQ(image()[SECTOR_TABLE_SIZE - 1], FREE_ENTRY_BYTE);
    EXPECT_TRUE(fake::state().open.empty());
}

struct DriveTypeCase {
    const char* name;
    std::string tail;
    uint8_t types[DRIVE_COUNT];
    unsigned tracks, heads;
    uint8_t drive, shift;
};
void PrintTo(const DriveTypeCase& c, std::ostream* os) { *os << c.name; }

class VdreadDriveTypes : public VdreadFlow, public ::testing::WithParamInterface<DriveTypeCase> {};

TEST_P(VdreadDriveTypes, TracksAndSidesFollowOptionsAndDriveType) {
    const DriveTypeCase& c = GetParam();
    start(c.tail);
    std::copy(std::begin(c.types), std::end(c.types), fake::disk().driveTypes);
    fillDisk(80, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true);
    EXPECT_EQ(run(), 0);
    std::vector<std::pair<unsigned, unsigned>> expected;
    for (unsigned t = 0; t < c.tracks; ++t) {
        for (unsigned h = 0; h < c.heads; ++h) expected.push_back({t, h});
    }
    EXPECT_EQ(sidesRead(), expected);
    EXPECT_EQ(storedIn(image()).entries.size(), c.tracks * c.heads * 10);
    // Every side is analysed.
    size_t analyses = 0;
    for (size_t at = 0; (at = console().find("Analysing", at)) != std::string::npos; ++at) ++analyses;
    EXPECT_EQ(analyses, c.tracks * c.heads);
    const Call read = fake::callsOf(Op::ReadSector).back();
    EXPECT_EQ(read.drive, c.drive);
    EXPECT_EQ(read.doubleStepShift, c.shift);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdreadDriveTypes,
    ::testing::Values(
        DriveTypeCase{"Default", "DISK1", {0, 0, 0, 0}, 40, 1, 0, 1},
        DriveTypeCase{"EightyTrackOptionAndBothSides", "/H/2 DISK1", {0, 0, 0, 0}, 80, 2, 0, 0},
        DriveTypeCase{"Type7WithoutOptions", "DISK1", {7, 0, 0, 0}, 80, 2, 0, 1},
        DriveTypeCase{"Type2OnDriveB", "b: DISK1", {0, 2, 0, 0}, 80, 2, 1, 1},
        DriveTypeCase{"Type1KeepsTheOptions", "/2 DISK1", {1, 0, 0, 0}, 40, 2, 0, 1},
        // No fifth place in the table: type 0.
        DriveTypeCase{"DriveBeyondDCountsAsType0", "F: DISK1", {7, 7, 7, 7}, 40, 1, 5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct DensityCase {
    const char* name;
    std::string tail;
    unsigned head;                 // the side whose layout the case sets
    std::vector<uint8_t> ids;      // that side's, in FM; every other side MFM 1-10
    DiskStatus firstFault;         // of its first sector, at every attempt
    std::string keys;
    uint8_t firstFlags;            // the first sector's entry flags beside the side's
};
void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

class VdreadDensity : public VdreadFlow, public ::testing::WithParamInterface<DensityCase> {};

// Any ID field found in FM makes the side FM, whatever its numbers and the
// state of its sectors' data; each side is judged alone. Every sector of the
// diskette is stored.
TEST_P(VdreadDensity, AnyFmIdFieldMakesTheSideFm) {
    const DensityCase& c = GetParam();
    start(c.tail);
    const unsigned heads = c.head + 1;
    fillDisk(40, heads, numbered(1, 10), true);
    fake::disk().sides[{0, uint8_t(c.head)}] = fake::sideOf(c.ids, false);
    sectorAt(0, c.head, c.ids[0]).faults.assign(8, c.firstFault);
    sectorAt(0, c.head, c.ids[0]).deleted = c.firstFault == 0;
    fake::state().keys = c.keys;
    EXPECT_EQ(run(), 0);
    const Stored stored = storedIn(image());
    ASSERT_EQ(stored.entries.size(), 40u * heads * 10 - 10 + c.ids.size());
    for (const Entry& e : stored.entries) {
        const bool onSide = e.track == 0 && ((e.flags & HEAD1) != 0) == (c.head == 1);
        const uint8_t side = (e.flags & HEAD1) | (onSide ? 0 : MFM);
        EXPECT_EQ(e.flags, side | (onSide && e.sector == c.ids[0] ? c.firstFlags : 0))
            << int(e.track) << " " << int(e.sector);
    }
    expectBlocksMatchEntries(stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdreadDensity,
    ::testing::Values(
        // A deleted mark is no failure.
        DensityCase{"DeletedSectorOne", "DISK1", 0, numbered(1, 10), 0, "", FLAG_DELETED},
        DensityCase{"CrcErrorOnSectorOne", "DISK1", 0, numbered(1, 10), CRC, "c", FLAG_CRC_ERROR},
        DensityCase{"NumberedFromTwo", "DISK1", 0, numbered(2, 10), 0, "", FLAG_DELETED},
        DensityCase{"NumberedTenToNineteenOnSideOne", "/2 DISK1", 1, numbered(10, 10), 0, "",
                    FLAG_DELETED}),
    [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
    const char* name;
    std::vector<uint8_t> ids;
    std::string warnings;  // after the analysing line
    unsigned stored;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class VdreadCounts : public VdreadFlow, public ::testing::WithParamInterface<CountCase> {};

// A side seen whole is not warned of, whatever its count.
TEST_P(VdreadCounts, WarnedOnlyOfWhatTheAnalysisCouldNotSeeOrKeep) {
    const CountCase& c = GetParam();
    fillDisk(40, 1, c.ids, true);
    EXPECT_EQ(run(), 0);
    const std::string track0 = console().substr(0, console().find(analysing(1, 0)));
    const uint8_t lowest = *std::min_element(c.ids.begin(), c.ids.end());
    EXPECT_EQ(track0.rfind(analysing(0, 0) + c.warnings + reading(0, 0, lowest), 0), 0u) << track0;
    EXPECT_EQ(console().find(READ_ERROR), std::string::npos);
    const Stored stored = storedIn(image());
    EXPECT_EQ(stored.entries.size(), 40 * c.stored);
    expectBlocksMatchEntries(stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, VdreadCounts,
                         ::testing::Values(CountCase{"Eighteen", numbered(1, 18), "", 18},
                                           CountCase{"Ten", numbered(1, 10), "", 10},
                                           CountCase{"Nine", numbered(1, 9), "", 9},
                                           CountCase{"Sixteen", numbered(1, 16), "", 16},
                                           CountCase{"One", {1}, "", 1},
                                           // More than the 18 places: warned, 18 kept.
                                           CountCase{"Twenty", numbered(0, 20), warned(OVER_FULL), 18},
                                           // The analysis stops at its limit before the first comes round.
                                           CountCase{"FortyFiveIds", numbered(0, 45),
                                                     warned(OVER_FULL + NOT_ALL_FOUND), 18},
                                           // A number met twice before the first came round.
                                           CountCase{"RepeatedNumber", {1, 2, 3, 2, 4}, WARNING, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnswerCase {
    const char* name;
    std::vector<DiskStatus> faults;  // of sector 3 on track 0, head 0
    std::string keys;
    std::string expected;  // the console of track 0 up to its store
    uint8_t storedFlags;   // of sector 3's entry
    bool corrupted;        // its block holds the bytes of a CRC error
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class VdreadAnswers : public VdreadFlow, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(VdreadAnswers, FailedSectorsAndTheAnswers) {
    const AnswerCase& c = GetParam();
    start("DISK1");
    fillDisk(2, 1, numbered(1, 10), true);
    fake::disk().sides[{1, 0}].sectors.clear();  // the run ends on track 1 (Abort at end of input)
    sectorAt(0, 0, 3).faults.assign(c.faults.begin(), c.faults.end());
    fake::state().keys = c.keys + "A";
    run();
    const std::string track0 = console().substr(0, console().find(analysing(1, 0)));
    EXPECT_EQ(track0, analysing(0, 0) + c.expected);
    const Stored stored = storedIn(image());
    ASSERT_GE(stored.entries.size(), 10u);
    // Where the list of the side begins depends on where the head stood.
    size_t k = 0;
    while (k < 10 && stored.entries[k].sector != 3) ++k;
    ASSERT_LT(k, 10u);
    EXPECT_EQ(stored.entries[k].flags, c.storedFlags);
    if (c.corrupted) {
        std::vector<uint8_t> bad(SECTOR_SIZE);
        for (uint16_t i = 0; i < SECTOR_SIZE; ++i) bad[i] = fake::corruptedByte(0, 0, 3, i);
        EXPECT_EQ(stored.blocks[k], bad);
    } else {
        EXPECT_EQ(stored.blocks[k], sectorData(0, 0, 3));
    }
}

const std::string R1 = reading(0, 0, 1), R2 = reading(0, 0, 2), R3 = reading(0, 0, 3);
const std::string REST = readingAll(0, 0, 4, 10);

INSTANTIATE_TEST_SUITE_P(
    Cases, VdreadAnswers,
    ::testing::Values(
        AnswerCase{"SecondAttemptSucceeds", {CRC}, "", R1 + R2 + R3 + R3 + REST, MFM, false},
        AnswerCase{"CrcErrorIgnoredIsStoredAsRead", {CRC, CRC}, "i",
                   R1 + R2 + R3 + R3 + READ_ERROR + prompted('i') + REST, MFM | FLAG_CRC_ERROR, true},
        AnswerCase{"RetryAnalysesTheSideAgain", {CRC, CRC}, "r",
                   R1 + R2 + R3 + R3 + READ_ERROR + prompted('r') + analysing(0, 0) + R1 + R2 +
                       R3 + REST,
                   MFM, false},
        AnswerCase{"OtherKeysAskAgain", {CRC, CRC}, "x\ri",
                   R1 + R2 + R3 + R3 + READ_ERROR + prompted('x') + prompted('\r') + prompted('i') +
                       REST,
                   MFM | FLAG_CRC_ERROR, true},
        AnswerCase{"ContinuousAcceptsWithoutAsking", {CRC, CRC}, "c",
                   R1 + R2 + R3 + R3 + READ_ERROR + prompted('c') + REST, MFM | FLAG_CRC_ERROR, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VdreadFlow, ContinuousModeStillRetriesAndPrintsTheError) {
    fillDisk(40, 1, numbered(1, 10), true);
    sectorAt(0, 0, 2).faults = {CRC, CRC};
    sectorAt(0, 0, 5).faults = {CRC, CRC};
    fake::state().keys = "C";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().substr(0, console().find(analysing(1, 0))),
              analysing(0, 0) + R1 + R2 + R2 + READ_ERROR + prompted('C') + R3 +
                  readingAll(0, 0, 4, 5) + reading(0, 0, 5) + READ_ERROR +
                  readingAll(0, 0, 6, 10));
}

TEST_F(VdreadFlow, BudgetIsNotRefilledBySuccess) {
    fillDisk(40, 1, numbered(1, 10), true);
    sectorAt(0, 0, 2).faults = {CRC};
    sectorAt(0, 0, 5).faults = {CRC};
    fake::state().keys = "i";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().substr(0, console().find(analysing(1, 0))),
              analysing(0, 0) + R1 + R2 + R2 + R3 + readingAll(0, 0, 4, 5) + READ_ERROR +
                  prompted('i') + readingAll(0, 0, 6, 10));
}

// Abort on track 3 head 1 of a two-sided run: every side before it, nothing of it.
TEST_F(VdreadFlow, AbortKeepsTheSidesStoredCompletely) {
    start("/2 DISK1");
    fillDisk(40, 2, numbered(1, 10), true);
    sectorAt(3, 1, 4).faults = {CRC, CRC};
    fake::state().keys = "a";
    EXPECT_EQ(run(), 3);
    const std::string ending = reading(3, 1, 4) + READ_ERROR + prompted('a');
    ASSERT_GE(console().size(), ending.size());
    EXPECT_EQ(console().substr(console().size() - ending.size()), ending);
    EXPECT_EQ(console().find(DONE), std::string::npos);
    const Stored stored = storedIn(image());
    ASSERT_EQ(stored.entries.size(), 70u);
    EXPECT_EQ(stored.entries.back().track, 3);
    EXPECT_EQ(stored.entries.back().flags, MFM);
    expectBlocksMatchEntries(stored);
}

TEST_F(VdreadFlow, FailedIdReadIsReportedAtOnceAndRetryAnalysesAgain) {
    fillDisk(40, 1, numbered(1, 10), true);
    // The first fault falls on the FM probe, which fails on MFM anyway.
    fake::disk().sides[{0, 0}].idFaults = {MISSING, MISSING};
    fake::state().keys = "R";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().substr(0, console().find(analysing(1, 0))),
              analysing(0, 0) + READ_ERROR + prompted('R') + analysing(0, 0) +
                  readingAll(0, 0, 1, 10));
    EXPECT_EQ(storedIn(image()).entries.size(), 400u);
}

// Ignore has no sector to accept: the side is passed over, the others are read.
TEST_F(VdreadFlow, FailedIdReadIgnoredPassesTheSideOver) {
    fillDisk(40, 1, numbered(1, 10), true);
    fake::disk().sides[{0, 0}].idFaults = {STATUS_NOT_READY, STATUS_NOT_READY};
    fake::state().keys = "i";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().substr(0, console().find(analysing(1, 0)) + analysing(1, 0).size()),
              analysing(0, 0) + READ_ERROR + prompted('i') + analysing(1, 0));
    const Stored stored = storedIn(image());
    ASSERT_EQ(stored.entries.size(), 390u);
    EXPECT_EQ(stored.entries[0].track, 1);
    expectBlocksMatchEntries(stored);
}

// Sides passed over store nothing and write nothing: on DOS a write of no
// bytes would cut the file short at its position.
TEST_F(VdreadFlow, EveryAnalysisIgnoredWritesNoEmptyBlock) {
    fillDisk(40, 1, numbered(1, 10), true);
    for (auto& [place, side] : fake::disk().sides) side.idFaults = {STATUS_NOT_READY, STATUS_NOT_READY};
    fake::state().keys = "c";
    EXPECT_EQ(run(), 0);
    for (const std::string& op : fake::state().fileLog) EXPECT_NE(op, "write 0");
    EXPECT_EQ(image().size(), SECTOR_TABLE_SIZE);
    EXPECT_TRUE(storedIn(image()).entries.empty());
}

// Each side is read by its own analysis: a track that lacks a sector, later
// tracks with more sectors, other numbers or another interleave are stored
// whole, each in its own physical order, without a failure.
TEST_F(VdreadFlow, EverySideIsStoredByItsOwnList) {
    fillDisk(40, 1, numbered(1, 18), true);
    std::vector<uint8_t> lacking = numbered(1, 18);
    lacking.erase(lacking.begin() + 4);  // no sector 5 on track 1
    fake::disk().sides[{1, 0}] = fake::sideOf(lacking, true);
    fake::disk().sides[{2, 0}] = fake::sideOf(numbered(1, 9), true);
    fake::disk().sides[{3, 0}] = fake::sideOf(numbered(1, 9), true);
    const std::vector<uint8_t> renumbered = {11, 15, 19, 12, 16, 20, 13, 17, 14, 18};
    fake::disk().sides[{4, 0}] = fake::sideOf(renumbered, true);
    const std::vector<uint8_t> twoToOne = {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18};
    fake::disk().sides[{5, 0}] = fake::sideOf(twoToOne, true);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().find(READ_ERROR), std::string::npos);
    EXPECT_EQ(console().find("Warning"), std::string::npos);
    const Stored stored = storedIn(image());
    ASSERT_EQ(stored.entries.size(), 40u * 18 - 1 - 2 * 9 - 8);
    std::vector<uint8_t> expected;
    for (unsigned t = 0; t < 40; ++t) {
        for (const fake::Sector& s : fake::disk().sides.at({uint8_t(t), 0}).sectors) expected.push_back(s.id);
    }
    for (size_t i = 0; i < stored.entries.size(); ++i) EXPECT_EQ(stored.entries[i].sector, expected[i]) << i;
    expectBlocksMatchEntries(stored);
}

struct LeftOutCase {
    const char* name;
    std::string tail;
    unsigned head;           // of the side on track 3 the case changes
    std::vector<int> heads;  // per sector of that side, the head byte (-1: its own)
    std::vector<int> cylinders;
    std::vector<uint8_t> sizes;
    std::string warnings;
    unsigned kept;  // of its 10 sectors
};
void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class VdreadLeftOut : public VdreadFlow, public ::testing::WithParamInterface<LeftOutCase> {};

// IDs the virtual disk cannot hold are left out with a warning, never tried
// and never reported as read errors; a side with none it can hold is passed
// over without a prompt.
TEST_P(VdreadLeftOut, SectorsTheFileCannotHoldAreNamedAndNotTried) {
    const LeftOutCase& c = GetParam();
    start(c.tail);
    fillDisk(40, c.head + 1, numbered(1, 10), true);
    std::vector<fake::Sector>& sectors = fake::disk().sides.at({3, uint8_t(c.head)}).sectors;
    for (size_t k = 0; k < sectors.size(); ++k) {
        if (k < c.heads.size()) sectors[k].head = c.heads[k];
        if (k < c.cylinders.size()) sectors[k].cylinder = c.cylinders[k];
        if (k < c.sizes.size()) sectors[k].sizeCode = c.sizes[k];
    }
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().find(READ_ERROR), std::string::npos);
    EXPECT_EQ(console().find(PROMPT), std::string::npos);
    const std::string line = analysing(3, c.head) + c.warnings;
    EXPECT_NE(console().find(line + (c.kept > 0 ? "\rReading" : "\rAnalysing")), std::string::npos);
    unsigned tried = 0;
    for (const Call& call : fake::callsOf(Op::ReadSector)) {
        if (call.track == 3 && ((call.flags & HEAD1) != 0) == (c.head == 1)) ++tried;
    }
    EXPECT_EQ(tried, c.kept);
    const Stored stored = storedIn(image());
    EXPECT_EQ(stored.entries.size(), 40u * (c.head + 1) * 10 - 10 + c.kept);
    expectBlocksMatchEntries(stored);
}

const std::vector<uint8_t> SIZE_512(10, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, VdreadLeftOut,
    ::testing::Values(
        LeftOutCase{"SideOf512ByteSectors", "DISK1", 0, {}, {}, SIZE_512, warned(OTHER_SIZE), 0},
        LeftOutCase{"SomeOf128Bytes", "DISK1", 0, {}, {}, {0, 1, 0}, warned(OTHER_SIZE), 8},
        // A side 1 whose IDs say head 0.
        LeftOutCase{"IdsOfAnotherHead", "/2 DISK1", 1, std::vector<int>(10, 0), {}, {},
                    warned(OTHER_PLACE), 0},
        LeftOutCase{"OneOfAnotherTrack", "DISK1", 0, {}, {-1, 4}, {}, warned(OTHER_PLACE), 9},
        LeftOutCase{"BothKinds", "DISK1", 0, {}, {-1, 7}, {2}, warned(OTHER_SIZE + OTHER_PLACE), 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Double-stepping reads logical track 3 at cylinder 6: its IDs say 3 and are kept.
TEST_F(VdreadFlow, DoubleSteppedIdsNameTheLogicalTrack) {
    start("/H DISK1");
    fake::disk().driveTypes[0] = 1;
    fillDisk(80, 1, numbered(1, 10), true);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().find("Warning"), std::string::npos);
    EXPECT_EQ(storedIn(image()).entries.size(), 800u);
}

// A list with a gap is read by its own numbers: every listed sector has its data.
TEST_F(VdreadFlow, SectorNumbersWithAGapAreReadByTheirNumbers) {
    fillDisk(40, 1, {5, 1, 3}, true);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().substr(0, console().find(analysing(1, 0))),
              analysing(0, 0) + reading(0, 0, 1) + reading(0, 0, 3) + reading(0, 0, 5));
    EXPECT_EQ(console().find(READ_ERROR), std::string::npos);
    const Stored stored = storedIn(image());
    ASSERT_EQ(stored.entries.size(), 120u);
    expectBlocksMatchEntries(stored);
}

TEST_F(VdreadFlow, FileThatCannotBeCreatedIsReported) {
    fillDisk(40, 1, numbered(1, 10), true);
    fake::state().refuseCreate = true;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(console(), "Unable to create specified virtual disk.\r\n");
    EXPECT_TRUE(fake::callsOf(Op::ReadSector).empty());
}

// The table on disk names only sides whose blocks are all written, at every
// moment: here, at the first read of track 2, before the run finishes.
TEST_F(VdreadFlow, FileIsAValidVirtualDiskWhileTheRunGoesOn) {
    fillDisk(40, 1, numbered(1, 10), true);
    // query, then per analysed track: probe, 11 ID reads, 10 reads.
    fake::disk().snapshotAtCall = 1 + 2 * 22 + 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fake::disk().calls[2 * 22 + 1 - 1 + 1].track, 2);
    const Stored stored = storedIn(fake::disk().snapshot);
    EXPECT_EQ(stored.entries.size(), 20u);
    expectBlocksMatchEntries(stored);

    // Right after the file was created the table is already there, free.
    start("DISK1");
    fillDisk(40, 1, numbered(1, 10), true);
    fake::disk().snapshotAtCall = 2;
    run();
    EXPECT_EQ(fake::disk().snapshot, std::vector<uint8_t>(SECTOR_TABLE_SIZE, FREE_ENTRY_BYTE));
}

struct WriteFailureCase {
    const char* name;
    std::vector<unsigned> refusedWrites;
    uint32_t diskCapacity;
    bool failClose;
    unsigned storedEntries;
    std::string ending;  // the end of the console
};
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class VdreadWriteFailures : public VdreadFlow,
                            public ::testing::WithParamInterface<WriteFailureCase> {};

// Writes: 1 is the free table, then per side 10 blocks and 1 for its entries.
TEST_P(VdreadWriteFailures, WriteFailuresAreReportedAndTheFileStaysValid) {
    const WriteFailureCase& c = GetParam();
    fillDisk(40, 1, numbered(1, 10), true);
    fake::state().refusedWrites = c.refusedWrites;
    fake::state().diskCapacity = c.diskCapacity;
    fake::state().failClose = c.failClose;
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(console().substr(console().size() - c.ending.size()), c.ending);
    EXPECT_TRUE(fake::state().open.empty());
    if (c.storedEntries == 0) {
        EXPECT_TRUE(image().empty());
        return;
    }
    const Stored stored = storedIn(image());
    EXPECT_EQ(stored.entries.size(), c.storedEntries);
    expectBlocksMatchEntries(stored);
    EXPECT_TRUE(fake::state().open.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdreadWriteFailures,
    ::testing::Values(
        WriteFailureCase{"RefusedDataBlock", {1 + 11 + 5}, UINT32_MAX, false, 10,
                         reading(1, 0, 10) + WRITE_ERROR},
        // A full disk stores fewer bytes than asked: a failed write.
        WriteFailureCase{"ShortDataBlock", {}, SECTOR_TABLE_SIZE + 25 * 256 + 100, false, 20,
                         reading(2, 0, 10) + WRITE_ERROR},
        WriteFailureCase{"RefusedSideEntries", {1 + 11 + 11}, UINT32_MAX, false, 20,
                         reading(1, 0, 10) + WRITE_ERROR},
        WriteFailureCase{"RefusedFinalTable", {1 + 40 * 11 + 1}, UINT32_MAX, false, 400,
                         DONE + WRITE_ERROR},
        WriteFailureCase{"FailedClose", {}, UINT32_MAX, true, 400, DONE + WRITE_ERROR},
        WriteFailureCase{"RefusedFreeTable", {1}, UINT32_MAX, false, 0, WRITE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VdreadFlow, ConsoleBreakEndsLikeAbortWithItsOwnExitCode) {
    fillDisk(40, 1, numbered(1, 10), true);
    fake::disk().breakAtCall = 1 + 22 + 3;  // during the ID reads of track 1
    EXPECT_EQ(run(), 130);
    EXPECT_EQ(console(), analysing(0, 0) + readingAll(0, 0, 1, 10) + analysing(1, 0));
    EXPECT_EQ(fake::disk().calls.size(), 1u + 22 + 3);
    const Stored stored = storedIn(image());
    EXPECT_EQ(stored.entries.size(), 10u);
    expectBlocksMatchEntries(stored);
}

TEST_F(VdreadFlow, EndOfInputAtThePromptAnswersAbort) {
    fillDisk(40, 1, numbered(1, 10), true);
    sectorAt(0, 0, 1).faults = {CRC, CRC};
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(console(), analysing(0, 0) + R1 + R1 + READ_ERROR + PROMPT + "\r\n");
    EXPECT_EQ(image(), std::vector<uint8_t>(SECTOR_TABLE_SIZE, FREE_ENTRY_BYTE));
}

constexpr DiskStatus LOST = STATUS_LOST_DATA;
constexpr DiskStatus NOT_READY = STATUS_NOT_READY;

struct MissingCase {
    const char* name;
    std::vector<DiskStatus> faults;  // of sector 3 on track 0
    std::string keys;
    bool stored;
    uint8_t flags;              // of its entry, when stored
    std::vector<uint8_t> data;  // its block, when stored
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class VdreadMissing : public VdreadFlow, public ::testing::WithParamInterface<MissingCase> {};

std::vector<uint8_t> corruptedData(uint8_t id) {
    std::vector<uint8_t> data(SECTOR_SIZE);
    for (uint16_t i = 0; i < SECTOR_SIZE; ++i) data[i] = fake::corruptedByte(0, 0, id, i);
    return data;
}

// What half a transfer leaves: the first half of the sector, zeros behind it.
std::vector<uint8_t> halfData(uint8_t id) {
    std::vector<uint8_t> data = sectorData(0, 0, id);
    std::fill(data.begin() + SECTOR_SIZE / 2, data.end(), 0);
    return data;
}

// A sector of which no data ever came is not stored; the rest of the side is,
// in its order. Data that came incompletely are stored as a CRC error.
TEST_P(VdreadMissing, ASectorNeverReadIsNotStored) {
    const MissingCase& c = GetParam();
    fillDisk(40, 1, INTERLEAVED, true);
    sectorAt(0, 0, 3).faults.assign(c.faults.begin(), c.faults.end());
    fake::state().keys = c.keys;
    EXPECT_EQ(run(), 0);
    const Stored stored = storedIn(image());
    ASSERT_EQ(stored.entries.size(), c.stored ? 400u : 399u);
    std::vector<uint8_t> order = INTERLEAVED;  // the list of track 0: no FM sector 1 moved the head
    if (!c.stored) order.erase(order.begin() + 4);
    for (size_t j = 0; j < order.size(); ++j) {
        const Entry& e = stored.entries[j];
        EXPECT_EQ(e.track, 0) << j;
        EXPECT_EQ(e.sector, order[j]) << j;
        EXPECT_EQ(e.flags, e.sector == 3 ? c.flags : MFM) << j;
        EXPECT_EQ(stored.blocks[j], e.sector == 3 ? c.data : sectorData(0, 0, e.sector)) << j;
    }
    EXPECT_EQ(stored.entries[order.size()].track, 1);
    expectBlocksMatchEntries(stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdreadMissing,
    ::testing::Values(
        MissingCase{"NotFoundIgnored", {MISSING, MISSING}, "i", false, 0, {}},
        MissingCase{"NotReadyContinuous", {NOT_READY, NOT_READY}, "c", false, 0, {}},
        MissingCase{"NotFoundAndNotReady", {MISSING, NOT_READY}, "I", false, 0, {}},
        MissingCase{"LostDataIsACrcError", {LOST, LOST}, "i", true, MFM | FLAG_CRC_ERROR, halfData(3)},
        // The last attempt that brought data counts.
        MissingCase{"CrcErrorThenNotFound", {CRC, MISSING}, "i", true, MFM | FLAG_CRC_ERROR,
                    corruptedData(3)},
        MissingCase{"NotFoundThenGood", {MISSING}, "", true, MFM, sectorData(0, 0, 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// Two sides numbered apart, in densities of their own: each is read by its
// own analysis, every sector of the diskette is stored.
TEST_F(VdreadFlow, EachSideKeepsItsOwnSectorListAndDensity) {
    start("/2 DISK1");
    for (uint8_t t = 0; t < 40; ++t) {
        fake::disk().sides[{t, 0}] = fake::sideOf(numbered(0, 10), false);
        fake::disk().sides[{t, 1}] = fake::sideOf(numbered(10, 18), true);
    }
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console().find(READ_ERROR), std::string::npos);
    const Stored stored = storedIn(image());
    ASSERT_EQ(stored.entries.size(), 40u * 28);
    for (size_t i = 0; i < stored.entries.size(); ++i) {
        const Entry& e = stored.entries[i];
        const bool head1 = i % 28 >= 10;
        EXPECT_EQ(e.track, i / 28) << i;
        EXPECT_EQ(e.flags, head1 ? (HEAD1 | MFM) : 0) << i;
        EXPECT_TRUE(head1 ? (e.sector >= 10 && e.sector < 28) : e.sector < 10) << i;
    }
    expectBlocksMatchEntries(stored);
}

struct KeptFileCase {
    const char* name;
    std::string tail;
    std::string keys;
    bool emptyDrive;  // every side fails its analysis
    uint8_t exitCode;
};
void PrintTo(const KeptFileCase& c, std::ostream* os) { *os << c.name; }

class VdreadKeptFile : public VdreadFlow, public ::testing::WithParamInterface<KeptFileCase> {};

// An existing file is replaced only once a side with sectors is stored.
TEST_P(VdreadKeptFile, ARunThatStoresNothingLeavesTheFileAsItWas) {
    const KeptFileCase& c = GetParam();
    start(c.tail);
    if (!c.emptyDrive) fillDisk(40, 1, numbered(1, 10), true);
    if (!c.emptyDrive) sectorAt(0, 0, 1).faults = {CRC, CRC};
    const std::vector<uint8_t> before = {'o', 'l', 'd', 0, 1, 2};
    fake::state().files["DISK1.DSK"] = before;
    fake::state().keys = c.keys;
    EXPECT_EQ(run(), c.exitCode);
    EXPECT_EQ(image(), before);
    EXPECT_TRUE(fake::state().open.empty());
    for (const std::string& op : fake::state().fileLog) EXPECT_EQ(op.rfind("write", 0), std::string::npos) << op;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdreadKeptFile,
    ::testing::Values(KeptFileCase{"EndOfInputAtTheFirstPrompt", "DISK1", "", false, 3},
                      KeptFileCase{"AbortAtTheFirstPrompt", "DISK1", "a", false, 3},
                      // No diskette, every failure passed over: done, and nothing to store.
                      KeptFileCase{"NothingReadButDone", "DISK1", "c", true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the first side is stored the file is replaced, a valid virtual disk
// from then on, as a new one is.
TEST_F(VdreadFlow, AnExistingFileIsReplacedAtTheFirstStoredSide) {
    fillDisk(40, 1, numbered(1, 10), true);
    fake::state().files["DISK1.DSK"] = std::vector<uint8_t>(20000, 0x00);
    // query, probe, 11 ID reads, 10 reads; then track 1's probe.
    fake::disk().snapshotAtCall = 1 + 22 + 1;
    EXPECT_EQ(run(), 0);
    const Stored early = storedIn(fake::disk().snapshot);
    EXPECT_EQ(early.entries.size(), 10u);
    EXPECT_EQ(fake::disk().snapshot.size(), SECTOR_TABLE_SIZE + 10u * SECTOR_SIZE);
    const Stored stored = storedIn(image());
    EXPECT_EQ(stored.entries.size(), 400u);
    expectBlocksMatchEntries(stored);
}

TEST_F(VdreadFlow, CommandLineWithoutNameShowsTheUsage) {
    start("/2 /H");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console(), READER_USAGE);
    EXPECT_TRUE(fake::disk().calls.empty());
}

}  // namespace
