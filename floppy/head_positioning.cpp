// Drive setup and head positioning: drive types, data rate, motor,
// recalibration and seek. Motor, calibration and rate state live in the BIOS
// data area, where the BIOS's own diskette service sees them too.
#include "floppy/controller.h"
#include "platform/platform.h"

namespace {

// Device-parameter block of the operating system: byte 1 is the device type.
constexpr uint8_t DEVICE_PARAMETERS_TYPE = 1;
// Operating-system drive numbers 1 = A: to 3 = C:; D: is never asked for.
constexpr uint8_t DOS_FIRST_DRIVE = 1;
constexpr uint8_t DOS_LAST_QUERIED_DRIVE = 3;

// The data rate of each drive type and the media-state byte that records
// it, read the BIOS's way. A 360 KB drive turns at 300 rpm and takes double
// density at 250 kbit/s; a 1.2 MB drive turns at 360 rpm and takes the same
// diskettes at 300 kbit/s.
struct RateChoice {
    uint8_t rateCode;
    uint8_t mediaState;
};
constexpr RateChoice RATE_360K_DRIVE = {
    pc::CCR_RATE_250K, pc::MEDIA_RATE_250K | pc::MEDIA_ESTABLISHED | pc::MEDIA_360K_IN_360K_DRIVE};  // 02h, 93h
constexpr RateChoice RATE_1200K_DRIVE = {
    pc::CCR_RATE_300K, pc::MEDIA_RATE_300K | pc::MEDIA_DOUBLE_STEP | pc::MEDIA_ESTABLISHED |
                           pc::MEDIA_360K_IN_1200K_DRIVE};  // 01h, 74h
constexpr RateChoice RATE_3_5_INCH_DRIVE = {
    pc::CCR_RATE_250K, pc::MEDIA_RATE_250K | pc::MEDIA_ESTABLISHED | pc::MEDIA_OTHER};  // 02h, 97h

// Holds the motor on while the head is being positioned.
constexpr uint8_t MOTOR_OFF_COUNT_HOLD = 255;

// The controller keeps at most one pending interrupt status per drive, so
// more answers than drives without seek end mean the command is not ending.
constexpr uint8_t SENSE_INTERRUPT_STATUS_LIMIT = DRIVE_COUNT;

constexpr uint8_t BYTE_BITS = 8;

uint8_t driveType() {
    return driveContext.driveTypes[driveContext.drive];
}

struct FarAddress {
    uint16_t segment;
    uint16_t offset;
};

uint16_t farReadWord(uint16_t segment, uint16_t offset) {
    const uint16_t low = platform::farReadByte(segment, offset);
    const uint16_t high = platform::farReadByte(segment, static_cast<uint16_t>(offset + 1));
    return static_cast<uint16_t>(low | (high << BYTE_BITS));
}

FarAddress disketteParameterTable() {
    const uint16_t offset = farReadWord(pc::VECTOR_TABLE_SEGMENT, pc::VECTOR_DISKETTE_PARAMETERS);
    const uint16_t segment =
        farReadWord(pc::VECTOR_TABLE_SEGMENT, static_cast<uint16_t>(pc::VECTOR_DISKETTE_PARAMETERS + 2));
    return {segment, offset};
}

void setMotorOffCount(uint8_t ticks) {
    platform::biosWriteByte(pc::BDA_MOTOR_OFF_COUNT, ticks);
}

// Selects the drive, runs its motor and stops all others; waits for the
// spin-up only when the BIOS had the motor stopped.
void startMotor() {
    const uint8_t motors = platform::biosExchangeByte(pc::BDA_MOTOR_STATUS, driveBit());
    platform::portOut(pc::PORT_DOR, static_cast<uint8_t>((driveBit() << pc::DOR_MOTOR_SHIFT) |
                                                         pc::DOR_DMA_IRQ_ENABLE | pc::DOR_NOT_RESET |
                                                         driveContext.drive));
    if (!(motors & driveBit())) {
        waitTicks(MOTOR_SPIN_UP_TICKS);
    }
}

bool driveIsCalibrated() {
    return (platform::biosReadByte(pc::BDA_RECALIBRATE_STATUS) & pc::BDA_CALIBRATED_MASK) == driveBit();
}

bool recalibrationIsDue() {
    return driveContext.track == 0 || !driveIsCalibrated();
}

// After RECALIBRATE or SEEK has interrupted: SENSE INTERRUPT STATUS until
// seek end, failing on an abnormal interrupt code or after the limit.
bool awaitSeekEnd() {
    for (uint8_t answer = 0; answer < SENSE_INTERRUPT_STATUS_LIMIT; ++answer) {
        fdcSend(pc::CMD_SENSE_INTERRUPT_STATUS);
        fdcReadResults(RESULT_BYTES_OF_SENSE_INTERRUPT);
        const uint8_t st0 = resultByte(RESULT_ST0);
        if (st0 & pc::ST0_IC_MASK) {
            return false;
        }
        if (st0 & pc::ST0_SE) {
            return true;
        }
    }
    return false;
}

// The head movement's interrupt, then its end.
bool completeHeadMovement() {
    if (!waitForInterrupt()) {
        return false;
    }
    setMotorOffCount(MOTOR_OFF_COUNT_HOLD);
    return awaitSeekEnd();
}

bool recalibrate() {
    // The whole byte: this drive alone counts as calibrated, and an interrupt
    // flag left over from earlier cannot end the wait below.
    platform::biosWriteByte(pc::BDA_RECALIBRATE_STATUS, driveBit());
    fdcSend(pc::CMD_RECALIBRATE);
    fdcSend(driveContext.drive);
    if (!completeHeadMovement()) {
        return false;
    }
    driveContext.lastTrack = 0;
    return true;
}

// 40-track diskettes in a 1.2 MB drive are found on every other cylinder.
uint8_t cylinder() {
    if (driveType() == platform::DRIVE_TYPE_1200K) {
        return static_cast<uint8_t>(driveContext.track << driveContext.doubleStepShift);
    }
    return driveContext.track;
}

bool seek() {
    fdcSend(pc::CMD_SEEK);
    fdcSend(unitByte());
    fdcSend(cylinder());
    if (!completeHeadMovement()) {
        return false;
    }
    driveContext.lastTrack = driveContext.track;
    return true;
}

// After a failed head movement nobody knows where the head is: the next
// positioning must start with a recalibration.
bool forgetCalibration() {
    platform::biosClearBits(pc::BDA_RECALIBRATE_STATUS, driveBit());
    return false;
}

bool bringHeadToTrack() {
    if (recalibrationIsDue() && !recalibrate()) {
        return forgetCalibration();
    }
    if (driveContext.track == driveContext.lastTrack) {
        return true;
    }
    if (!seek()) {
        return forgetCalibration();
    }
    return true;
}

}  // namespace

bool driveIsKnown() {
    return driveContext.drive < DRIVE_COUNT;
}

uint8_t driveBit() {
    return static_cast<uint8_t>(1u << driveContext.drive);
}

uint8_t commandByte(uint8_t code) {
    // FLAG_DOUBLE_DENSITY (0x80) one place down is the controller's MF bit (0x40).
    return static_cast<uint8_t>(code | ((driveContext.flags >> 1) & pc::CMD_MF));
}

uint8_t unitByte() {
    // FLAG_SIDE (0x10) two places down is the head bit of the unit byte (0x04).
    return static_cast<uint8_t>(((driveContext.flags >> 2) & pc::UNIT_HEAD) | driveContext.drive);
}

void queryDriveTypes() {
    platform::biosClearBits(pc::BDA_RECALIBRATE_STATUS, pc::BDA_CALIBRATED_MASK);
    uint8_t* const block = transferBuffer();
    for (uint8_t dosDrive = DOS_FIRST_DRIVE; dosDrive <= DOS_LAST_QUERIED_DRIVE; ++dosDrive) {
        if (!platform::dosGetDeviceParameters(dosDrive, block).failed) {
            driveContext.driveTypes[dosDrive - DOS_FIRST_DRIVE] = block[DEVICE_PARAMETERS_TYPE];
        }
    }
}

void selectDataRate() {
    const uint8_t type = driveType();
    const RateChoice& choice = type == platform::DRIVE_TYPE_360K    ? RATE_360K_DRIVE
                               : type == platform::DRIVE_TYPE_1200K ? RATE_1200K_DRIVE
                                                                    : RATE_3_5_INCH_DRIVE;
    platform::portOut(pc::PORT_CCR, choice.rateCode);
    platform::biosWriteByte(static_cast<uint16_t>(pc::BDA_MEDIA_STATE + driveContext.drive), choice.mediaState);
    platform::biosWriteByte(pc::BDA_LAST_RATE, choice.mediaState);
}

bool positionHead() {
    if (!driveIsKnown()) {
        return false;
    }
    selectDataRate();
    const FarAddress table = disketteParameterTable();
    setMotorOffCount(MOTOR_OFF_COUNT_HOLD);
    startMotor();
    const bool inPlace = bringHeadToTrack();
    // Success or not, the count-down runs from the table's delay, so the
    // BIOS stops the motor after the command that follows.
    setMotorOffCount(platform::farReadByte(
        table.segment, static_cast<uint16_t>(table.offset + pc::DPT_MOTOR_OFF_DELAY)));
    return inPlace;
}
