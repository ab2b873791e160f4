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
const std::string INCOMPLETE = "ROM image incomplete: program file not changed.\r\n";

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

struct IncompleteCase {
    const char* name;
    unsigned track, sector;  // the sector that fails
    std::vector<DiskStatus> faults;
    std::string keys;
    size_t breakAtCall;
    uint8_t exitCode;
};
void PrintTo(const IncompleteCase& c, std::ostream* os) { *os << c.name; }

class RomIncomplete : public RomRetrieval, public ::testing::WithParamInterface<IncompleteCase> {};

// A run that does not read every sector of the image changes nothing of the
// program file, not even the two bytes, and says so.
TEST_P(RomIncomplete, TheProgramFileIsLeftAsItWas) {
    const IncompleteCase& c = GetParam();
    fake::disk().sides[{uint8_t(c.track), 0}].sectors[c.sector].faults.assign(c.faults.begin(), c.faults.end());
    fake::state().keys = c.keys;
    fake::disk().breakAtCall = c.breakAtCall;
    EXPECT_EQ(vdread::programMain(), c.exitCode);
    EXPECT_EQ(program(), formerProgram());
    EXPECT_EQ(console().find(DONE), std::string::npos);
    ASSERT_GE(console().size(), INCOMPLETE.size());
    EXPECT_EQ(console().substr(console().size() - INCOMPLETE.size()), INCOMPLETE);
    for (const std::string& op : fake::state().fileLog) EXPECT_EQ(op.rfind("write", 0), std::string::npos) << op;
    EXPECT_TRUE(fake::state().open.empty());
}

constexpr DiskStatus NOT_FOUND = STATUS_NOT_FOUND;

INSTANTIATE_TEST_SUITE_P(
    Cases, RomIncomplete,
    ::testing::Values(IncompleteCase{"AbortOnTrackTwo", 2, 4, {NOT_FOUND, NOT_FOUND}, "a", 0, 3},
                      // Passed over: read to the end, still never written.
                      IncompleteCase{"ASectorNeverRead", 2, 5, {NOT_FOUND, NOT_FOUND}, "i", 0, 3},
                      IncompleteCase{"ConsoleBreakOnTrackTwo", 0, 0, {}, "", 1 + 1 + 18 + 3, 130}),
    [](const auto& info) { return std::string(info.param.name); });

// A CRC error is data read: the sector goes into the image as read.
TEST_F(RomRetrieval, ACrcErrorIsWrittenAsRead) {
    fake::disk().sides[{2, 0}].sectors[5].faults = {STATUS_CRC_ERROR, STATUS_CRC_ERROR};
    fake::state().keys = "i";
    EXPECT_EQ(vdread::programMain(), 0);
    std::vector<uint8_t> expected = expectedProgram(56);
    const uint32_t at = IMAGE_AT + SECTOR_SIZE * (18 + 5);
    for (uint16_t i = 0; i < SECTOR_SIZE; ++i) expected[at + i] = fake::corruptedByte(2, 0, 5, i);
    EXPECT_EQ(program(), expected);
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

const std::string ALL_READ =
    readingAll(1, 0, 17) + readingAll(2, 0, 17) + readingAll(3, 0, 17) + readingAll(4, 0, 17) + DONE;

// The image goes in with one seek and one write once every sector is read;
// the two bytes follow with a second. A failure of either is a write failure.
TEST_F(RomRetrieval, WriteFailuresOfTheImageAndTheTwoBytes) {
    fake::state().refusedWrites = {1};
    EXPECT_EQ(vdread::programMain(), 4);
    EXPECT_EQ(console(), ALL_READ + WRITE_ERROR);
    EXPECT_EQ(program(), formerProgram());

    start("/R EMUL.EXE");
    fake::state().refusedSeeks = {1};
    EXPECT_EQ(vdread::programMain(), 4);
    EXPECT_EQ(console(), ALL_READ + WRITE_ERROR);
    EXPECT_EQ(program(), formerProgram());

    start("/R EMUL.EXE");
    fake::state().refusedSeeks = {2};
    EXPECT_EQ(vdread::programMain(), 4);
    EXPECT_EQ(console(), ALL_READ + WRITE_ERROR);
    EXPECT_TRUE(fake::state().open.empty());
}

}  // namespace
