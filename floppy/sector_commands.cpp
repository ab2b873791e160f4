// Sector commands: one sector read or written, the next ID field, the
// drive's write protection. Each makes one attempt.
#include "floppy/controller.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t END_OF_TRACK = 0x12;  // EOT: the last sector number of a full side
constexpr uint8_t GAP_LENGTH = 0x0E;    // GPL between sectors
constexpr uint8_t DATA_LENGTH = 0xFF;   // DTL, unused when N is not 0

// The status bits that a result carries, by the status register layout
// the programs test their masks against.
DiskStatus crcErrorBit() {
    return (resultByte(RESULT_ST1) & pc::ST1_DE) ? STATUS_CRC_ERROR : 0;
}

// A read's DE: with DD in ST2 the data field's CRC failed; alone, the ID
// field's, and the controller never reached the data field behind it. That
// read brought no data, so it ends as a sector not found.
DiskStatus readCrcBits() {
    if ((resultByte(RESULT_ST1) & pc::ST1_DE) == 0) return 0;
    return (resultByte(RESULT_ST2) & pc::ST2_DD) ? STATUS_CRC_ERROR : STATUS_NOT_FOUND;
}

DiskStatus notFoundBit() {
    return (resultByte(RESULT_ST1) & (pc::ST1_MA | pc::ST1_ND)) ? STATUS_NOT_FOUND : 0;
}

DiskStatus deletedMarkBit() {
    return (resultByte(RESULT_ST2) & pc::ST2_CM) ? STATUS_DELETED_MARK : 0;
}

DiskStatus lostDataBit() {
    return (resultByte(RESULT_ST1) & pc::ST1_OR) ? STATUS_LOST_DATA : 0;
}

DiskStatus writeProtectBit() {
    return (resultByte(RESULT_ST1) & pc::ST1_NW) ? STATUS_WRITE_PROTECT : 0;
}

// An invalid command, a change of the ready line, a drive not ready or an
// equipment check: the command never reached the diskette.
DiskStatus notReadyBit() {
    const uint8_t st0 = resultByte(RESULT_ST0);
    const uint8_t code = st0 & pc::ST0_IC_MASK;
    const bool neverRan = code == pc::ST0_IC_INVALID || code == pc::ST0_IC_READY_CHANGED ||
                          (st0 & (pc::ST0_NR | pc::ST0_EC)) != 0;
    return neverRan ? STATUS_NOT_READY : 0;
}

// The result bits each command's status is made of. End of cylinder (EN)
// alone is no failure: some controllers end a one-sector transfer so.
struct ResultBits {
    uint8_t st1;
    uint8_t st2;
};
constexpr ResultBits READ_BITS = {pc::ST1_DE | pc::ST1_MA | pc::ST1_ND | pc::ST1_OR | pc::ST1_EN,
                                  pc::ST2_CM};
constexpr ResultBits WRITE_BITS = {pc::ST1_DE | pc::ST1_MA | pc::ST1_ND | pc::ST1_OR | pc::ST1_NW |
                                       pc::ST1_EN,
                                   0};
constexpr ResultBits READ_ID_BITS = {pc::ST1_MA | pc::ST1_ND | pc::ST1_EN, 0};

// A command the controller ended abnormally for a reason none of `known`
// names is still a failure: the sector counts as not found.
DiskStatus unexplainedEndBit(const ResultBits& known) {
    const bool abnormal = (resultByte(RESULT_ST0) & pc::ST0_IC_MASK) == pc::ST0_IC_ABNORMAL;
    const bool explained = (resultByte(RESULT_ST1) & known.st1) != 0 ||
                           (resultByte(RESULT_ST2) & known.st2) != 0 || notReadyBit() != 0;
    return abnormal && !explained ? STATUS_NOT_FOUND : 0;
}

// Channel 2's count, read back low byte first: FFFFh once the whole sector
// has moved, anything else a transfer cut short.
DiskStatus shortTransferBit() {
    platform::disableInterrupts();
    platform::portOut(pc::PORT_DMA_CLEAR_FLIP_FLOP, 0);
    const uint8_t low = platform::portIn(pc::PORT_DMA_CH2_COUNT);
    const uint8_t high = platform::portIn(pc::PORT_DMA_CH2_COUNT);
    platform::enableInterrupts();
    return low == pc::DMA_COUNT_BYTE_PAST_END && high == pc::DMA_COUNT_BYTE_PAST_END
               ? 0
               : STATUS_LOST_DATA;
}

// The bits of a command that ended before any data field: it moved nothing,
// so it lost nothing either.
constexpr DiskStatus ENDED_BEFORE_DATA = STATUS_NOT_FOUND | STATUS_NOT_READY | STATUS_WRITE_PROTECT;

// The count is read back after every data command; only a command that
// reached the sector's data can have lost some on the way.
DiskStatus withTransferChecked(DiskStatus status) {
    const DiskStatus shortTransfer = shortTransferBit();
    return (status & ENDED_BEFORE_DATA) != 0 ? status : status | shortTransfer;
}

bool prepareDrive() {
    if (!positionHead()) {
        return false;
    }
    selectDataRate();
    return true;
}

// The nine bytes of READ DATA, WRITE DATA and WRITE DELETED DATA.
void sendSectorCommand(uint8_t code) {
    const uint8_t unit = unitByte();
    fdcSend(commandByte(code));
    fdcSend(unit);
    fdcSend(driveContext.track);
    fdcSend(static_cast<uint8_t>(unit >> pc::UNIT_HEAD_SHIFT));
    fdcSend(driveContext.sector);
    fdcSend(SIZE_CODE_256);
    fdcSend(END_OF_TRACK);
    fdcSend(GAP_LENGTH);
    fdcSend(DATA_LENGTH);
}

// The command's end, its seven result bytes in the result area.
bool awaitCommandEnd() {
    if (!waitForInterrupt()) {
        return false;
    }
    fdcReadResults(RESULT_BYTES_OF_TRANSFER);
    return true;
}

}  // namespace

DiskStatus readSector() {
    if (!prepareDrive()) {
        return STATUS_NOT_READY;
    }
    programDmaChannel2(DMA_MODE_TO_MEMORY, SECTOR_SIZE);
    sendSectorCommand(pc::CMD_READ_DATA);
    if (!awaitCommandEnd()) {
        return STATUS_NOT_READY;
    }
    return withTransferChecked(readCrcBits() | notFoundBit() | deletedMarkBit() | notReadyBit() |
                               lostDataBit() | unexplainedEndBit(READ_BITS));
}

DiskStatus writeSector(uint8_t deletedMarkChoice) {
    if (!prepareDrive()) {
        return STATUS_NOT_READY;
    }
    programDmaChannel2(DMA_MODE_FROM_MEMORY, SECTOR_SIZE);
    sendSectorCommand((deletedMarkChoice & DELETED_MARK_CHOICE) ? pc::CMD_WRITE_DELETED_DATA
                                                                : pc::CMD_WRITE_DATA);
    if (!awaitCommandEnd()) {
        return STATUS_NOT_READY;
    }
    return withTransferChecked(crcErrorBit() | notFoundBit() | notReadyBit() | lostDataBit() |
                               writeProtectBit() | unexplainedEndBit(WRITE_BITS));
}

DiskStatus readSectorId() {
    if (!prepareDrive()) {
        return STATUS_NOT_READY;
    }
    fdcSend(commandByte(pc::CMD_READ_ID));
    fdcSend(unitByte());
    if (!awaitCommandEnd()) {
        return STATUS_NOT_READY;
    }
    // Whatever the status: the caller reads the ID field the controller gave.
    uint8_t* const buffer = transferBuffer();
    for (uint8_t i = 0; i < ID_FIELD_SIZE; ++i) {
        buffer[i] = resultByte(static_cast<uint8_t>(RESULT_C + i));
    }
    return notFoundBit() | notReadyBit() | unexplainedEndBit(READ_ID_BITS);
}

DiskStatus senseDriveStatus() {
    if (!driveIsKnown()) {
        return STATUS_NOT_READY;
    }
    fdcSend(pc::CMD_SENSE_DRIVE_STATUS);
    fdcSend(unitByte());
    fdcReadResults(RESULT_BYTES_OF_SENSE_DRIVE);
    return (resultByte(RESULT_ST3) & pc::ST3_WP) ? STATUS_WRITE_PROTECT : 0;
}
