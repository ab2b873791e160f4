// Track formatting: one side laid out from a RawTrackImage (a byte picture of
// the track), with the image's sector IDs in the image's order, then deleted
// data marks where the image asks for them.
#include "floppy/controller.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t ID_MARK_SIZE = 1;  // the ID field follows its mark
constexpr uint8_t FORMAT_GAP_LENGTH = 0x14;
constexpr uint8_t FORMAT_FILLER = 0xF6;  // written into every data field

// Gathered apart from the image, so that the scan sees the image as the
// caller gave it; copied to the start of the TransferBuffer afterwards.
uint8_t idList[MAX_ID_RECORDS * ID_FIELD_SIZE];

// The data marks of the image, in the order met; entry i goes with ID
// record i. After the last entry the scan goes on at entry 0.
constexpr uint16_t DATA_MARK_LIST_SIZE = 256;
uint8_t dataMarkList[DATA_MARK_LIST_SIZE];

struct ScanFindings {
    uint16_t idRecords;
    uint16_t dataMarks;
};

static_assert(RAW_TRACK_ID_MARK >= RAW_TRACK_DELETED_MARK && RAW_TRACK_DATA_MARK >= RAW_TRACK_DELETED_MARK,
              "the image scan passes every byte below the lowest mark");

// F8h to FAh are deleted data marks, FBh the normal one.
bool isDataMark(uint8_t byte) {
    return byte >= RAW_TRACK_DELETED_MARK && byte <= RAW_TRACK_DATA_MARK;
}

// An ID mark needs its four ID bytes inside the image.
bool isIdMark(const uint8_t* image, uint16_t length, uint16_t p) {
    return static_cast<uint32_t>(p) + ID_FIELD_SIZE < length && image[p] == RAW_TRACK_ID_MARK &&
           image[p + ID_MARK_SIZE + ID_FIELD_C] == driveContext.track;
}

// Every position is looked at for data marks, those inside ID fields too. The
// four bytes of an ID field just taken are not looked at for further ID
// marks: a sector number FEh followed by a size code equal to the track
// would otherwise add a sector the image does not describe.
ScanFindings scanRawTrackImage(const uint8_t* image, uint16_t length) {
    ScanFindings found{0, 0};
    uint32_t idFieldEnd = 0;
    for (uint16_t p = 0; p < length; ++p) {
        // Both kinds of mark are F8h or above: one comparison passes the other bytes.
        if (image[p] < RAW_TRACK_DELETED_MARK) continue;
        if (p >= idFieldEnd && isIdMark(image, length, p)) {
            if (found.idRecords < MAX_ID_RECORDS) {
                for (uint8_t i = 0; i < ID_FIELD_SIZE; ++i) {
                    idList[found.idRecords * ID_FIELD_SIZE + i] = image[p + ID_MARK_SIZE + i];
                }
            }
            ++found.idRecords;
            idFieldEnd = static_cast<uint32_t>(p) + ID_MARK_SIZE + ID_FIELD_SIZE;
        } else if (isDataMark(image[p])) {
            dataMarkList[found.dataMarks % DATA_MARK_LIST_SIZE] = image[p];
            ++found.dataMarks;
        }
    }
    return found;
}

// Records behind the image's last data mark get the normal mark rather
// than whatever an earlier track left in their entries.
void completeDataMarks(const ScanFindings& found) {
    for (uint16_t i = found.dataMarks; i < found.idRecords; ++i) {
        dataMarkList[i] = RAW_TRACK_DATA_MARK;
    }
}

void placeIdList(uint8_t* buffer, uint16_t idRecords) {
    for (uint16_t i = 0; i < idRecords * ID_FIELD_SIZE; ++i) {
        buffer[i] = idList[i];
    }
}

void sendFormatCommand(uint8_t sectorCount) {
    fdcSend(commandByte(pc::CMD_FORMAT_TRACK));
    fdcSend(unitByte());
    fdcSend(SIZE_CODE_256);
    fdcSend(sectorCount);
    fdcSend(FORMAT_GAP_LENGTH);
    fdcSend(FORMAT_FILLER);
}

// FORMAT A TRACK lays normal marks only; each sector whose image mark is
// another one gets a deleted-mark write. The caller writes the real data.
void layDeletedMarks(const uint8_t* buffer, uint8_t idRecords) {
    const uint8_t callersSector = driveContext.sector;
    for (uint8_t i = 0; i < idRecords; ++i) {
        if (dataMarkList[i] != RAW_TRACK_DATA_MARK) {
            driveContext.sector = buffer[i * ID_FIELD_SIZE + ID_FIELD_R];
            writeSector(DELETED_MARK_CHOICE);
        }
    }
    driveContext.sector = callersSector;
}

}  // namespace

DiskStatus formatTrack(uint16_t imageLength) {
    if (!driveIsKnown() || imageLength > platform::TRANSFER_BUFFER_SIZE) {
        return STATUS_NOT_READY;
    }
    uint8_t* const buffer = transferBuffer();
    const ScanFindings found = scanRawTrackImage(buffer, imageLength);
    if (found.idRecords == 0) {
        return 0;
    }
    if (found.idRecords > MAX_ID_RECORDS) {
        return STATUS_NOT_READY;
    }
    completeDataMarks(found);
    placeIdList(buffer, found.idRecords);
    const uint8_t sectorCount = static_cast<uint8_t>(found.idRecords);

    if (!positionHead()) {
        return STATUS_NOT_READY;
    }
    if (senseDriveStatus() & STATUS_WRITE_PROTECT) {
        return STATUS_WRITE_PROTECT;
    }
    programDmaChannel2(DMA_MODE_FROM_MEMORY, static_cast<uint16_t>(sectorCount * ID_FIELD_SIZE));
    sendFormatCommand(sectorCount);
    if (!waitForInterrupt()) {
        return STATUS_NOT_READY;
    }
    // The format's own result is not judged: each later write reports its sector.
    fdcReadResults(RESULT_BYTES_OF_TRANSFER);
    layDeletedMarks(buffer, sectorCount);
    return 0;
}
