// Formatting a side from a RawTrackImage, a byte picture of the track.
#include "tests/floppy/layer_fixture.h"

namespace {

constexpr uint8_t ID = 0xFE;
constexpr uint8_t FB = 0xFB;

class TrackFormatting : public ScriptedLayer {
protected:
    uint16_t lay(const Bytes& image) {
        std::copy(image.begin(), image.end(), pc().transfer.begin());
        return static_cast<uint16_t>(image.size());
    }
    // The sector numbers that got a deleted-mark write, in order.
    Bytes deletedWrites() const {
        Bytes sectors;
        for (const auto& c : scripted::machine().commandsWithCode(pc::CMD_WRITE_DELETED_DATA))
            sectors.push_back(c[4]);
        return sectors;
    }
    Bytes idList(size_t records) const {
        const auto& t = scripted::machine().transfer;
        return Bytes(t.begin(), t.begin() + 4 * records);
    }
};

// The image the writer lays: FE, track, head, sector number, 01, FB per sector.
Bytes writersRawTrackImage(uint8_t track, uint8_t head, const Bytes& sectors) {
    Bytes image;
    for (uint8_t r : sectors) image.insert(image.end(), {ID, track, head, r, 0x01, FB});
    return image;
}

Bytes writersIdList(uint8_t track, uint8_t head, const Bytes& sectors) {
    Bytes list;
    for (uint8_t r : sectors) list.insert(list.end(), {track, head, r, 0x01});
    return list;
}

TEST_F(TrackFormatting, WritersImageOf18SectorsFormatsThemInOrder) {
    const Bytes sectors{1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18};
    driveContext.flags = FLAG_DOUBLE_DENSITY | FLAG_SIDE;
    driveContext.drive = 1;
    driveContext.sector = 0x33;
    standOn(5);
    const Bytes image = writersRawTrackImage(5, 1, sectors);
    EXPECT_EQ(formatTrack(lay(image)), 0);

    EXPECT_EQ(idList(18), writersIdList(5, 1, sectors));
    // Behind the list the image's own bytes stay.
    EXPECT_EQ(Bytes(pc().transfer.begin() + 72, pc().transfer.begin() + 108),
              Bytes(image.begin() + 72, image.end()));
    EXPECT_EQ(pc().writesTo(pc::PORT_DMA_MODE), Bytes{DMA_MODE_FROM_MEMORY});
    EXPECT_EQ(pc().writesTo(pc::PORT_DMA_CH2_COUNT), (Bytes{71, 0}));
    const auto formats = pc().commandsWithCode(pc::CMD_FORMAT_TRACK);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0], (Bytes{0x4D, 0x05, 0x01, 0x12, 0x14, 0xF6}));
    EXPECT_TRUE(deletedWrites().empty());  // every record took the normal mark
    EXPECT_EQ(driveContext.sector, 0x33);
    // Positioning, the write-protect question, then the format.
    ASSERT_EQ(pc().commands.size(), 2u);
    EXPECT_EQ(pc().commands[0], (Bytes{pc::CMD_SENSE_DRIVE_STATUS, 0x05}));
}

TEST_F(TrackFormatting, FmSideZeroUsesTheFmCommand) {
    standOn(0);
    formatTrack(lay(writersRawTrackImage(0, 0, {1, 2, 3})));
    EXPECT_EQ(pc().commandsWithCode(pc::CMD_FORMAT_TRACK).at(0), (Bytes{0x0D, 0x00, 0x01, 0x03, 0x14, 0xF6}));
}

struct ScanCase {
    const char* name;
    uint8_t track;
    Bytes image;
    Bytes expectedIdList;
    Bytes expectedDeletedWrites;
};

TEST_F(TrackFormatting, ScanFindsTheTracksIdFieldsAndPairsThemWithMarks) {
    const ScanCase cases[] = {
        {"a deleted mark between normal ones", 4,
         {0x4E, ID, 4, 0, 1, 1, 0x4E, FB, 0x4E, ID, 4, 0, 2, 1, 0xF8, ID, 4, 0, 3, 1, FB},
         {4, 0, 1, 1, 4, 0, 2, 1, 4, 0, 3, 1}, {2}},
        {"each deleted kind", 4, {ID, 4, 0, 1, 1, 0xF9, ID, 4, 0, 2, 1, 0xFA, ID, 4, 0, 3, 1, 0xF8},
         {4, 0, 1, 1, 4, 0, 2, 1, 4, 0, 3, 1}, {1, 2, 3}},
        {"ID fields of other tracks are passed over", 4, {ID, 3, 0, 1, 1, FB, ID, 4, 0, 2, 1, FB, ID, 5, 0, 3, 1, FB},
         {4, 0, 2, 1}, {}},
        {"head byte and size code are laid as given", 4, {ID, 4, 1, 7, 3, FB}, {4, 1, 7, 3}, {}},
        {"sector number FBh counts as a mark too", 2, writersRawTrackImage(2, 0, {1, 0xFB, 3}),
         {2, 0, 1, 1, 2, 0, 0xFB, 1, 2, 0, 3, 1}, {}},
        // The F8h of record 1 takes entry 1; record 1's own FBh goes to record 2.
        {"sector number F8h shifts the pairing", 2, writersRawTrackImage(2, 0, {1, 0xF8, 3}),
         {2, 0, 1, 1, 2, 0, 0xF8, 1, 2, 0, 3, 1}, {0xF8}},
        {"sector number FEh on track 1 adds no sector", 1, writersRawTrackImage(1, 0, {1, 0xFE, 3}),
         {1, 0, 1, 1, 1, 0, 0xFE, 1, 1, 0, 3, 1}, {}},
        {"sector numbers FEh and F8h side by side on track 1", 1, writersRawTrackImage(1, 1, {0xFE, 0xF8, 2}),
         {1, 1, 0xFE, 1, 1, 1, 0xF8, 1, 1, 1, 2, 1}, {0xF8}},
        {"an ID mark among the last four bytes is passed over", 0, {ID, 0, 0, 1, 1, FB, ID, 0, 0, 2},
         {0, 0, 1, 1}, {}},
        {"an ID mark five bytes from the end counts", 0, {ID, 0, 0, 1, 1, ID, 0, 0, 2, 1},
         {0, 0, 1, 1, 0, 0, 2, 1}, {}},
        // A mark inside the first ID field must still be seen where the caller put it.
        {"marks inside an ID field keep their place", 0, {ID, 0, 0, 1, 0xF9, FB, ID, 0, 0, 2, 1, FB},
         {0, 0, 1, 0xF9, 0, 0, 2, 1}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        driveContext = DriveContext{};
        driveContext.sector = 0x77;
        standOn(c.track);
        EXPECT_EQ(formatTrack(lay(c.image)), 0);
        const size_t records = c.expectedIdList.size() / 4;
        EXPECT_EQ(idList(records), c.expectedIdList);
        const auto formats = pc().commandsWithCode(pc::CMD_FORMAT_TRACK);
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0][3], records);
        EXPECT_EQ(pc().writesTo(pc::PORT_DMA_CH2_COUNT).at(0), records * 4 - 1);
        EXPECT_EQ(deletedWrites(), c.expectedDeletedWrites);
        EXPECT_EQ(driveContext.sector, 0x77);
    }
}

TEST_F(TrackFormatting, DeletedMarkWritesUseTheTracksAddressAndTheBufferAsItStands) {
    driveContext.flags = FLAG_DOUBLE_DENSITY;
    standOn(9);
    formatTrack(lay({ID, 9, 0, 4, 1, 0xF8}));
    const auto writes = pc().commandsWithCode(pc::CMD_WRITE_DELETED_DATA);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (Bytes{0x49, 0x00, 9, 0, 4, 1, 0x12, 0x0E, 0xFF}));
}

TEST_F(TrackFormatting, The257thMarkGoesToEntry0Again) {
    Bytes image{ID, 0, 0, 1, 1};
    image.insert(image.end(), 256, FB);
    image.push_back(0xF9);
    standOn(0);
    EXPECT_EQ(formatTrack(lay(image)), 0);
    EXPECT_EQ(deletedWrites(), Bytes{1});  // record 0 took the F9h
}

// Records behind the last mark get the normal mark, not an earlier track's entry.
TEST_F(TrackFormatting, RecordsWithoutAMarkOfTheirOwnGetTheNormalMark) {
    standOn(0);
    formatTrack(lay({ID, 0, 0, 1, 1, 0xF8, ID, 0, 0, 2, 1, 0xF8, ID, 0, 0, 3, 1, 0xF8}));
    ASSERT_EQ(deletedWrites(), (Bytes{1, 2, 3}));
    scripted::reset();
    standOn(0);
    EXPECT_EQ(formatTrack(lay({ID, 0, 0, 1, 1, FB, ID, 0, 0, 2, 1, ID, 0, 0, 3, 1})), 0);
    EXPECT_TRUE(deletedWrites().empty());
}

TEST_F(TrackFormatting, ImagesWithoutAnIdFieldOfTheTrackTouchNothing) {
    for (const Bytes& image : {Bytes{}, writersRawTrackImage(3, 0, {1, 2}), Bytes{FB, 0xF8, ID}}) {
        scripted::reset();
        driveContext.track = 4;
        pc().responses[pc::CMD_SENSE_DRIVE_STATUS] = {{pc::ST3_WP}};
        const auto memoryBefore = pc().memory;
        EXPECT_EQ(formatTrack(lay(image)), 0);
        EXPECT_TRUE(pc().log.empty());
        EXPECT_TRUE(pc().memory == memoryBefore);
    }
}

TEST_F(TrackFormatting, WriteProtectedDisketteIsRefusedBeforeTheFormat) {
    standOn(3);
    pc().responses[pc::CMD_SENSE_DRIVE_STATUS] = {{pc::ST3_WP | pc::ST3_RY}};
    EXPECT_EQ(formatTrack(lay(writersRawTrackImage(3, 0, {1, 2}))), STATUS_WRITE_PROTECT);
    EXPECT_TRUE(pc().commandsWithCode(pc::CMD_FORMAT_TRACK).empty());
    EXPECT_TRUE(pc().writesTo(pc::PORT_DMA_MODE).empty());
}

TEST_F(TrackFormatting, FailuresBeforeAndDuringTheFormat) {
    // Positioning fails: no command of the format is sent.
    driveContext.track = 3;
    pc().silentCommands = {pc::CMD_RECALIBRATE};
    EXPECT_EQ(formatTrack(lay(writersRawTrackImage(3, 0, {1}))), STATUS_NOT_READY);
    EXPECT_TRUE(pc().commandsWithCode(pc::CMD_SENSE_DRIVE_STATUS).empty());

    // No interrupt after FORMAT A TRACK: no deleted marks.
    scripted::reset();
    standOn(3);
    pc().silentCommands = {pc::CMD_FORMAT_TRACK};
    EXPECT_EQ(formatTrack(lay({ID, 3, 0, 1, 1, 0xF8})), STATUS_NOT_READY);
    EXPECT_TRUE(deletedWrites().empty());

    // An abnormal end of the format is not judged; failed deleted-mark writes neither.
    scripted::reset();
    standOn(3);
    pc().responses[pc::CMD_FORMAT_TRACK] = {{0x40, pc::ST1_NW, 0, 0, 0, 0, 1}};
    pc().responses[pc::CMD_WRITE_DELETED_DATA] = {{0x40, pc::ST1_ND, 0, 0, 0, 0, 1}};
    EXPECT_EQ(formatTrack(lay({ID, 3, 0, 1, 1, 0xF8})), 0);
    EXPECT_EQ(deletedWrites(), Bytes{1});
}

// SC is one byte: 255 ID fields are the most one format can lay.
TEST_F(TrackFormatting, MoreIdFieldsThanTheSectorCountCarriesAreRefused) {
    Bytes image;
    // Sector numbers below F8h, so that none counts as a data mark.
    for (int i = 0; i < 255; ++i) image.insert(image.end(), {ID, 0, 0, static_cast<uint8_t>(i % 0xF8), 1});
    standOn(0);
    EXPECT_EQ(formatTrack(lay(image)), 0);
    EXPECT_EQ(pc().commandsWithCode(pc::CMD_FORMAT_TRACK).at(0)[3], 255);
    EXPECT_EQ(pc().writesTo(pc::PORT_DMA_CH2_COUNT), (Bytes{0xFB, 0x03}));  // 1020 bytes

    scripted::reset();
    image.insert(image.end(), {ID, 0, 0, 0xFF, 1});
    standOn(0);
    const uint16_t length = lay(image);
    const auto bufferBefore = pc().transfer;
    EXPECT_EQ(formatTrack(length), STATUS_NOT_READY);
    EXPECT_TRUE(pc().log.empty());
    EXPECT_TRUE(pc().transfer == bufferBefore);
}

TEST_F(TrackFormatting, ImagesLongerThanTheBufferAreRefused) {
    standOn(0);
    lay(writersRawTrackImage(0, 0, {1}));
    EXPECT_EQ(formatTrack(platform::TRANSFER_BUFFER_SIZE + 1), STATUS_NOT_READY);
    EXPECT_TRUE(pc().log.empty());
}

}  // namespace
