#include <gtest/gtest.h>

#include "tests/sim/sim_harness.h"

namespace {

using namespace simtest;
using V = std::vector<uint8_t>;
constexpr uint8_t MFM = pc::CMD_MF;
constexpr uint8_t FM = 0;

// A 40-track double-sided diskette, 18 MFM sectors a side, with a few odd sectors on cylinder 5.
media::Diskette testDiskette() {
    media::Diskette d = diskette(40, 2, 18);
    media::Track& t = d.tracks[{5, 0}];
    t.sectors[2].state = media::SectorState::CrcError;  // R = 3
    t.sectors[3].mark = media::DataMark::Deleted;   // R = 4
    t.sectors[4].state = media::SectorState::NoData;  // R = 5
    t.sectors[5].c = 0xFF;         // R = 6 carries a bad cylinder
    t.sectors[8].idState = media::IdState::CrcError;  // R = 9: its ID field's CRC fails
    return d;
}

struct ReadCase {
    const char* name;
    uint8_t rate, mf, unitByte, c, h, r;
    V result;
    uint8_t firstByte;  // of the buffer, 0 when nothing is transferred (buffer cleared)
};

TEST(Controller, ReadDataResults) {
    const ReadCase cases[] = {
        {"normal", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 7, {0x00, 0, 0, 5, 0, 8, 1}, 7},
        {"head 1", pc::CCR_RATE_250K, MFM, 0x04, 5, 1, 7, {0x04, 0, 0, 5, 1, 8, 1}, 7},
        {"last sector", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 18, {0x00, 0, 0, 6, 0, 1, 1}, 18},
        {"no such record", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 30, {0x40, 0x04, 0x12, 5, 0, 30, 1}, 0},  // R 6 has C FFh
        {"other cylinder", pc::CCR_RATE_250K, MFM, 0x00, 4, 0, 1, {0x40, 0x04, 0x12, 4, 0, 1, 1}, 0},
        {"head byte differs", pc::CCR_RATE_250K, MFM, 0x00, 5, 1, 7, {0x40, 0x04, 0x12, 5, 1, 7, 1}, 0},
        {"size differs", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 7, {0x40, 0x04, 0x12, 5, 0, 7, 2}, 0},
        {"FM command on MFM", pc::CCR_RATE_250K, FM, 0x00, 5, 0, 7, {0x40, 0x01, 0x00, 5, 0, 7, 1}, 0},
        {"rate of another drive", pc::CCR_RATE_300K, MFM, 0x00, 5, 0, 7, {0x40, 0x01, 0x00, 5, 0, 7, 1}, 0},
        {"500 kbit/s", pc::CCR_RATE_500K, MFM, 0x00, 5, 0, 7, {0x40, 0x01, 0x00, 5, 0, 7, 1}, 0},
        {"crc error", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 3, {0x40, 0x20, 0x20, 5, 0, 3, 1}, 3},
        {"deleted mark", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 4, {0x00, 0x00, 0x40, 5, 0, 4, 1}, 4},
        {"unavailable", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 5, {0x40, 0x01, 0x01, 5, 0, 5, 1}, 0},
        // The sector sought behind an ID with a bad CRC: DE alone, no data
        // field looked at; the sector after it is found past the bad ID.
        {"bad ID CRC", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 9, {0x40, 0x20, 0x00, 5, 0, 9, 1}, 0},
        {"past a bad ID", pc::CCR_RATE_250K, MFM, 0x00, 5, 0, 10, {0x00, 0, 0, 5, 0, 11, 1}, 10},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.pc.insertDiskette(0, testDiskette());
        m.ready(0, c.rate, 5);
        std::fill(m.buffer(), m.buffer() + 512, 0);
        const uint8_t n = std::string(c.name) == "size differs" ? 2 : 1;
        EXPECT_EQ(m.readData(c.mf, c.unitByte, c.c, c.h, c.r, n), c.result) << m.pc.dump();
        EXPECT_EQ(m.buffer()[0], c.firstByte);
        EXPECT_EQ(m.buffer()[255], c.firstByte);
        EXPECT_EQ(m.buffer()[256], 0) << "one sector only";
    }
}

TEST(Controller, SkipBitPassesOverDeletedSector) {
    Machine m;
    media::Diskette d = testDiskette();
    d.tracks[{6, 0}].sectors[3].mark = media::DataMark::Deleted;
    m.pc.insertDiskette(0, std::move(d));
    m.ready(0, pc::CCR_RATE_250K, 6);
    m.dma(0x46, 256);
    m.sendAll({pc::CMD_READ_DATA | MFM | pc::CMD_SK, 0, 6, 0, 4, 1, 18, 0x0E, 0xFF});
    ASSERT_TRUE(m.waitForInterrupt());
    EXPECT_EQ(m.results(), (V{0, 0, 0, 6, 0, 6, 1}));
    EXPECT_EQ(m.buffer()[0], 5);
}

TEST(Controller, WithoutTerminalCountReadRunsToEndOfTrack) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.ready(0, pc::CCR_RATE_250K, 7);
    EXPECT_EQ(m.readData(MFM, 0, 7, 0, 17, 1, 18, 4096), (V{0x40, 0x80, 0, 8, 0, 1, 1}));
    EXPECT_EQ(m.buffer()[0], 17);
    EXPECT_EQ(m.buffer()[256], 18);
}

TEST(Controller, MainStatusThroughThePhases) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.ready(0, pc::CCR_RATE_250K, 2);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x80);
    m.dma(0x46, 256);
    m.pc.out(pc::PORT_DATA, pc::CMD_READ_DATA | MFM);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x90);
    EXPECT_EQ(m.pc.in(pc::PORT_DATA), 0xFF) << "reading in command phase";
    for (uint8_t b : {0, 2, 0, 1, 1, 18, 0x0E}) m.pc.out(pc::PORT_DATA, b);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x90);
    m.pc.out(pc::PORT_DATA, 0xFF);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x50);
    m.pc.out(pc::PORT_DATA, pc::CMD_SENSE_INTERRUPT_STATUS);  // ignored while busy
    ASSERT_TRUE(m.waitForInterrupt());
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0xD0);
        m.pc.out(pc::PORT_DATA, 0x08);  // ignored in result phase
        m.pc.in(pc::PORT_DATA);
    }
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x80);

    m.dma(0x4A, 256);
    m.sendAll({pc::CMD_WRITE_DATA | MFM, 0, 2, 0, 1, 1, 18, 0x0E, 0xFF});
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x10);
    ASSERT_TRUE(m.waitForInterrupt());
    EXPECT_EQ(m.results(), (V{0, 0, 0, 2, 0, 2, 1}));
}

// A reset in the middle of a command, with a drive seeking: the register
// reads 0 while held, idle with no drive busy after.
TEST(Controller, MainStatusAcrossAReset) {
    Machine m;
    m.pc.out(pc::PORT_CCR, pc::CCR_RATE_250K);
    m.sendAll({pc::CMD_SEEK, 0x00, 10});
    m.pc.out(pc::PORT_DATA, pc::CMD_READ_ID | MFM);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x91);
    m.pc.out(pc::PORT_DOR, pc::DOR_DMA_IRQ_ENABLE);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x00);
    m.pc.out(pc::PORT_DOR, pc::DOR_DMA_IRQ_ENABLE);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x00) << "still held";
    m.pc.out(pc::PORT_DOR, pc::DOR_NOT_RESET | pc::DOR_DMA_IRQ_ENABLE);
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x80);
}

TEST(Controller, InvalidCommandsAnswer80) {
    for (uint8_t command : {0x00, 0x02, 0x0C, 0x10, 0x11, 0x1F}) {
        Machine m;
        m.sendAll({command});
        EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0xD0) << int(command);
        EXPECT_EQ(m.results(), (V{0x80})) << int(command);
        EXPECT_EQ(bda(m.pc, pc::BDA_RECALIBRATE_STATUS) & 0x80, 0) << "no interrupt";
    }
    Machine m;
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x80})) << "nothing pending";
}

TEST(Controller, SenseInterruptStatusReportsEachDrive) {
    Machine m;
    m.pc.out(pc::PORT_CCR, pc::CCR_RATE_250K);
    m.sendAll({pc::CMD_SEEK, 0x00, 10});
    m.sendAll({pc::CMD_SEEK, 0x05, 3});
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x83) << "both drives seeking";
    ASSERT_TRUE(m.waitForInterrupt());
    m.waitTicks(3);
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x20, 10}));
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x82);
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x25, 3}));
    EXPECT_EQ(m.pc.in(pc::PORT_MSR), 0x80);
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x80}));
}

TEST(Controller, SeekTimeFollowsStepRateAndHeadSettle) {
    struct Case {
        uint8_t rate, from, to;
        sim::Nanoseconds expected;
    } cases[] = {
        {pc::CCR_RATE_300K, 0, 10, 10 * 5 * MS + 15 * MS},
        {pc::CCR_RATE_250K, 20, 0, 20 * 6 * MS + 15 * MS},
        {pc::CCR_RATE_300K, 7, 7, 0},
    };
    for (const Case& c : cases) {
        Machine m;
        m.pc.out(pc::PORT_CCR, c.rate);
        m.seekTo(0, c.from);
        const sim::Nanoseconds start = m.pc.now();
        m.sendAll({pc::CMD_SEEK, 0, c.to});
        const sim::Nanoseconds sent = m.pc.now();
        ASSERT_TRUE(m.waitForInterrupt());
        EXPECT_GE(m.pc.now() - sent, c.expected);
        EXPECT_LE(m.pc.now() - start, c.expected + 100000);
    }
}

TEST(Controller, RecalibrateAndDriveStatus) {
    Machine m;
    m.pc.insertDiskette(1, testDiskette());
    m.pc.diskette(1)->writeProtected = true;
    m.pc.out(pc::PORT_CCR, pc::CCR_RATE_250K);
    m.seekTo(1, 30);
    m.sendAll({pc::CMD_SENSE_DRIVE_STATUS, 0x05});
    EXPECT_EQ(m.results(), (V{0x6D})) << "WP RY TS HD US";
    m.sendAll({pc::CMD_RECALIBRATE, 1});
    ASSERT_TRUE(m.waitForInterrupt());
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x21, 0}));
    m.sendAll({pc::CMD_SENSE_DRIVE_STATUS, 0x01});
    EXPECT_EQ(m.results(), (V{0x79}));

    // Units 2 and 3 have no drive: no track-0 signal after 77 steps.
    m.sendAll({pc::CMD_RECALIBRATE, 2});
    const sim::Nanoseconds start = m.pc.now();
    ASSERT_TRUE(m.waitForInterrupt());
    EXPECT_GE(m.pc.now() - start, 77 * 5 * MS);
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x72, 0}));
    m.sendAll({pc::CMD_SENSE_DRIVE_STATUS, 0x03});
    EXPECT_EQ(m.results(), (V{0x23}));
}

// SEEK's unit byte carries a head and its end reports it; RECALIBRATE's has none.
TEST(Controller, SeekEndsReportTheHeadOnlyForSeek) {
    Machine m;
    m.pc.out(pc::PORT_CCR, pc::CCR_RATE_250K);
    EXPECT_EQ(m.seekTo(1, 12, 1), (V{0x25, 12}));
    m.sendAll({pc::CMD_RECALIBRATE, 0x05});
    ASSERT_TRUE(m.waitForInterrupt());
    m.sendAll({pc::CMD_SENSE_INTERRUPT_STATUS});
    EXPECT_EQ(m.results(), (V{0x21, 0}));
}

TEST(Controller, HeadStopsAtTheDrivesLastCylinder) {
    struct Case {
        sim::DriveKind kind;
        uint8_t rate, seek, expectedC;
    } cases[] = {{sim::DRIVE_525_40_TRACK, pc::CCR_RATE_250K, 60, 41},
                 {sim::DRIVE_35_80_TRACK, pc::CCR_RATE_250K, 90, 82}};
    for (const Case& c : cases) {
        Machine m;
        m.pc.setDriveKind(0, c.kind);
        media::Diskette d = diskette(84, 1, 9);
        d.tpi = media::TrackDensity::Tpi96;
        m.pc.insertDiskette(0, std::move(d));
        m.ready(0, c.rate, c.seek);
        EXPECT_EQ(m.readId(MFM, 0)[3], c.expectedC) << m.pc.dump();
        // The controller counts back from where it believes the head is.
        m.seekTo(0, static_cast<uint8_t>(c.seek - 1));
        EXPECT_EQ(m.readId(MFM, 0)[3], c.expectedC - 1);
    }
}

TEST(Controller, DoubleSteppingFindsA48TpiDiskette) {
    Machine m;
    m.pc.setDriveKind(0, sim::DRIVE_525_80_TRACK);
    m.pc.insertDiskette(0, diskette(40, 1, 18));  // 48 tpi
    m.ready(0, pc::CCR_RATE_300K, 2 * 17);
    EXPECT_EQ(m.readData(MFM, 0, 17, 0, 1), (V{0, 0, 0, 17, 0, 2, 1}));
    m.seekTo(0, 2 * 17 + 1);
    EXPECT_EQ(m.readData(MFM, 0, 17, 0, 1), (V{0, 0, 0, 17, 0, 2, 1}));
    m.seekTo(0, 17);
    EXPECT_EQ(m.readData(MFM, 0, 17, 0, 1), (V{0x40, 0x04, 0x10, 17, 0, 1, 1})) << "single-stepped: track 8";
    EXPECT_EQ(m.readId(MFM, 0)[3], 8);
}

TEST(Controller, OnlyThe96TpiFiveInchDriveHalvesA48TpiDiskette) {
    struct Case {
        const char* name;
        sim::DriveKind kind;
        uint8_t rate;
    } cases[] = {{"5.25-inch, 48 tpi", sim::DRIVE_525_40_TRACK, pc::CCR_RATE_250K},
                 {"3.5-inch", sim::DRIVE_35_80_TRACK, pc::CCR_RATE_250K}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.pc.setDriveKind(0, c.kind);
        m.pc.insertDiskette(0, diskette(40, 1, 18));  // 48 tpi
        m.ready(0, c.rate, 17);
        EXPECT_EQ(m.readId(MFM, 0)[3], 17);
    }
}

TEST(Controller, RotationDecidesHowLongACommandTakes) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.ready(0, pc::CCR_RATE_250K, 7);
    const sim::Nanoseconds revolution = 200000000;  // 300 rpm
    ASSERT_EQ(m.readData(MFM, 0, 7, 0, 1)[0], 0);
    sim::Nanoseconds t = m.pc.now();
    ASSERT_EQ(m.readData(MFM, 0, 7, 0, 2)[0], 0);
    EXPECT_LT(m.pc.now() - t, 12 * MS) << "the next sector comes at once";
    t = m.pc.now();
    ASSERT_EQ(m.readData(MFM, 0, 7, 0, 2)[0], 0);
    EXPECT_GT(m.pc.now() - t, revolution - 12 * MS) << "the same sector again takes a revolution";
    EXPECT_LT(m.pc.now() - t, revolution + 1 * MS);
    t = m.pc.now();
    ASSERT_EQ(m.readData(MFM, 0, 7, 0, 30)[1], 0x04);
    EXPECT_GT(m.pc.now() - t, revolution);
    EXPECT_LE(m.pc.now() - t, 2 * revolution + 1 * MS) << "a failed search ends at the second index";
}

TEST(Controller, ReadIdGivesTheNextIdField) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.ready(0, pc::CCR_RATE_250K, 7);
    ASSERT_EQ(m.readData(MFM, 0, 7, 0, 9)[0], 0);
    EXPECT_EQ(m.readId(MFM, 0), (V{0, 0, 0, 7, 0, 10, 1}));
    EXPECT_EQ(m.readId(MFM, 0), (V{0, 0, 0, 7, 0, 11, 1}));
    EXPECT_EQ(m.readId(FM, 0), (V{0x40, 0x01, 0, 7, 0, 11, 1})) << "no mark: C H R N as held";
    // An ID field with a bad CRC next: reported as read, with DE, then the
    // good one behind it. A write to that sector ends as a read does.
    m.seekTo(0, 5);
    ASSERT_EQ(m.readData(MFM, 0, 5, 0, 8)[0], 0);
    EXPECT_EQ(m.readId(MFM, 0), (V{0x40, 0x20, 0x00, 5, 0, 9, 1}));
    EXPECT_EQ(m.readId(MFM, 0), (V{0, 0, 0, 5, 0, 10, 1}));
    EXPECT_EQ(m.writeData(pc::CMD_WRITE_DATA | MFM, 0, 5, 0, 9), (V{0x40, 0x20, 0x00, 5, 0, 9, 1}));
    m.seekTo(0, 39);
    m.seekTo(0, 45);
    EXPECT_EQ(m.readId(MFM, 0), (V{0x40, 0x01, 0, 5, 0, 9, 1})) << "unformatted track";
}

TEST(Controller, CommandBeforeSpinUpWaitsForIt) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.pc.out(pc::PORT_CCR, pc::CCR_RATE_250K);
    m.pc.out(pc::PORT_DOR, DOR_DRIVE0);
    const sim::Nanoseconds on = m.pc.now();
    EXPECT_EQ(m.readId(MFM, 0)[0], 0);
    EXPECT_GE(m.pc.now() - on, 500 * MS);
    EXPECT_LT(m.pc.now() - on, 500 * MS + 205 * MS);  // within a revolution at 300 rpm
}

TEST(Controller, EmptyDriveNeverEndsAndStaysBusy) {
    for (uint8_t command : {uint8_t(pc::CMD_READ_DATA | MFM), uint8_t(pc::CMD_WRITE_DATA | MFM),
                            uint8_t(pc::CMD_READ_ID | MFM), uint8_t(pc::CMD_FORMAT_TRACK | MFM)}) {
        Machine m;
        m.ready(0, pc::CCR_RATE_250K, 3);
        m.dma(0x46, 256);
        const uint8_t length = (command & 0x1F) == pc::CMD_READ_ID ? 2 : (command & 0x1F) == pc::CMD_FORMAT_TRACK ? 6 : 9;
        const uint8_t bytes[9] = {command, 0, 3, 0, 1, 1, 18, 0x0E, 0xFF};
        for (uint8_t i = 0; i < length; ++i) ASSERT_TRUE(m.send(bytes[i]));
        EXPECT_FALSE(m.waitForInterrupt()) << int(command);
        EXPECT_FALSE(m.send(pc::CMD_SENSE_INTERRUPT_STATUS)) << "busy for good";
        EXPECT_EQ(m.pc.in(pc::PORT_MSR) & pc::MSR_CB, pc::MSR_CB);
    }
    // Head movement works without a diskette.
    Machine m;
    m.pc.out(pc::PORT_CCR, pc::CCR_RATE_250K);
    EXPECT_EQ(m.seekTo(0, 12), (V{0x20, 12}));
}

TEST(Controller, WritesLayDataAndMarks) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.ready(0, pc::CCR_RATE_250K, 5);
    struct Case {
        uint8_t command, r;
        bool deleted;
    } cases[] = {{pc::CMD_WRITE_DATA | MFM, 3, false},
                 {pc::CMD_WRITE_DELETED_DATA | MFM, 7, true},
                 {pc::CMD_WRITE_DATA | MFM, 4, false},
                 {pc::CMD_WRITE_DATA | MFM, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.r));
        for (int i = 0; i < 256; ++i) m.buffer()[i] = static_cast<uint8_t>(i ^ c.r);
        EXPECT_EQ(m.writeData(c.command, 0, 5, 0, c.r), (V{0, 0, 0, 5, 0, uint8_t(c.r + 1), 1}));
        std::fill(m.buffer(), m.buffer() + 256, 0);
        EXPECT_EQ(m.readData(MFM, 0, 5, 0, c.r), (V{0, 0, uint8_t(c.deleted ? 0x40 : 0), 5, 0,
                                                    uint8_t(c.deleted ? c.r : c.r + 1), 1}));
        EXPECT_EQ(m.buffer()[200], 200 ^ c.r);
    }
    EXPECT_TRUE(m.pc.diskette(0)->changed);
    EXPECT_EQ(m.writeData(pc::CMD_WRITE_DATA, 0, 5, 0, 3), (V{0x40, 0x01, 0, 5, 0, 3, 1})) << "FM on MFM";

    m.pc.diskette(0)->writeProtected = true;
    const sim::Nanoseconds t = m.pc.now();
    EXPECT_EQ(m.writeData(pc::CMD_WRITE_DATA | MFM, 0, 5, 0, 3), (V{0x40, 0x02, 0, 5, 0, 3, 1}));
    EXPECT_LT(m.pc.now() - t, 1 * MS) << "refused at once";
}

TEST(Controller, DmaMaskAndTerminalCount) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.ready(0, pc::CCR_RATE_250K, 7);
    std::fill(m.buffer(), m.buffer() + 256, 0);
    // 128 bytes: terminal count in mid-sector, which still ends normally.
    EXPECT_EQ(m.readData(MFM, 0, 7, 0, 2, 1, 18, 128), (V{0, 0, 0, 7, 0, 3, 1}));
    EXPECT_EQ(m.buffer()[127], 2);
    EXPECT_EQ(m.buffer()[128], 0);
    // Masked: the controller overruns.
    m.dma(0x46, 256);
    m.pc.out(pc::PORT_DMA_SINGLE_MASK, pc::DMA_MASK_SET | pc::DMA_CHANNEL_FLOPPY);
    m.sendAll({pc::CMD_READ_DATA | MFM, 0, 7, 0, 4, 1, 18, 0x0E, 0xFF});
    ASSERT_TRUE(m.waitForInterrupt());
    EXPECT_EQ(m.results(), (V{0x40, 0x10, 0, 7, 0, 4, 1}));
    EXPECT_EQ(m.buffer()[0], 2);
}

TEST(Controller, DmaAddressWrapsWithinItsPage) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.ready(0, pc::CCR_RATE_250K, 7);
    uint8_t* memory = m.pc.memory();
    std::fill(memory + 0x20000, memory + 0x20100, 0xAA);
    m.dma(0x46, 256, 0x1FFF0);
    m.sendAll({pc::CMD_READ_DATA | MFM, 0, 7, 0, 9, 1, 18, 0x0E, 0xFF});
    ASSERT_TRUE(m.waitForInterrupt());
    EXPECT_EQ(m.results()[0], 0);
    EXPECT_EQ(memory[0x1FFFF], 9);
    EXPECT_EQ(memory[0x10000], 9) << "wrapped to the start of page 1";
    EXPECT_EQ(memory[0x100EF], 9);
    EXPECT_EQ(memory[0x20000], 0xAA) << "the page never changes";
}

TEST(Controller, FaultsFailTheirCountThenBehave) {
    Machine m;
    m.pc.insertDiskette(0, testDiskette());
    m.pc.addFault({0, 7, 0, 2, sim::FaultKind::CrcError, 2});
    m.pc.addFault({0, 7, 0, 9, sim::FaultKind::Missing, 1});
    m.ready(0, pc::CCR_RATE_250K, 7);
    EXPECT_EQ(m.readId(MFM, 0)[1], 0) << "READ ID is not affected";
    std::fill(m.buffer(), m.buffer() + 256, 0);
    EXPECT_EQ(m.readData(MFM, 0, 7, 0, 2), (V{0x40, 0x20, 0x20, 7, 0, 2, 1}));
    EXPECT_EQ(m.buffer()[0], 2) << "data still transferred";
    EXPECT_EQ(m.writeData(pc::CMD_WRITE_DATA | MFM, 0, 7, 0, 2)[1], 0x20);
    EXPECT_EQ(m.readData(MFM, 0, 7, 0, 2), (V{0, 0, 0, 7, 0, 3, 1}));
    EXPECT_EQ(m.buffer()[0], 2) << "the failed write laid nothing";
    EXPECT_EQ(m.readData(MFM, 0, 7, 0, 9), (V{0x40, 0x04, 0, 7, 0, 9, 1}));
    EXPECT_EQ(m.readData(MFM, 0, 7, 0, 9), (V{0, 0, 0, 7, 0, 10, 1}));
}

TEST(Controller, SameRunSameBytesSameTime) {
    auto run = [](std::vector<uint8_t>& results) {
        Machine m;
        m.pc.insertDiskette(0, testDiskette());
        m.ready(0, pc::CCR_RATE_250K, 5);
        for (uint8_t r = 1; r <= 18; ++r) {
            const V out = m.readData(MFM, 0, 5, 0, r);
            results.insert(results.end(), out.begin(), out.end());
        }
        return m.pc.now();
    };
    std::vector<uint8_t> a, b;
    EXPECT_EQ(run(a), run(b));
    EXPECT_EQ(a, b);
}

}  // namespace
