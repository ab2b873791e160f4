// The layer on the simulated PC: real diskettes in the drives, the
// controller, DMA channel and BIOS as the machine has them.
#include <gtest/gtest.h>

#include <vector>

#include "floppy/controller.h"
#include "floppy/operations.h"
#include "host/host.h"
#include "platform/platform.h"
#include "tools/fixture/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using host::machine;
using platform::DRIVE_TYPE_1200K;
using platform::DRIVE_TYPE_1440K;
using platform::DRIVE_TYPE_360K;
using platform::DRIVE_TYPE_720K;

constexpr uint8_t TABLE_MOTOR_OFF_DELAY = 0x25;
constexpr sim::Nanoseconds TICK = 54'925'000;  // 1 / 18.2065 s, rounded

fixture::Layout fmLayout() {
    fixture::Layout layout;
    layout.tracks = 40;
    layout.sectors = 10;
    layout.firstSector = 0;
    layout.interleave = 3;
    layout.recording = media::Recording::FM;
    layout.rate = media::RecordedRate::K300;
    return layout;
}

fixture::Layout mfmLayout(uint8_t sides = 2) {
    fixture::Layout layout;
    layout.tracks = 80;
    layout.sides = sides;
    layout.sectors = 18;
    layout.firstSector = 1;
    layout.interleave = 2;
    layout.recording = media::Recording::MFM;
    layout.rate = media::RecordedRate::K250;
    return layout;
}

class SimulatedPc : public ::testing::Test {
protected:
    void SetUp() override {
        host::resetMachine();
        // A program starts with the processor's interrupts enabled, as DOS leaves them.
        machine().setInterruptsEnabled(true);
        driveContext = DriveContext{};
        driveContext.doubleStepShift = 1;
    }

    void insert(uint8_t unit, uint8_t type, media::Diskette diskette) {
        host::setDriveType(unit, type);
        machine().insertDiskette(unit, std::move(diskette));
        queryDriveTypes();
    }

    uint8_t bda(uint16_t offset) { return machine().memory()[0x400 + offset]; }
    uint8_t* buffer() { return transferBuffer(); }

    media::Sector& sectorOnDisk(uint8_t cylinder, uint8_t head, uint8_t r) {
        media::Sector* s = fixture::findSector(*machine().diskette(driveContext.drive), cylinder, head, r);
        EXPECT_NE(s, nullptr);
        return *s;
    }

    void at(uint8_t track, uint8_t flags, uint8_t sector = 0) {
        driveContext.track = track;
        driveContext.flags = flags;
        driveContext.sector = sector;
    }

    static size_t commandLength(uint8_t first) {
        switch (first & pc::CMD_CODE_MASK) {
        case pc::CMD_SEEK: return 3;
        case pc::CMD_RECALIBRATE:
        case pc::CMD_READ_ID:
        case pc::CMD_SENSE_DRIVE_STATUS: return 2;
        case pc::CMD_SENSE_INTERRUPT_STATUS: return 1;
        case pc::CMD_FORMAT_TRACK: return 6;
        default: return 9;
        }
    }

    Bytes writesTo(uint16_t port) {
        Bytes values;
        for (const auto& a : machine().portLog())
            if (a.write && a.port == port) values.push_back(a.value);
        return values;
    }
};

struct ReadCase {
    const char* name;
    uint8_t type;
    fixture::Layout layout;
    uint8_t track, flags;
};

TEST_F(SimulatedPc, ReadsEverySectorOfASideAsTheDisketteHoldsIt) {
    const ReadCase cases[] = {
        {"FM from 0 in a 360 KB drive", DRIVE_TYPE_360K, fmLayout(), 0, 0},
        {"FM, track 39", DRIVE_TYPE_360K, fmLayout(), 39, 0},
        {"MFM in a 720 KB drive, head 1", DRIVE_TYPE_720K, mfmLayout(), 79, FLAG_DOUBLE_DENSITY | FLAG_SIDE},
        {"MFM in a 1.44 MB drive", DRIVE_TYPE_1440K, mfmLayout(), 0, FLAG_DOUBLE_DENSITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        insert(0, c.type, fixture::makeDiskette(c.layout));
        for (uint8_t i = 0; i < c.layout.sectors; ++i) {
            const uint8_t r = static_cast<uint8_t>(c.layout.firstSector + i);
            at(c.track, c.flags, r);
            ASSERT_EQ(readSector(), 0) << "sector " << int(r);
            const auto& expected = sectorOnDisk(c.track, (c.flags & FLAG_SIDE) ? 1 : 0, r).data;
            ASSERT_EQ(Bytes(buffer(), buffer() + SECTOR_SIZE), expected) << "sector " << int(r);
        }
    }
}

TEST_F(SimulatedPc, SectorConditionsGiveTheirStatusBits) {
    media::Diskette diskette = fixture::makeDiskette(mfmLayout(1));
    fixture::findSector(diskette, 3, 0, 4)->mark = media::DataMark::Deleted;
    fixture::findSector(diskette, 3, 0, 5)->state = media::SectorState::CrcError;
    fixture::findSector(diskette, 3, 0, 6)->mark = media::DataMark::Deleted;
    fixture::findSector(diskette, 3, 0, 6)->state = media::SectorState::CrcError;
    fixture::findSector(diskette, 3, 0, 7)->h = 1;  // an ID field that names the other head
    fixture::findSector(diskette, 3, 0, 8)->idState = media::IdState::CrcError;
    insert(0, DRIVE_TYPE_720K, std::move(diskette));

    struct Case {
        uint8_t r, flags;
        DiskStatus status;
        bool dataArrive;
    };
    const Case cases[] = {
        {4, FLAG_DOUBLE_DENSITY, STATUS_DELETED_MARK, true},
        {5, FLAG_DOUBLE_DENSITY, STATUS_CRC_ERROR, true},
        {6, FLAG_DOUBLE_DENSITY, STATUS_DELETED_MARK | STATUS_CRC_ERROR, true},
        {7, FLAG_DOUBLE_DENSITY, STATUS_NOT_FOUND, false},
        // Its ID field's CRC fails: the data field is never reached.
        {8, FLAG_DOUBLE_DENSITY, STATUS_NOT_FOUND, false},
        {19, FLAG_DOUBLE_DENSITY, STATUS_NOT_FOUND, false},
        {3, 0, STATUS_NOT_FOUND, false},  // FM asked of an MFM track
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.r));
        std::fill(buffer(), buffer() + SECTOR_SIZE, 0x5A);
        at(3, c.flags, c.r);
        EXPECT_EQ(readSector(), c.status);
        if (c.dataArrive) {
            EXPECT_EQ(Bytes(buffer(), buffer() + SECTOR_SIZE), sectorOnDisk(3, 0, c.r).data);
        } else {
            EXPECT_EQ(buffer()[0], 0x5A);
        }
    }
}

TEST_F(SimulatedPc, ReadIdGivesTheIdFieldsInTheirOrderAroundTheTrack) {
    insert(1, DRIVE_TYPE_360K, fixture::makeDiskette(fmLayout()));
    driveContext.drive = 1;
    at(2, 0);
    const auto& sectors = machine().diskette(1)->find(2, 0)->sectors;
    ASSERT_EQ(readSectorId(), 0);
    size_t place = 0;
    while (place < sectors.size() && sectors[place].r != buffer()[2]) ++place;
    ASSERT_LT(place, sectors.size());
    for (size_t i = 1; i <= sectors.size(); ++i) {
        ASSERT_EQ(readSectorId(), 0);
        const auto& next = sectors[(place + i) % sectors.size()];
        EXPECT_EQ(Bytes(buffer(), buffer() + 4), (Bytes{next.c, next.h, next.r, next.n}));
    }
    at(2, FLAG_DOUBLE_DENSITY);
    EXPECT_EQ(readSectorId(), STATUS_NOT_FOUND);
}

TEST_F(SimulatedPc, WrittenSectorsReadBackWithTheirMarks) {
    insert(0, DRIVE_TYPE_1440K, fixture::makeDiskette(mfmLayout()));
    const Bytes data = fixture::seededBytes(77, SECTOR_SIZE);
    for (const auto& [r, choice] : {std::pair<uint8_t, uint8_t>{2, 0}, {3, 1}, {4, 2}}) {
        SCOPED_TRACE(int(r));
        std::copy(data.begin(), data.end(), buffer());
        at(10, FLAG_DOUBLE_DENSITY | FLAG_SIDE, r);
        ASSERT_EQ(writeSector(choice), 0);
        std::fill(buffer(), buffer() + SECTOR_SIZE, 0);
        EXPECT_EQ(readSector(), (choice & 1) ? STATUS_DELETED_MARK : 0);
        EXPECT_EQ(Bytes(buffer(), buffer() + SECTOR_SIZE), data);
        EXPECT_EQ(sectorOnDisk(10, 1, r).deleted(), (choice & 1) != 0);
    }
    at(10, FLAG_DOUBLE_DENSITY, 30);
    EXPECT_EQ(writeSector(0), STATUS_NOT_FOUND);
}

Bytes writersRawTrackImage(uint8_t track, uint8_t head, const Bytes& sectors, uint8_t deletedR) {
    Bytes image;
    for (uint8_t r : sectors)
        image.insert(image.end(), {RAW_TRACK_ID_MARK, track, head, r, 0x01, r == deletedR ? RAW_TRACK_DELETED_MARK : RAW_TRACK_DATA_MARK});
    return image;
}

TEST_F(SimulatedPc, FormattingLaysTheImagesSectorsInOrderWithTheirMarks) {
    insert(0, DRIVE_TYPE_360K, media::Diskette{});
    const Bytes order{1, 6, 2, 7, 3, 8, 4, 9, 5};
    const Bytes image = writersRawTrackImage(0, 0, order, 7);
    std::copy(image.begin(), image.end(), buffer());
    at(0, 0, 0x42);
    ASSERT_EQ(formatTrack(static_cast<uint16_t>(image.size())), 0);
    EXPECT_EQ(driveContext.sector, 0x42);

    const media::Track* track = machine().diskette(0)->find(0, 0);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->recording, media::Recording::FM);
    ASSERT_EQ(track->sectors.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& s = track->sectors[i];
        EXPECT_EQ(Bytes({s.c, s.h, s.r, s.n}), (Bytes{0, 0, order[i], 1}));
        EXPECT_EQ(s.deleted(), order[i] == 7);
    }
    at(0, 0, 1);
    EXPECT_EQ(readSector(), 0);
    EXPECT_EQ(Bytes(buffer(), buffer() + SECTOR_SIZE), Bytes(SECTOR_SIZE, 0xF6));
    at(0, 0, 7);
    EXPECT_EQ(readSector(), STATUS_DELETED_MARK);
}

TEST_F(SimulatedPc, WriteProtectedDisketteIsNotFormatted) {
    media::Diskette diskette = fixture::makeDiskette(fmLayout());
    diskette.writeProtected = true;
    insert(0, DRIVE_TYPE_360K, diskette);
    const Bytes image = writersRawTrackImage(5, 0, {1, 2, 3}, 0);
    std::copy(image.begin(), image.end(), buffer());
    at(5, 0);
    machine().setPortLogging(true);
    EXPECT_EQ(formatTrack(static_cast<uint16_t>(image.size())), STATUS_WRITE_PROTECT);
    for (uint8_t byte : writesTo(pc::PORT_DATA)) {
        EXPECT_NE(byte & pc::CMD_CODE_MASK, pc::CMD_FORMAT_TRACK);
    }
    EXPECT_EQ(fixture::difference(diskette, *machine().diskette(0)), "");
    // A sector write there ends with ST1's not-writable bit, which the status tells.
    for (uint8_t choice : {NORMAL_MARK_CHOICE, DELETED_MARK_CHOICE}) {
        at(5, 0, 2);
        EXPECT_EQ(writeSector(choice), STATUS_WRITE_PROTECT) << int(choice);
    }
    EXPECT_EQ(fixture::difference(diskette, *machine().diskette(0)), "");
}

// An empty drive shows no index pulse: the read never ends and its wait
// times out, also when the low word of the tick count wraps meanwhile. The
// call spins the motor up (18 ticks) and then waits 18 ticks for the read.
TEST_F(SimulatedPc, EmptyDriveTimesOutAsNotReady) {
    host::setDriveType(0, DRIVE_TYPE_720K);
    queryDriveTypes();
    uint8_t* ticks = machine().memory() + 0x400 + pc::BDA_TICK_COUNT;
    ticks[0] = 0xF0;
    ticks[1] = 0xFF;
    at(0, FLAG_DOUBLE_DENSITY, 1);
    const sim::Nanoseconds start = machine().now();
    EXPECT_EQ(readSector(), STATUS_NOT_READY);
    const sim::Nanoseconds waited = machine().now() - start;
    EXPECT_GT(waited, 2 * 17 * TICK);
    EXPECT_LT(waited, 2 * 18 * TICK + 3 * TICK);  // the recalibration's steps besides
}

TEST_F(SimulatedPc, DoubleSteppingFindsA40TrackDisketteInA12MbDrive) {
    insert(0, DRIVE_TYPE_1200K, fixture::makeDiskette(fmLayout()));
    at(39, 0, 4);
    EXPECT_EQ(readSector(), 0);
    // Without double-stepping the head stands half-way in: no ID field of track 39 there.
    driveContext.doubleStepShift = 0;
    at(0, 0, 4);
    readSector();  // from cylinder 78 one recalibration may fall short (see below)
    at(39, 0, 4);
    EXPECT_EQ(readSector(), STATUS_NOT_FOUND);
}

// RECALIBRATE gives at most 77 step pulses: from cylinder 78 it ends with an
// equipment check one cylinder short. The drive then counts as uncalibrated,
// so the next call recalibrates again, whatever its track, and finds it.
TEST_F(SimulatedPc, RecalibrationThatFellShortIsRepeatedByTheNextCall) {
    insert(0, DRIVE_TYPE_1200K, fixture::makeDiskette(fmLayout()));
    at(39, 0, 4);
    ASSERT_EQ(readSector(), 0);
    machine().setPortLogging(true);
    at(0, 0, 4);
    EXPECT_EQ(readSector(), STATUS_NOT_READY);
    machine().clearPortLog();
    at(3, 0, 4);
    EXPECT_EQ(readSector(), 0);
    const Bytes data = writesTo(pc::PORT_DATA);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0], pc::CMD_RECALIBRATE);
}

TEST_F(SimulatedPc, MotorSpinsUpOnceAndTheBiosStopsItAfterTheDelay) {
    insert(0, DRIVE_TYPE_720K, fixture::makeDiskette(mfmLayout()));
    at(1, FLAG_DOUBLE_DENSITY, 1);
    sim::Nanoseconds start = machine().now();
    ASSERT_EQ(readSector(), 0);
    EXPECT_GT(machine().now() - start, 17 * TICK);
    EXPECT_EQ(bda(pc::BDA_MOTOR_STATUS), 0x01);
    // The count-down started at the table's delay when the read began.
    EXPECT_LE(bda(pc::BDA_MOTOR_OFF_COUNT), TABLE_MOTOR_OFF_DELAY);
    EXPECT_GT(bda(pc::BDA_MOTOR_OFF_COUNT), TABLE_MOTOR_OFF_DELAY - 8);

    start = machine().now();
    at(1, FLAG_DOUBLE_DENSITY, 2);
    ASSERT_EQ(readSector(), 0);
    EXPECT_LT(machine().now() - start, 17 * TICK);  // one revolution or so, no spin-up

    machine().advance(TABLE_MOTOR_OFF_DELAY * TICK + TICK);
    EXPECT_EQ(bda(pc::BDA_MOTOR_STATUS) & pc::BDA_MOTORS_MASK, 0);
    start = machine().now();
    ASSERT_EQ(readSector(), 0);
    EXPECT_GT(machine().now() - start, 17 * TICK);
}

// One read with the head already in place: the bytes on the ports in order,
// and the BIOS data area after it.
TEST_F(SimulatedPc, ReadOfAPositionedDriveOnThePorts) {
    insert(0, DRIVE_TYPE_720K, fixture::makeDiskette(mfmLayout()));
    at(5, FLAG_DOUBLE_DENSITY | FLAG_SIDE, 9);
    ASSERT_EQ(readSector(), 0);
    machine().setPortLogging(true);
    machine().clearPortLog();
    ASSERT_EQ(readSector(), 0);
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const auto& a : machine().portLog())
        if (a.write) writes.push_back({a.port, a.value});
    const std::vector<std::pair<uint16_t, uint8_t>> expected{
        {pc::PORT_CCR, 0x02},       {pc::PORT_DOR, 0x1C},       {pc::PORT_CCR, 0x02},
        {pc::PORT_DMA_MODE, 0x46},  {pc::PORT_DMA_CLEAR_FLIP_FLOP, 0},
        {pc::PORT_DMA_CH2_COUNT, 0xFF}, {pc::PORT_DMA_CH2_COUNT, 0x00},
        {pc::PORT_DMA_CH2_ADDRESS, 0x00}, {pc::PORT_DMA_CH2_ADDRESS, 0x00},
        {pc::PORT_DMA_CH2_PAGE, 0x01},  // the host's transfer buffer, 1000:0000
        {pc::PORT_DMA_SINGLE_MASK, 0x02},
        {pc::PORT_DATA, 0x46}, {pc::PORT_DATA, 0x04}, {pc::PORT_DATA, 5}, {pc::PORT_DATA, 1},
        {pc::PORT_DATA, 9}, {pc::PORT_DATA, 1}, {pc::PORT_DATA, 0x12}, {pc::PORT_DATA, 0x0E},
        {pc::PORT_DATA, 0xFF},
        {pc::PORT_DMA_CLEAR_FLIP_FLOP, 0},  // then the count read back
    };
    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writes[i].first, expected[i].first) << "write " << i;
        EXPECT_EQ(writes[i].second, expected[i].second) << "write " << i;
    }
    // The channel went past terminal count: FFFFh, low byte first.
    Bytes count;
    for (const auto& a : machine().portLog())
        if (!a.write && a.port == pc::PORT_DMA_CH2_COUNT) count.push_back(a.value);
    EXPECT_EQ(count, (Bytes{0xFF, 0xFF}));
    Bytes results;
    for (uint8_t i = 0; i < 7; ++i) results.push_back(bda(pc::BDA_RESULT_AREA + i));
    EXPECT_EQ(results, (Bytes{0x04, 0, 0, 5, 1, 10, 1}));
    EXPECT_EQ(bda(pc::BDA_RECALIBRATE_STATUS), 0x01);
    EXPECT_EQ(bda(pc::BDA_MEDIA_STATE), 0x97);
    EXPECT_EQ(bda(pc::BDA_LAST_RATE), 0x97);
    EXPECT_LE(bda(pc::BDA_MOTOR_OFF_COUNT), TABLE_MOTOR_OFF_DELAY);
    EXPECT_GT(bda(pc::BDA_MOTOR_OFF_COUNT), TABLE_MOTOR_OFF_DELAY - 8);
}

// The first operation recalibrates; on track 0 every operation does.
TEST_F(SimulatedPc, RecalibrationOnTrack0AndAfterStartUp) {
    insert(0, DRIVE_TYPE_360K, fixture::makeDiskette(fmLayout()));
    machine().setPortLogging(true);
    // The code of every command sent since the last call.
    auto commandsSent = [&] {
        Bytes codes;
        const Bytes data = writesTo(pc::PORT_DATA);
        for (size_t i = 0; i < data.size(); i += commandLength(data[i])) codes.push_back(data[i] & pc::CMD_CODE_MASK);
        machine().clearPortLog();
        return codes;
    };
    const uint8_t RECAL = pc::CMD_RECALIBRATE, SEEK = pc::CMD_SEEK, SIS = pc::CMD_SENSE_INTERRUPT_STATUS,
                  READ = pc::CMD_READ_DATA;
    at(12, 0, 1);
    ASSERT_EQ(readSector(), 0);
    EXPECT_EQ(commandsSent(), (Bytes{RECAL, SIS, SEEK, SIS, READ}));
    ASSERT_EQ(readSector(), 0);
    EXPECT_EQ(commandsSent(), (Bytes{READ}));
    at(0, 0, 1);
    ASSERT_EQ(readSector(), 0);
    EXPECT_EQ(commandsSent(), (Bytes{RECAL, SIS, READ}));
    ASSERT_EQ(readSector(), 0);
    EXPECT_EQ(commandsSent(), (Bytes{RECAL, SIS, READ}));
}

}  // namespace

namespace {

// A wait that finds its interrupt already come reads the clock once and
// returns: the diskette must not turn on under the head meanwhile.
TEST_F(SimulatedPc, WaitForAnInterruptThatHasComeLosesNoTime) {
    insert(0, DRIVE_TYPE_720K, fixture::makeDiskette(mfmLayout(1)));
    at(0, FLAG_DOUBLE_DENSITY, 1);
    ASSERT_EQ(readSector(), 0);  // motor on, head on track 0

    fdcSend(pc::CMD_READ_ID | pc::CMD_MF);
    fdcSend(0);
    // The processor does other work while the controller finds an ID field.
    for (int reads = 0; !(bda(pc::BDA_RECALIBRATE_STATUS) & pc::BDA_INTERRUPT_FLAG); ++reads) {
        ASSERT_LT(reads, 1'000'000) << "no interrupt";
        platform::portIn(pc::PORT_MSR);
    }
    const sim::Nanoseconds before = machine().now();
    ASSERT_TRUE(waitForInterrupt());
    constexpr sim::Nanoseconds A_FEW_MICROSECONDS = 10'000;
    EXPECT_LT(machine().now() - before, A_FEW_MICROSECONDS);
    fdcReadResults(7);
    EXPECT_EQ(bda(pc::BDA_RESULT_AREA) & pc::ST0_IC_MASK, pc::ST0_IC_NORMAL) << "the ID field was read";
}

}  // namespace
