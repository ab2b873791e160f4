// Drive types, data rate, motor, recalibration and seek.
#include "tests/floppy/layer_fixture.h"

namespace {

using Commands = std::vector<Bytes>;

constexpr uint8_t RECAL = pc::CMD_RECALIBRATE;
constexpr uint8_t SEEK = pc::CMD_SEEK;
constexpr uint8_t SIS = pc::CMD_SENSE_INTERRUPT_STATUS;
constexpr uint8_t TABLE_MOTOR_OFF_DELAY = 0x25;  // byte 2 of the scripted machine's table

class HeadPositioning : public ScriptedLayer {};

TEST_F(HeadPositioning, DriveTypesComeFromTheSystemAndCalibrationIsForgotten) {
    pc().setBda(pc::BDA_RECALIBRATE_STATUS, 0xFF);
    pc().deviceTypes = {platform::DRIVE_TYPE_1440K, std::nullopt, 5};
    // Drive 1 is the one whose request is refused, so the 3 must still be there after the query,
    // while drives 0 and 2 take the answers 7 and 5. Drive 3 is not asked for and stays 0.
    driveContext.driveTypes[1] = 3;  // a refused request keeps what stood there
    queryDriveTypes();
    EXPECT_EQ(pc().deviceRequests, (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(driveContext.driveTypes, driveContext.driveTypes + 4), (Bytes{7, 3, 5, 0}));
    // Only the four calibration bits are cleared; the upper half of the byte keeps its value.
    EXPECT_EQ(pc().bda(pc::BDA_RECALIBRATE_STATUS), 0xF0);
    EXPECT_TRUE(pc().log.empty());
}

struct RateCase {
    uint8_t drive;
    uint8_t type;
    // Only type 1 gets code 1, which is 300 kbit/s; the other types here get code 2, 250 kbit/s.
    uint8_t rateCode;
    uint8_t mediaState;
};

TEST_F(HeadPositioning, DataRateAndMediaStateFollowTheDriveType) {
    const RateCase cases[] = {
        {0, platform::DRIVE_TYPE_360K, 0x02, 0x93}, {1, platform::DRIVE_TYPE_1200K, 0x01, 0x74},
        {0, platform::DRIVE_TYPE_720K, 0x02, 0x97}, {1, platform::DRIVE_TYPE_1440K, 0x02, 0x97},
        {2, 5, 0x02, 0x97},  // a fixed disk at C:
        {3, 0, 0x02, 0x93},  // D: is never asked for: type 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "drive " << int(c.drive) << " type " << int(c.type));
        scripted::reset();
        driveContext.drive = c.drive;
        driveContext.driveTypes[c.drive] = c.type;
        selectDataRate();
        EXPECT_EQ(pc().writesTo(pc::PORT_CCR), Bytes{c.rateCode});
        // The state bytes of the other drives must stay 0: a call touches only the byte of the
        // selected drive.
        for (uint8_t d = 0; d < DRIVE_COUNT; ++d)
            EXPECT_EQ(pc().bda(pc::BDA_MEDIA_STATE + d), d == c.drive ? c.mediaState : 0);
        EXPECT_EQ(pc().bda(pc::BDA_LAST_RATE), c.mediaState);
    }
}

struct PositionCase {
    const char* name;
    uint8_t drive, type, shift, flags, track;
    // Drive 0 counts as calibrated only when these bits are exactly 0x01. With 0x03 it is
    // recalibrated although its own bit is set.
    uint8_t calibratedBits;  // bits 3-0 of 0040:003E before
    // It is compared with the track asked for only when no recalibration was due. A recalibration
    // puts the head at track 0, so track 5 then needs a SEEK even if the last track was 5.
    uint8_t lastTrack;
    Commands expected;
};

TEST_F(HeadPositioning, RecalibratesWhenDueAndSeeksOnlyWhenTheTrackChanges) {
    // Track 0 is reached by recalibrating, even on a calibrated drive, and needs no SEEK after it.
    // The second byte of SEEK holds the drive in bits 1-0 and the head in bit 2, so drive 1 with
    // head 1 gives 0x05. Only type 1 applies the shift: track 39 becomes 39 << 1 = 78.
    const PositionCase cases[] = {
        {"first call, track 5", 0, 0, 1, 0, 5, 0x00, 0, {{RECAL, 0}, {SIS}, {SEEK, 0, 5}, {SIS}}},
        {"first call, track 0", 0, 0, 1, 0, 0, 0x00, 0, {{RECAL, 0}, {SIS}}},
        {"track 0 again", 0, 0, 1, 0, 0, 0x01, 0, {{RECAL, 0}, {SIS}}},
        {"same track", 0, 0, 1, 0, 5, 0x01, 5, {}},
        {"another track", 0, 0, 1, 0, 6, 0x01, 5, {{SEEK, 0, 6}, {SIS}}},
        {"another drive's bit too", 0, 0, 1, 0, 5, 0x03, 5, {{RECAL, 0}, {SIS}, {SEEK, 0, 5}, {SIS}}},
        {"drive 1, head 1", 1, 0, 1, FLAG_SIDE, 6, 0x02, 5, {{SEEK, 0x05, 6}, {SIS}}},
        {"drive 2", 2, 5, 1, 0, 0, 0x00, 0, {{RECAL, 0x02}, {SIS}}},
        {"double-stepped", 0, platform::DRIVE_TYPE_1200K, 1, 0, 39, 0x01, 5, {{SEEK, 0, 78}, {SIS}}},
        {"double-step off", 0, platform::DRIVE_TYPE_1200K, 0, 0, 39, 0x01, 5, {{SEEK, 0, 39}, {SIS}}},
        {"type 0 ignores the shift", 0, platform::DRIVE_TYPE_360K, 1, 0, 39, 0x01, 5, {{SEEK, 0, 39}, {SIS}}},
        {"type 2 ignores the shift", 0, platform::DRIVE_TYPE_720K, 1, 0, 39, 0x01, 5, {{SEEK, 0, 39}, {SIS}}},
        {"type 7 ignores the shift", 1, platform::DRIVE_TYPE_1440K, 1, 0, 39, 0x02, 5, {{SEEK, 1, 39}, {SIS}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        driveContext = DriveContext{};
        driveContext.drive = c.drive;
        driveContext.driveTypes[c.drive] = c.type;
        driveContext.doubleStepShift = c.shift;
        driveContext.flags = c.flags;
        driveContext.track = c.track;
        driveContext.lastTrack = c.lastTrack;
        pc().setBda(pc::BDA_RECALIBRATE_STATUS, c.calibratedBits | pc::BDA_INTERRUPT_FLAG);
        ASSERT_TRUE(positionHead());
        EXPECT_EQ(pc().commands, c.expected);
        // The track is remembered as asked for, before any doubling: 39 and not 78. Storing the
        // doubled number would make the next call for the same track seek again.
        EXPECT_EQ(driveContext.lastTrack, c.track);
        // The mask keeps the interrupt flag out of the comparison. A recalibration leaves only
        // this drive's bit set, so the other drives are due for one when they are selected next.
        EXPECT_EQ(pc().bda(pc::BDA_RECALIBRATE_STATUS) & pc::BDA_CALIBRATED_MASK, 1 << c.drive);
        EXPECT_EQ(pc().bda(pc::BDA_MOTOR_OFF_COUNT), TABLE_MOTOR_OFF_DELAY);
    }
}

// The whole-byte write before RECALIBRATE clears a stale interrupt flag, so
// only the recalibration's own interrupt ends its wait.
TEST_F(HeadPositioning, RecalibrationClearsAStaleInterruptFlag) {
    pc().setBda(pc::BDA_RECALIBRATE_STATUS, pc::BDA_INTERRUPT_FLAG | 0x0E);
    // RECALIBRATE raises no interrupt here, so a wait that ended early could only have seen the
    // stale flag. It would then have sent a SENSE INTERRUPT STATUS, which the last check rules
    // out.
    pc().silentCommands = {RECAL};
    driveContext.track = 0;
    EXPECT_FALSE(positionHead());
    EXPECT_EQ(pc().commandsWithCode(SIS).size(), 0u);
}

struct MotorCase {
    uint8_t drive;
    uint8_t motorsBefore;
    // The upper half switches on one motor, 0x10 << drive, and the low two bits select the drive;
    // 0x0C keeps the controller out of reset with DMA and interrupts enabled. Drive 2 gives 0x40 +
    // 0x0C + 2 = 0x4E.
    uint8_t dor;
    bool spinUp;
};

TEST_F(HeadPositioning, MotorRunsAloneAndSpinsUpOnlyWhenItWasStopped) {
    // Only the drive's own bit in the motor status counts: drive 0 with 0x02 has to spin up
    // because just the other motor was running, while drive 1 with 0x03 does not.
    const MotorCase cases[] = {
        {0, 0x00, 0x1C, true}, {0, 0x02, 0x1C, true}, {0, 0x01, 0x1C, false},
        {1, 0x03, 0x2D, false}, {2, 0x01, 0x4E, true}, {3, 0x08, 0x8F, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "drive " << int(c.drive) << " motors " << int(c.motorsBefore));
        scripted::reset();
        driveContext = DriveContext{};
        driveContext.drive = c.drive;
        // A calibrated drive already on a track other than 0 moves nothing. Track 0 would bring a
        // recalibration and its wait into the tick counts below.
        driveContext.track = driveContext.lastTrack = 3;
        pc().setBda(pc::BDA_RECALIBRATE_STATUS, static_cast<uint8_t>(1u << c.drive));
        pc().setBda(pc::BDA_MOTOR_STATUS, c.motorsBefore);
        pc().setTicks(1000);
        ASSERT_TRUE(positionHead());
        EXPECT_EQ(pc().writesTo(pc::PORT_DOR), Bytes{c.dor});
        EXPECT_EQ(pc().bda(pc::BDA_MOTOR_STATUS), 1 << c.drive);
        // The spin-up is the only wait of a call that moves nothing.
        if (c.spinUp) {
            // The first clock reading gives 1001, and the wait is counted from there.
            EXPECT_EQ(pc().ticks() - 1001, MOTOR_SPIN_UP_TICKS);
        } else {
            // An unchanged clock shows that it was not even read, since a reading would have moved
            // it on.
            EXPECT_EQ(pc().ticks(), 1000u);
        }
        // The count-down holds the motor on while the drive is selected.
        for (const auto& access : pc().log) {
            if (access.port == pc::PORT_DOR) {
                EXPECT_EQ(access.motorOffCount, 255);
            }
        }
        // Once the call ends, the hold of 255 gives way to the table's delay, so that the timer
        // interrupt can stop the motor in its usual time.
        EXPECT_EQ(pc().bda(pc::BDA_MOTOR_OFF_COUNT), TABLE_MOTOR_OFF_DELAY);
    }
}

TEST_F(HeadPositioning, CountDownIsHeldThroughEveryHeadMovement) {
    // A recalibration alone cannot reach track 9, so the bytes of a SEEK are checked as well.
    driveContext.track = 9;
    ASSERT_TRUE(positionHead());
    for (const auto& access : pc().log) {
        if (access.port == pc::PORT_DATA) {
            EXPECT_EQ(access.motorOffCount, 255);
        }
    }
}

struct FailureCase {
    const char* name;
    uint8_t track;
    std::vector<uint8_t> silent;
    // One answer is used up per SENSE INTERRUPT STATUS. For the abnormal end of SEEK, 0x20 first
    // ends the recalibration well and 0x60 then fails the seek.
    std::vector<Bytes> senseAnswers;
    size_t senses;  // SENSE INTERRUPT STATUS commands sent
    bool seekSent;
};

// A failed recalibration or seek leaves the drive uncalibrated, so the next
// call starts with a recalibration whatever the track.
TEST_F(HeadPositioning, FailuresEndTheCallAndTheNextCallRecalibrates) {
    const Bytes noSeekEnd{0x00, 0x00};
    // Bit 5 of the first result byte is seek end, and the top two bits tell how the command ended:
    // 0x70 has 01, an abnormal end, and 0xC0 has 11, a change of the ready line. The two "ever"
    // cases script five answers but expect four senses, so the limit of four stops the call and
    // not a lack of answers.
    const FailureCase cases[] = {
        {"no interrupt after RECALIBRATE", 7, {RECAL}, {}, 0, false},
        {"abnormal end of RECALIBRATE", 7, {}, {{0x70, 0}}, 1, false},
        {"ready line changed", 7, {}, {{0xC0, 0}}, 1, false},
        {"no interrupt after SEEK", 7, {SEEK}, {}, 1, true},
        {"abnormal end of SEEK", 7, {}, {{0x20, 0}, {0x60, 7}}, 2, true},
        {"no seek end, ever", 7, {}, {noSeekEnd, noSeekEnd, noSeekEnd, noSeekEnd, noSeekEnd}, 4, false},
        {"no result bytes, ever", 7, {}, {{}, {}, {}, {}, {}}, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        driveContext = DriveContext{};
        driveContext.track = c.track;
        pc().silentCommands = c.silent;
        for (const auto& a : c.senseAnswers) pc().responses[SIS].push_back(a);
        // A sense that returns no bytes leaves the result area as it was. With 0 there, no old
        // seek end bit can pass for an answer.
        pc().setBda(pc::BDA_RESULT_AREA, 0x00);
        EXPECT_FALSE(positionHead());
        EXPECT_EQ(pc().commandsWithCode(SIS).size(), c.senses);
        EXPECT_EQ(pc().commandsWithCode(SEEK).size(), c.seekSent ? 1u : 0u);
        EXPECT_EQ(pc().bda(pc::BDA_MOTOR_OFF_COUNT), TABLE_MOTOR_OFF_DELAY);
        EXPECT_EQ(pc().bda(pc::BDA_MOTOR_STATUS), 0x01);  // the motor keeps running

        // The script is emptied so that the second call meets a working drive without leftover
        // answers. The drive context and the calibration bits stay as the failure left them, since
        // they are what must force the recalibration.
        pc().clearLogs();
        pc().silentCommands.clear();
        pc().responses.clear();
        ASSERT_TRUE(positionHead());
        // The full sequence is expected even where the first call had recalibrated well and only
        // its SEEK failed.
        EXPECT_EQ(pc().commands, (Commands{{RECAL, 0}, {SIS}, {SEEK, 0, c.track}, {SIS}}));
    }
}

TEST_F(HeadPositioning, AFurtherSenseIsSentUntilSeekEnd) {
    // The first answer has no seek end and no error, so it means "not yet" and not failure; the
    // second, 0x20, ends the recalibration. Track 0 needs no SEEK, so both senses belong to that
    // one command.
    pc().responses[SIS] = {{0x00, 0x00}, {0x20, 0x00}};
    driveContext.track = 0;
    EXPECT_TRUE(positionHead());
    EXPECT_EQ(pc().commandsWithCode(SIS).size(), 2u);
}

}  // namespace
