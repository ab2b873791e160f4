// Reading, writing and identifying sectors; the drive's write protection.
#include "tests/floppy/layer_fixture.h"

#include <functional>

namespace {

class SectorCommands : public ScriptedLayer {};

struct Operation {
    const char* name;
    std::function<DiskStatus()> run;
};

const Operation readOperation{"readSector", [] { return readSector(); }};
const Operation writeOperation{"writeSector", [] { return writeSector(0); }};
const Operation idOperation{"readSectorId", [] { return readSectorId(); }};

struct CommandCase {
    const char* name;
    std::function<DiskStatus()> run;
    uint8_t flags;
    Bytes expected;
};

TEST_F(SectorCommands, CommandBytesComeFromTheContext) {
    const CommandCase cases[] = {
        {"read, FM, head 0", [] { return readSector(); }, 0, {0x06, 0x01, 7, 0, 3, 1, 0x12, 0x0E, 0xFF}},
        {"read, MFM, head 1", [] { return readSector(); }, FLAG_DOUBLE_DENSITY | FLAG_SIDE,
         {0x46, 0x05, 7, 1, 3, 1, 0x12, 0x0E, 0xFF}},
        {"write, FM", [] { return writeSector(0); }, 0, {0x05, 0x01, 7, 0, 3, 1, 0x12, 0x0E, 0xFF}},
        {"write, MFM, head 1", [] { return writeSector(0); }, FLAG_DOUBLE_DENSITY | FLAG_SIDE,
         {0x45, 0x05, 7, 1, 3, 1, 0x12, 0x0E, 0xFF}},
        {"write deleted, FM", [] { return writeSector(1); }, 0, {0x09, 0x01, 7, 0, 3, 1, 0x12, 0x0E, 0xFF}},
        {"write deleted, MFM", [] { return writeSector(0xFF); }, FLAG_DOUBLE_DENSITY,
         {0x49, 0x01, 7, 0, 3, 1, 0x12, 0x0E, 0xFF}},
        {"only bit 0 chooses the mark", [] { return writeSector(0x02); }, 0,
         {0x05, 0x01, 7, 0, 3, 1, 0x12, 0x0E, 0xFF}},
        {"read ID, MFM, head 1", [] { return readSectorId(); }, FLAG_DOUBLE_DENSITY | FLAG_SIDE, {0x4A, 0x05}},
        {"read ID, FM", [] { return readSectorId(); }, 0, {0x0A, 0x01}},
        {"drive status, never MF", [] { return senseDriveStatus(); }, FLAG_DOUBLE_DENSITY | FLAG_SIDE,
         {0x04, 0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        driveContext.drive = 1;
        driveContext.flags = c.flags;
        driveContext.sector = 3;
        standOn(7);
        c.run();
        ASSERT_FALSE(pc().commands.empty());
        EXPECT_EQ(pc().commands.back(), c.expected);
    }
}

// On a double-stepped drive C is the logical track, the cylinder is doubled.
TEST_F(SectorCommands, DoubleSteppedDriveSeeksTheCylinderButAsksForTheTrack) {
    driveContext.driveTypes[0] = platform::DRIVE_TYPE_1200K;
    driveContext.track = 39;
    driveContext.sector = 1;
    readSector();
    EXPECT_EQ(pc().commandsWithCode(pc::CMD_SEEK).at(0)[2], 78);
    EXPECT_EQ(pc().commandsWithCode(pc::CMD_READ_DATA).at(0)[2], 39);
}

// positionHead (which programs the rate), the rate again, DMA, the command,
// the interrupt, the results.
TEST_F(SectorCommands, ReadAndWriteSetUpRateAndDmaBeforeTheCommand) {
    struct Case {
        Operation op;
        uint8_t mode;
    };
    for (const auto& c : {Case{readOperation, DMA_MODE_TO_MEMORY}, Case{writeOperation, DMA_MODE_FROM_MEMORY}}) {
        SCOPED_TRACE(c.op.name);
        scripted::reset();
        standOn(4);
        c.op.run();
        const auto& log = pc().log;
        std::vector<size_t> rates, modes, data;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].write && log[i].port == pc::PORT_CCR) rates.push_back(i);
            if (log[i].write && log[i].port == pc::PORT_DMA_MODE) modes.push_back(i);
            if (log[i].write && log[i].port == pc::PORT_DATA) data.push_back(i);
        }
        ASSERT_EQ(rates.size(), 2u);
        ASSERT_EQ(modes.size(), 1u);
        EXPECT_EQ(log[modes[0]].value, c.mode);
        EXPECT_LT(rates[1], modes[0]);
        EXPECT_LT(modes[0], data.front());
        EXPECT_EQ(pc().writesTo(pc::PORT_DMA_CH2_COUNT), (Bytes{0xFF, 0x00}));
        EXPECT_EQ(pc().readsOf(pc::PORT_DATA), 7u);
    }
}

TEST_F(SectorCommands, ReadIdMovesNoDataAndCopiesTheIdFieldWhateverTheStatus) {
    standOn(4);
    pc().responses[pc::CMD_READ_ID] = {{0x40, pc::ST1_MA, 0, 9, 8, 7, 6}};
    EXPECT_EQ(readSectorId(), STATUS_NOT_FOUND);
    EXPECT_EQ(Bytes(pc().transfer.begin(), pc().transfer.begin() + 4), (Bytes{9, 8, 7, 6}));
    EXPECT_TRUE(pc().writesTo(pc::PORT_DMA_MODE).empty());
}

struct MappingCase {
    const char* name;
    Bytes status;  // ST0, ST1, ST2
    DiskStatus read, write, id;
};

TEST_F(SectorCommands, ResultBitsFoldIntoTheStatus) {
    const MappingCase cases[] = {
        {"clean", {0x00, 0x00, 0x00}, 0x00, 0x00, 0x00},
        {"data error", {0x40, pc::ST1_DE, pc::ST2_DD}, 0x08, 0x08, 0x10},
        {"missing address mark", {0x40, pc::ST1_MA, 0x00}, 0x10, 0x10, 0x10},
        {"no data", {0x40, pc::ST1_ND, 0x00}, 0x10, 0x10, 0x10},
        {"missing data mark", {0x40, pc::ST1_MA, pc::ST2_MD}, 0x10, 0x10, 0x10},
        {"deleted mark", {0x00, 0x00, pc::ST2_CM}, 0x20, 0x00, 0x00},
        {"deleted mark and data error", {0x40, pc::ST1_DE, pc::ST2_CM | pc::ST2_DD}, 0x28, 0x08, 0x10},
        {"end of cylinder alone", {0x40, pc::ST1_EN, 0x00}, 0x00, 0x00, 0x00},
        // An abnormal end is never success: what ST0 and the rest of ST1 say.
        {"overrun", {0x40, pc::ST1_OR, 0x00}, 0x04, 0x04, 0x10},
        {"not writable", {0x40, pc::ST1_NW, 0x00}, 0x10, 0x40, 0x10},
        {"not writable with end of cylinder", {0x40, pc::ST1_NW | pc::ST1_EN, 0x00}, 0x00, 0x40, 0x00},
        {"invalid command", {0x80, 0x00, 0x00}, 0x80, 0x80, 0x80},
        {"ready line changed", {0xC0, 0x00, 0x00}, 0x80, 0x80, 0x80},
        {"not ready", {0x48, 0x00, 0x00}, 0x80, 0x80, 0x80},
        {"equipment check", {0x50, 0x00, 0x00}, 0x80, 0x80, 0x80},
        {"not ready on a normal end", {0x08, 0x00, 0x00}, 0x80, 0x80, 0x80},
        {"ST0 alone", {0xD8, 0x00, 0x00}, 0x80, 0x80, 0x80},
        {"abnormal end, no bit", {0x40, 0x00, 0x00}, 0x10, 0x10, 0x10},
        {"other ST2 bits", {0x40, 0x00, 0xBF}, 0x10, 0x10, 0x10},
        {"other ST2 bits on a normal end", {0x00, 0x00, 0xBF}, 0x00, 0x00, 0x00},
        {"deleted mark on an abnormal end", {0x40, 0x00, pc::ST2_CM}, 0x20, 0x10, 0x10},
        // DE without DD: the ID field's CRC failed, no data field was read.
        {"data error in an ID field", {0x40, pc::ST1_DE, 0x00}, 0x10, 0x08, 0x10},
    };
    for (const auto& c : cases) {
        for (const auto& [op, expected] : {std::pair{readOperation, c.read}, std::pair{writeOperation, c.write},
                                           std::pair{idOperation, c.id}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << op.name);
            scripted::reset();
            standOn(2);
            Bytes answer = c.status;
            answer.insert(answer.end(), {2, 0, 1, 1});
            for (uint8_t code : {pc::CMD_READ_DATA, pc::CMD_WRITE_DATA, pc::CMD_READ_ID})
                pc().responses[code] = {answer};
            EXPECT_EQ(op.run(), expected);
        }
    }
}

// A data command succeeds only when channel 2 moved the whole sector: the
// count read back after the result, low byte then high, is FFFFh.
TEST_F(SectorCommands, ATransferShortOfTheSectorIsLostData) {
    const Operation deletedWrite{"writeSector, deleted mark", [] { return writeSector(1); }};
    struct Case {
        const char* name;
        uint16_t countLeft;
        Bytes st;  // ST0 ST1 ST2
        DiskStatus read, write;
    };
    const Case cases[] = {
        {"whole sector", 0xFFFF, {0x00, 0, 0}, 0x00, 0x00},
        {"nothing moved", 0x00FF, {0x00, 0, 0}, 0x04, 0x04},
        {"one byte short", 0x0000, {0x00, 0, 0}, 0x04, 0x04},
        {"half a sector", 0x007F, {0x00, 0, 0}, 0x04, 0x04},
        // Both halves count.
        {"high byte short of FFh", 0xFEFF, {0x00, 0, 0}, 0x04, 0x04},
        {"low byte short of FFh", 0xFF7F, {0x00, 0, 0}, 0x04, 0x04},
        {"a CRC error with its data short", 0x0010, {0x40, pc::ST1_DE, pc::ST2_DD}, 0x0C, 0x0C},
        // A bad ID field: the read never reached a data field, so lost nothing.
        {"an ID field's CRC error, nothing moved", 0x00FF, {0x40, pc::ST1_DE, 0}, 0x10, 0x0C},
        // No data field reached: nothing to lose.
        {"not found", 0x00FF, {0x40, pc::ST1_ND, 0}, 0x10, 0x10},
        {"not writable", 0x00FF, {0x40, pc::ST1_NW, 0}, 0x10, 0x40},
    };
    for (const auto& c : cases) {
        for (const auto& [op, expected] : {std::pair{readOperation, c.read}, std::pair{writeOperation, c.write},
                                           std::pair{deletedWrite, c.write}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << op.name);
            scripted::reset();
            standOn(2);
            pc().dmaCount = c.countLeft;
            Bytes answer = c.st;
            answer.insert(answer.end(), {2, 0, 1, 1});
            for (uint8_t code : {pc::CMD_READ_DATA, pc::CMD_WRITE_DATA, pc::CMD_WRITE_DELETED_DATA})
                pc().responses[code] = {answer};
            EXPECT_EQ(op.run(), expected);
            // After the seventh result byte: the flip-flop reset, two reads of the count.
            const auto& log = pc().log;
            size_t last = 0;
            for (size_t i = 0; i < log.size(); ++i)
                if (!log[i].write && log[i].port == pc::PORT_DATA) last = i;
            ASSERT_EQ(log.size(), last + 4);
            EXPECT_TRUE(log[last + 1].write);
            EXPECT_EQ(log[last + 1].port, pc::PORT_DMA_CLEAR_FLIP_FLOP);
            for (size_t i : {last + 2, last + 3}) {
                EXPECT_FALSE(log[i].write);
                EXPECT_EQ(log[i].port, pc::PORT_DMA_CH2_COUNT);
                EXPECT_FALSE(log[i].interruptsEnabled) << "no interrupt between the two halves";
            }
        }
    }
    // READ ID moves no data: no count is read.
    scripted::reset();
    standOn(2);
    pc().dmaCount = 0x00FF;
    EXPECT_EQ(readSectorId(), 0);
    EXPECT_EQ(pc().readsOf(pc::PORT_DMA_CH2_COUNT), 0u);
}

// The operation stops where it failed: nothing after it is sent or read.
TEST_F(SectorCommands, FailuresGiveNotReady) {
    for (const auto& op : {readOperation, writeOperation, idOperation}) {
        SCOPED_TRACE(op.name);
        scripted::reset();
        standOn(2);
        std::fill(pc().transfer.begin(), pc().transfer.end(), 0x5A);
        pc().silentCommands = {pc::CMD_READ_DATA, pc::CMD_WRITE_DATA, pc::CMD_READ_ID};
        EXPECT_EQ(op.run(), STATUS_NOT_READY);
        EXPECT_EQ(pc().readsOf(pc::PORT_DATA), 0u);
        EXPECT_EQ(pc().transfer[0], 0x5A);

        scripted::reset();
        driveContext.track = 2;
        pc().silentCommands = {pc::CMD_RECALIBRATE};
        EXPECT_EQ(op.run(), STATUS_NOT_READY);
        EXPECT_EQ(pc().commands.size(), 1u);  // the RECALIBRATE alone
        EXPECT_TRUE(pc().writesTo(pc::PORT_DMA_MODE).empty());
    }
}

TEST_F(SectorCommands, DriveStatusReportsWriteProtectionOnlyAndPositionsNothing) {
    for (const auto& [st3, expected] : {std::pair<uint8_t, DiskStatus>{0x40, 0x40}, {0x7F, 0x40}, {0xBF, 0x00}, {0x00, 0x00}}) {
        SCOPED_TRACE(int(st3));
        scripted::reset();
        pc().responses[pc::CMD_SENSE_DRIVE_STATUS] = {{st3}};
        EXPECT_EQ(senseDriveStatus(), expected);
        EXPECT_EQ(pc().commands.size(), 1u);
        EXPECT_TRUE(pc().writesTo(pc::PORT_DOR).empty());
        EXPECT_TRUE(pc().writesTo(pc::PORT_CCR).empty());
        EXPECT_EQ(pc().ticks(), 0u);
    }
}

// The tables of the layer and of the BIOS data area stop at drive 3.
TEST_F(SectorCommands, DrivesAbove3AreNotReadyAndNothingIsTouched) {
    const Operation operations[] = {
        readOperation, writeOperation, idOperation,
        {"senseDriveStatus", [] { return senseDriveStatus(); }},
        {"formatTrack", [] { return formatTrack(6); }},
    };
    for (const auto& op : operations) {
        for (uint8_t drive : {4, 0x80, 0xFF}) {
            SCOPED_TRACE(testing::Message() << op.name << " drive " << int(drive));
            scripted::reset();
            driveContext = DriveContext{};
            driveContext.drive = drive;
            driveContext.track = 1;
            const Bytes image{0xFE, 1, 0, 1, 1, 0xFB};
            std::copy(image.begin(), image.end(), pc().transfer.begin());
            const auto memoryBefore = pc().memory;
            const auto bufferBefore = pc().transfer;
            EXPECT_EQ(op.run(), STATUS_NOT_READY);
            EXPECT_TRUE(pc().log.empty());
            EXPECT_TRUE(pc().memory == memoryBefore);
            EXPECT_TRUE(pc().transfer == bufferBefore);
        }
    }
}

}  // namespace
