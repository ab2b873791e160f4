// VDWRITE's whole flow against the scripted disk operations and the
// in-memory operating system.
#include <gtest/gtest.h>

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

constexpr uint8_t FM = 0;

class VdwriteFlow : public ::testing::Test {
protected:
    void SetUp() override { useFile({}); }

    void useFile(const std::vector<Entry>& entries, const std::string& tail = "DISK1") {
        fake::reset(tail);
        fake::resetDisk();
        fake::state().files["DISK1.DSK"] = fake::buildVirtualDisk(entries);
    }

    uint8_t run() { return vdwrite::programMain(); }

    std::string console() const { return fake::state().console; }

    // The sectors written, in order.
    static std::vector<unsigned> writtenSectors() {
        std::vector<unsigned> sectors;
        for (const Call& call : fake::callsOf(Op::WriteSector)) sectors.push_back(call.sector);
        return sectors;
    }

    static bool fileClosed() {
        const auto& log = fake::state().fileLog;
        return fake::state().open.empty() && !log.empty() && log.back() == "close";
    }
};

TEST_F(VdwriteFlow, WithoutUsedEntriesOnlyDoneIsPrintedAndTheDisketteIsNotTouched) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console(), DONE);
    ASSERT_EQ(fake::disk().calls.size(), 1u);
    EXPECT_EQ(fake::disk().calls[0].op, Op::QueryDriveTypes);
    EXPECT_TRUE(fileClosed());
}

TEST_F(VdwriteFlow, MissingFileIsReportedAndTheDisketteIsNotTouched) {
    fake::state().files.clear();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(console(), "Unable to open specified virtual disk.\r\n");
    EXPECT_TRUE(fake::disk().calls.empty());
}

TEST_F(VdwriteFlow, CommandLineWithoutNameShowsTheUsage) {
    useFile({}, "/H");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console(), WRITER_USAGE);
    EXPECT_TRUE(fake::disk().calls.empty());
}

// Table order is the order around the track; the writes go by ascending number.
TEST_F(VdwriteFlow, FormatsInTableOrderAndWritesInAscendingOrderWithMarks) {
    useFile({{0, 9, MFM},
             {0, 3, MFM | FLAG_CRC_ERROR},
             {1, 5, FM | HEAD1},  // another side between them changes nothing
             {0, 7, MFM | 0x40},
             {1, 2, FM | HEAD1 | FLAG_DELETED}},
            "b: DISK1");
    EXPECT_EQ(run(), 0);

    const std::vector<Call> formats = fake::callsOf(Op::FormatTrack);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].track, 0);
    EXPECT_EQ(formats[0].flags, MFM);
    EXPECT_EQ(formats[0].argument, 18);
    EXPECT_EQ(formats[0].data, (std::vector<uint8_t>{0xFE, 0, 0, 9, 1, 0xFB, 0xFE, 0, 0, 3, 1, 0xFB,
                                                     0xFE, 0, 0, 7, 1, 0xFB}));
    EXPECT_EQ(formats[1].track, 1);
    EXPECT_EQ(formats[1].flags, FM | HEAD1);
    EXPECT_EQ(formats[1].data,
              (std::vector<uint8_t>{0xFE, 1, 1, 5, 1, 0xFB, 0xFE, 1, 1, 2, 1, 0xFB}));

    const std::vector<Call> writes = fake::callsOf(Op::WriteSector);
    ASSERT_EQ(writes.size(), 5u);
    const struct {
        uint8_t track, sector, flags;
        uint16_t mark, entry;
    } expected[] = {{0, 3, MFM, 0, 1}, {0, 7, MFM, 1, 3}, {0, 9, MFM, 0, 0},
                    {1, 2, HEAD1, 1, 4}, {1, 5, HEAD1, 0, 2}};
    for (size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].drive, 1);
        EXPECT_EQ(writes[i].doubleStepShift, 1);
        EXPECT_EQ(writes[i].track, expected[i].track);
        EXPECT_EQ(writes[i].sector, expected[i].sector);
        EXPECT_EQ(writes[i].flags, expected[i].flags);
        EXPECT_EQ(writes[i].argument, expected[i].mark);
        EXPECT_EQ(writes[i].data, fake::blockOf(expected[i].entry));
    }

    EXPECT_EQ(console(), formatting(0, 0) + writing(0, 0, 3) + writing(0, 0, 7) + writing(0, 0, 9) +
                             formatting(1, 1) + writing(1, 1, 2) + writing(1, 1, 5) + DONE);
    EXPECT_TRUE(fileClosed());
}

struct CollectionCase {
    const char* name;
    std::vector<Entry> entries;
    std::vector<unsigned> formatted;  // sector IDs of the raw track image of track 0 head 0
    std::vector<unsigned> written;
    uint8_t sideFlags;
};
void PrintTo(const CollectionCase& c, std::ostream* os) { *os << c.name; }

class VdwriteCollection : public VdwriteFlow,
                          public ::testing::WithParamInterface<CollectionCase> {};

TEST_P(VdwriteCollection, SideIsFormattedAndWrittenAsItsEntriesSay) {
    const CollectionCase& c = GetParam();
    useFile(c.entries);
    EXPECT_EQ(run(), 0);
    const std::vector<Call> formats = fake::callsOf(Op::FormatTrack);
    std::vector<unsigned> formatted;
    for (const Call& call : formats) {
        EXPECT_EQ(call.flags, c.sideFlags);
        for (size_t r = 0; r < call.data.size(); r += 6) formatted.push_back(call.data[r + 3]);
    }
    EXPECT_EQ(formatted, c.formatted);
    EXPECT_EQ(writtenSectors(), c.written);
    for (const Call& call : fake::callsOf(Op::WriteSector)) EXPECT_EQ(call.flags, c.sideFlags);
}

std::vector<Entry> twentyEntries() {
    std::vector<Entry> entries;
    for (uint8_t s = 20; s > 0; --s) entries.push_back({0, s, MFM});
    return entries;
}

std::vector<unsigned> range(unsigned from, unsigned to, int step) {
    std::vector<unsigned> r;
    for (unsigned n = from;; n += step) {
        r.push_back(n);
        if (n == to) break;
    }
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdwriteCollection,
    ::testing::Values(
        CollectionCase{"EqualNumbersBothWrittenLaterFirst",
                       {{0, 4, MFM}, {0, 2, MFM}, {0, 4, MFM}}, {4, 2, 4}, {2, 4, 4}, MFM},
        CollectionCase{"OnlyTheFirstEighteenOfTwenty", twentyEntries(), range(20, 3, -1),
                       range(3, 20, 1), MFM},
        CollectionCase{"MixedDensitiesTakeTheLastEntry",
                       {{0, 1, MFM}, {0, 2, FM}}, {1, 2}, {1, 2}, FM},
        CollectionCase{"TracksFromEightyOnAreNeverWritten",
                       {{80, 1, MFM}, {0xFE, 2, MFM}}, {}, {}, MFM},
        // 255 is a sector number like any other.
        CollectionCase{"SectorNumbered255IsWritten",
                       {{0, 255, MFM}, {0, 0, MFM}, {0, 254, MFM}}, {255, 0, 254}, {0, 254, 255}, MFM}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VdwriteFlow, SideWithEntriesOnlyForHeadOneLeavesHeadZeroAlone) {
    useFile({{3, 1, MFM | HEAD1}});
    EXPECT_EQ(run(), 0);
    const std::vector<Call> formats = fake::callsOf(Op::FormatTrack);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].track, 3);
    EXPECT_EQ(formats[0].flags, MFM | HEAD1);
    EXPECT_EQ(console(), formatting(3, 1) + writing(3, 1, 1) + DONE);
}

TEST_F(VdwriteFlow, TrackDigitsCountUpToSeventyNine) {
    useFile({{9, 1, MFM}, {10, 1, MFM | HEAD1}, {79, 99, MFM | HEAD1}});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console(), formatting(9, 0) + writing(9, 0, 1) + formatting(10, 1) +
                             writing(10, 1, 1) + formatting(79, 1) + writing(79, 1, 99) + DONE);
}

// A file shorter than the table: the missing part is free; a data block beyond
// the end gives zeros, not the data of the sector written before.
TEST_F(VdwriteFlow, ShortFileReadsAsFreeEntriesAndMissingDataAsZeros) {
    std::vector<uint8_t> file = fake::buildVirtualDisk({{0, 1, MFM}, {0, 2, MFM}});
    file.resize(SECTOR_TABLE_SIZE + SECTOR_SIZE + 100);  // the second block is cut short
    file[SECTOR_TABLE_SIZE - 1] = 0x00;                  // the trailing byte means nothing
    fake::state().files["DISK1.DSK"] = file;
    EXPECT_EQ(run(), 0);
    const std::vector<Call> writes = fake::callsOf(Op::WriteSector);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].data, fake::blockOf(0));
    std::vector<uint8_t> partial(SECTOR_SIZE, 0);
    std::copy_n(fake::blockOf(1).begin(), 100, partial.begin());
    EXPECT_EQ(writes[1].data, partial);

    // Only the first entry's three bytes: the table ends there.
    useFile({});
    fake::state().files["DISK1.DSK"] = {0, 5, MFM};
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(writtenSectors(), std::vector<unsigned>{5});
    EXPECT_EQ(fake::callsOf(Op::WriteSector)[0].data, std::vector<uint8_t>(SECTOR_SIZE, 0));
}

struct FileFailureCase {
    const char* name;
    std::vector<unsigned> refusedReads, refusedSeeks;
    std::string ending;          // the end of the console
    unsigned formats;            // sides formatted before the run ended
};
void PrintTo(const FileFailureCase& c, std::ostream* os) { *os << c.name; }

class VdwriteFileFailures : public VdwriteFlow, public ::testing::WithParamInterface<FileFailureCase> {};

// A file that cannot be read is unusable: no zeros stand in for what it holds,
// and the side whose block failed is not formatted.
TEST_P(VdwriteFileFailures, AFailedReadOfTheFileEndsTheRun) {
    const FileFailureCase& c = GetParam();
    useFile({{0, 1, MFM}, {1, 1, MFM}, {1, 2, MFM}});
    fake::state().refusedReads = c.refusedReads;
    fake::state().refusedSeeks = c.refusedSeeks;
    EXPECT_EQ(run(), 1);
    ASSERT_GE(console().size(), c.ending.size());
    EXPECT_EQ(console().substr(console().size() - c.ending.size()), c.ending);
    EXPECT_EQ(console().find(DONE), std::string::npos);
    EXPECT_EQ(fake::callsOf(Op::FormatTrack).size(), c.formats);
    EXPECT_EQ(fake::callsOf(Op::WriteSector).size(), c.formats);
    EXPECT_TRUE(fake::state().open.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdwriteFileFailures,
    ::testing::Values(
        // Reads: 1 the table, then one per block.
        FileFailureCase{"TableRead", {1}, {}, "Unable to open specified virtual disk.\r\n", 0},
        FileFailureCase{"BlockReadOnTrackOne", {4}, {}, writing(0, 0, 1) + "-- file read error!\r\n", 1},
        FileFailureCase{"BlockSeekOnTrackZero", {}, {1}, "-- file read error!\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VdwriteFlow, WriteProtectionEndsTheRunAtTheFirstSideWithEntries) {
    useFile({{0, 1, MFM}, {1, 1, MFM}});
    fake::disk().formatStatuses = {STATUS_WRITE_PROTECT | STATUS_NOT_READY};
    EXPECT_EQ(run(), 5);
    EXPECT_EQ(console(), formatting(0, 0) + "Diskette write protected.\r\n");
    EXPECT_TRUE(fake::callsOf(Op::WriteSector).empty());
    EXPECT_TRUE(fileClosed());
}

TEST_F(VdwriteFlow, OtherFormatFailuresAreNotLookedAt) {
    useFile({{0, 1, MFM}});
    fake::disk().formatStatuses = {STATUS_NOT_READY | STATUS_NOT_FOUND};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(writtenSectors(), std::vector<unsigned>{1});
    EXPECT_EQ(console(), formatting(0, 0) + writing(0, 0, 1) + DONE);
}

struct AnswerCase {
    const char* name;
    std::vector<DiskStatus> writeStatuses;
    std::string keys;
    std::vector<unsigned> written;  // sector of every write call
    std::string afterFormat;        // the console after the track line
    uint8_t exitCode;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class VdwriteAnswers : public VdwriteFlow, public ::testing::WithParamInterface<AnswerCase> {};

// Sectors 1, 2 and 3 on track 0 head 0.
TEST_P(VdwriteAnswers, FailuresRetriesAndAnswers) {
    const AnswerCase& c = GetParam();
    useFile({{0, 1, MFM}, {0, 2, MFM}, {0, 3, MFM}});
    fake::disk().writeStatuses.assign(c.writeStatuses.begin(), c.writeStatuses.end());
    fake::state().keys = c.keys;
    EXPECT_EQ(run(), c.exitCode);
    EXPECT_EQ(writtenSectors(), c.written);
    EXPECT_EQ(console(), formatting(0, 0) + c.afterFormat);
    EXPECT_TRUE(fileClosed());
}

constexpr DiskStatus CRC = STATUS_CRC_ERROR;
const std::string S1 = writing(0, 0, 1), S2 = writing(0, 0, 2), S3 = writing(0, 0, 3);

INSTANTIATE_TEST_SUITE_P(
    Cases, VdwriteAnswers,
    ::testing::Values(
        AnswerCase{"IgnoreGoesOnWithTheNextSector", {CRC, CRC}, "I", {1, 1, 2, 3},
                   S1 + WRITE_ERROR + prompted('I') + S2 + S3 + DONE, 0},
        AnswerCase{"RetryPrintsTheLineAgainWithAFullBudget", {CRC, CRC, CRC, 0}, "r",
                   {1, 1, 1, 1, 2, 3}, S1 + WRITE_ERROR + prompted('r') + S1 + S2 + S3 + DONE, 0},
        AnswerCase{"AbortEndsAtOnce", {STATUS_NOT_FOUND, STATUS_NOT_READY}, "a", {1, 1},
                   S1 + WRITE_ERROR + prompted('a'), 3},
        AnswerCase{"OtherKeysAskAgain", {CRC, CRC}, "x\r i", {1, 1, 2, 3},
                   S1 + WRITE_ERROR + prompted('x') + prompted('\r') + prompted(' ') +
                       prompted('i') + S2 + S3 + DONE,
                   0},
        AnswerCase{"ContinuousStillRetriesThenPrintsTheErrorWithoutAsking",
                   {CRC, CRC, CRC, CRC}, "C", {1, 1, 2, 2, 3},
                   S1 + WRITE_ERROR + prompted('C') + S2 + WRITE_ERROR + S3 + DONE, 0},
        // The budget is not refilled by a success.
        AnswerCase{"BudgetCarriesOverToTheNextSector", {CRC, 0, CRC}, "i", {1, 1, 2, 3},
                   S1 + S2 + WRITE_ERROR + prompted('i') + S3 + DONE, 0},
        AnswerCase{"DeletedMarkStatusIsAWriteFailure",
                   {STATUS_DELETED_MARK, STATUS_LOST_DATA}, "i", {1, 1, 2, 3},
                   S1 + WRITE_ERROR + prompted('i') + S2 + S3 + DONE, 0},
        // The controller found the diskette not writable at the write itself.
        AnswerCase{"WriteProtectBitIsAWriteFailure", {STATUS_WRITE_PROTECT, STATUS_WRITE_PROTECT}, "i",
                   {1, 1, 2, 3}, S1 + WRITE_ERROR + prompted('i') + S2 + S3 + DONE, 0},
        // A piped run whose keys have run out must not loop on the prompt.
        AnswerCase{"EndOfInputAnswersAbort", {CRC, CRC}, "", {1, 1},
                   S1 + WRITE_ERROR + PROMPT + "\r\n", 3},
        AnswerCase{"EndOfInputAfterOtherKeysAnswersAbort", {CRC, CRC}, "?", {1, 1},
                   S1 + WRITE_ERROR + prompted('?') + PROMPT + "\r\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VdwriteFlow, BudgetCarriesAcrossSides) {
    useFile({{0, 1, MFM}, {0, 1, MFM | HEAD1}});
    fake::disk().writeStatuses = {CRC, 0, CRC};
    fake::state().keys = "i";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(console(), formatting(0, 0) + S1 + formatting(0, 1) + writing(0, 1, 1) +
                             WRITE_ERROR + prompted('i') + DONE);
}

// A console break ends the run as Abort does, before the next disk operation.
TEST_F(VdwriteFlow, ConsoleBreakEndsLikeAbortWithItsOwnExitCode) {
    useFile({{0, 1, MFM}, {0, 2, MFM}});
    fake::disk().breakAtCall = 3;  // during the first write
    EXPECT_EQ(run(), 130);
    EXPECT_EQ(writtenSectors(), std::vector<unsigned>{1});
    // The next line is out before the break is looked at; no Done follows.
    EXPECT_EQ(console(), formatting(0, 0) + S1 + S2);
    EXPECT_TRUE(fileClosed());
}

TEST_F(VdwriteFlow, ConsoleBreakAtThePromptEndsTheRun) {
    useFile({{0, 1, MFM}, {0, 2, MFM}});
    fake::disk().writeStatuses = {CRC, CRC};
    fake::disk().breakAtCall = 4;  // during the second attempt
    fake::state().keys = "r";
    EXPECT_EQ(run(), 130);
    EXPECT_EQ(console(), formatting(0, 0) + S1 + WRITE_ERROR + prompted('r'));
}

TEST_F(VdwriteFlow, HOptionStopsDoubleStepping) {
    useFile({{0, 1, MFM}}, "/h DISK1");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fake::callsOf(Op::WriteSector).at(0).doubleStepShift, 0);
}

}  // namespace
