// VDREAD /R: the ROM image from a prepared diskette into the program file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "floppy/operations.h"
#include "platform/platform.h"
#include "shared/program.h"
#include "tests/programs/support/fake_disk.h"
#include "tests/programs/support/fake_platform.h"

namespace {

using fake::Call;
using fake::Op;

constexpr uint32_t PROGRAM_SIZE = 20000;
constexpr uint32_t IMAGE_AT = 516;
constexpr uint32_t FIXUP_AT = 14828;
const std::string PROMPT = "Abort, Retry, Ignore, or Continuous? ";
const std::string DONE = " -- Done.\r\n";
const std::string READ_ERROR = "-- read error!\r\n";
const std::string WRITE_ERROR = "-- write error!\r\n";

std::string two(unsigned n) { return std::string(1, char('0' + n / 10)) + char('0' + n % 10); }

std::string reading(unsigned track, unsigned sector) {
    return "\rReading   track " + two(track) + ", head 0, sector " + two(sector) + " ";
}

std::string readingAll(unsigned track, unsigned from, unsigned to) {
    std::string lines;
    for (unsigned s = from; s <= to; ++s) lines += reading(track, s);
    return lines;
}

uint8_t formerByte(uint32_t at) { return static_cast<uint8_t>(at * 13 + 7); }

std::vector<uint8_t> formerProgram() {
    std::vector<uint8_t> bytes(PROGRAM_SIZE);
    for (uint32_t i = 0; i < PROGRAM_SIZE; ++i) bytes[i] = formerByte(i);
    return bytes;
}

// What the file should hold with the first `sectors` of the image written.
std::vector<uint8_t> expectedProgram(unsigned sectors) {
    std::vector<uint8_t> bytes = formerProgram();
    for (unsigned n = 0; n < sectors; ++n) {
        const unsigned track = 1 + n / 18, sector = n % 18;
        for (uint16_t i = 0; i < SECTOR_SIZE; ++i) {
            bytes[IMAGE_AT + SECTOR_SIZE * n + i] = fake::sectorByte(track, 0, sector, i);
        }
    }
    bytes[FIXUP_AT] = bytes[FIXUP_AT + 1] = 0x3F;
    return bytes;
}

class RomRetrieval : public ::testing::Test {
protected:
    void start(const std::string& tail) {
        fake::reset(tail);
        fake::resetDisk();
        std::vector<uint8_t> ids;
        for (uint8_t i = 0; i < 18; ++i) ids.push_back(i);
        for (uint8_t t = 0; t < 5; ++t) fake::disk().sides[{t, 0}] = fake::sideOf(ids, true);
        fake::state().files["EMUL.EXE"] = formerProgram();
    }
    void SetUp() override { start("/R EMUL.EXE"); }
    std::string console() const { return fake::state().console; }
    const std::vector<uint8_t>& program() const { return fake::file("EMUL.EXE"); }
};

TEST_F(RomRetrieval, CompleteRunWritesFiftySixSectorsAndTheTwoBytes) {
    EXPECT_EQ(vdread::programMain(), 0);
    EXPECT_EQ(console(), readingAll(1, 0, 17) + readingAll(2, 0, 17) + readingAll(3, 0, 17) +
                             readingAll(4, 0, 17) + DONE);
    EXPECT_EQ(program(), expectedProgram(56));
    const std::vector<Call>& calls = fake::disk().calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].op, Op::ReadSector);  // the unused first read
    EXPECT_EQ(calls[1].track, 0);
    EXPECT_EQ(calls[1].sector, 0);
    EXPECT_EQ(calls[1].flags, FLAG_DOUBLE_DENSITY);
    EXPECT_TRUE(fake::callsOf(Op::ReadSectorId).empty());
    EXPECT_EQ(fake::state().fileLog.back(), "close");
}

// Neither /2, /H nor a 3.5-inch drive changes the tracks and sides read.
TEST_F(RomRetrieval, HeadZeroOnlyWhateverTheOptionsAndDriveType) {
    for (const char* tail : {"/2 /R EMUL.EXE", "/r /h EMUL.EXE"}) {
        SCOPED_TRACE(tail);
        start(tail);
        fake::disk().driveTypes[0] = 7;
        EXPECT_EQ(vdread::programMain(), 0);
        for (const Call& call : fake::callsOf(Op::ReadSector)) {
            EXPECT_EQ(call.flags, FLAG_DOUBLE_DENSITY);
            EXPECT_LE(call.track, 4);
        }
        EXPECT_EQ(fake::callsOf(Op::ReadSector).size(), 1u + 4 * 18);
        EXPECT_EQ(program(), expectedProgram(56));
    }
    EXPECT_EQ(fake::callsOf(Op::ReadSector).back().doubleStepShift, 0);
}

TEST_F(RomRetrieval, MissingProgramFileEndsWithExitCodeOne) {
    start("/R EMUL");  // becomes EMUL.DSK, which does not exist
    EXPECT_EQ(vdread::programMain(), 1);
    EXPECT_EQ(console(), "Unable to find specified EMULx.EXE!\r\n");
    EXPECT_EQ(fake::disk().calls.size(), 1u);  // the drive types only
}

TEST_F(RomRetrieval, FirstReadFailingIsNeverReported) {
    fake::disk().sides[{0, 0}].sectors[0].faults = {STATUS_NOT_FOUND};
    EXPECT_EQ(vdread::programMain(), 0);
    EXPECT_EQ(console().find(READ_ERROR), std::string::npos);
    EXPECT_EQ(program(), expectedProgram(56));
}

// Sectors 2 to 17 of track 4 are read, with the prompt, but not written.
TEST_F(RomRetrieval, LastTrackIsReadWholeButOnlyTwoSectorsAreWritten) {
    fake::disk().sides[{4, 0}].sectors[9].faults = {STATUS_CRC_ERROR, STATUS_CRC_ERROR};
    fake::state().keys = "i";
    EXPECT_EQ(vdread::programMain(), 0);
    EXPECT_EQ(console().substr(console().find(reading(4, 9))),
              reading(4, 9) + reading(4, 9) + READ_ERROR + PROMPT + "i\r\n" +
                  readingAll(4, 10, 17) + DONE);
    EXPECT_EQ(program(), expectedProgram(56));
}

TEST_F(RomRetrieval, AbortOnTrackTwoKeepsTrackOneAndWritesTheTwoBytes) {
    fake::disk().sides[{2, 0}].sectors[4].faults = {STATUS_NOT_FOUND, STATUS_NOT_FOUND};
    fake::state().keys = "a";
    EXPECT_EQ(vdread::programMain(), 3);
    EXPECT_EQ(console(), readingAll(1, 0, 17) + readingAll(2, 0, 4) + reading(2, 4) + READ_ERROR +
                             PROMPT + "a\r\n");
    EXPECT_EQ(program(), expectedProgram(18));
}

TEST_F(RomRetrieval, RetryReadsTheTrackAgainFromSectorZero) {
    fake::disk().sides[{3, 0}].sectors[2].faults = {STATUS_CRC_ERROR, STATUS_CRC_ERROR};
    fake::state().keys = "R";
    EXPECT_EQ(vdread::programMain(), 0);
    EXPECT_EQ(console().substr(console().find(reading(3, 0))),
              readingAll(3, 0, 2) + reading(3, 2) + READ_ERROR + PROMPT + "R\r\n" +
                  readingAll(3, 0, 17) + readingAll(4, 0, 17) + DONE);
    EXPECT_EQ(program(), expectedProgram(56));
}

TEST_F(RomRetrieval, WriteFailureEndsWithTheTwoBytes) {
    fake::state().refusedWrites = {2};  // the second sector of track 1
    EXPECT_EQ(vdread::programMain(), 4);
    EXPECT_EQ(console(), readingAll(1, 0, 17) + WRITE_ERROR);
    EXPECT_EQ(program(), expectedProgram(1));
}

// A seek that fails would put the image over the program's head: the run
// ends before the diskette is read, never with " -- Done.".
TEST_F(RomRetrieval, FailedSeekToTheImageEndsTheRun) {
    fake::state().refusedSeeks = {1};
    EXPECT_EQ(vdread::programMain(), 4);
    EXPECT_EQ(console(), WRITE_ERROR);
    EXPECT_TRUE(fake::callsOf(Op::ReadSector).empty());
    std::vector<uint8_t> expected = formerProgram();
    expected[FIXUP_AT] = expected[FIXUP_AT + 1] = 0x3F;
    EXPECT_EQ(program(), expected);
}

// The fix-up bytes cannot be placed: the run's end is a write failure.
TEST_F(RomRetrieval, FailedFixUpSeekIsAWriteFailure) {
    fake::state().refusedSeeks = {2};
    EXPECT_EQ(vdread::programMain(), 4);
    EXPECT_EQ(console(), readingAll(1, 0, 17) + readingAll(2, 0, 17) + readingAll(3, 0, 17) +
                             readingAll(4, 0, 17) + DONE + WRITE_ERROR);
}

// A sector never found, passed over, is zeros in the image: not the data of
// the sector read before it.
TEST_F(RomRetrieval, ASectorNeverReadIsZerosInTheImage) {
    fake::disk().sides[{2, 0}].sectors[5].faults = {STATUS_NOT_FOUND, STATUS_NOT_FOUND};
    fake::state().keys = "i";
    EXPECT_EQ(vdread::programMain(), 0);
    std::vector<uint8_t> expected = expectedProgram(56);
    const uint32_t at = IMAGE_AT + SECTOR_SIZE * (18 + 5);
    std::fill(expected.begin() + at, expected.begin() + at + SECTOR_SIZE, 0);
    EXPECT_EQ(program(), expected);
}

TEST_F(RomRetrieval, ConsoleBreakEndsLikeAbort) {
    fake::disk().breakAtCall = 1 + 1 + 18 + 3;  // during track 2
    EXPECT_EQ(vdread::programMain(), 130);
    EXPECT_EQ(program(), expectedProgram(18));
    EXPECT_EQ(console().find(DONE), std::string::npos);
}

}  // namespace
