// The raw images QEMU's runs are built on, and the way back from them: the
// places of the sectors, the layouts a raw image cannot hold, and a round
// trip of every standard size.

#include "tools/qemurun/raw_image.h"

#include <gtest/gtest.h>

#include "tests/qemu/layouts.h"

namespace {

fixture::Layout layoutOf(uint8_t tracks, uint8_t sides, uint8_t sectors, media::RecordedRate rate) {
    return qemulayout::standard(tracks, sides, sectors, rate, 21);
}

const fixture::Layout K360 = layoutOf(40, 2, 9, media::RecordedRate::K300);

TEST(RawImage, PutsEachSectorAtTheStartOfItsSlot) {
    std::vector<uint8_t> image = rawimage::build(K360, 0xE5);
    ASSERT_EQ(image.size(), 368640u);
    // Cylinder 1, head 1, sector 3: ((1 x 2 + 1) x 9 + 2) x 512.
    const size_t slot = 14848;
    const media::SectorBytes data = fixture::makeSector(1, 1, 3, 1, K360.seed).data;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + slot));
    EXPECT_EQ(image[slot + 256], 0xE5);
    EXPECT_EQ(image[slot + 511], 0xE5);
    EXPECT_EQ(rawimage::slotTailDifference(image, rawimage::standardGeometries()[1], 0xE5), "");
    image[slot + 300] = 0;
    EXPECT_NE(rawimage::slotTailDifference(image, rawimage::standardGeometries()[1], 0xE5), "");
}

TEST(RawImage, GivesBackTheLayoutsDiskette) {
    const fixture::Layout layouts[] = {layoutOf(40, 1, 9, media::RecordedRate::K300), K360,
                                       layoutOf(80, 2, 9, media::RecordedRate::K250),
                                       layoutOf(80, 2, 18, media::RecordedRate::K500)};
    for (const fixture::Layout& layout : layouts) {
        std::vector<uint8_t> image = rawimage::build(layout, 0x00);
        rawimage::Geometry geometry{};
        ASSERT_TRUE(rawimage::geometryOfSize(image.size(), geometry)) << image.size();
        EXPECT_EQ(fixture::difference(fixture::makeDiskette(layout), rawimage::diskette(image, layout)), "")
            << geometry.name;
    }
}

TEST(RawImage, RefusesWhatARawImageCannotHold) {
    fixture::Layout interleaved = K360, fromZero = K360, large = K360, oneSide80 = K360, wrongRate = K360;
    interleaved.interleave = 2;
    fromZero.firstSector = 0;
    large.sizeCode = 2;
    oneSide80.tracks = 80;
    oneSide80.sides = 1;
    wrongRate.rate = media::RecordedRate::K250;
    for (const fixture::Layout& layout : {interleaved, fromZero, large, oneSide80, wrongRate}) {
        rawimage::Geometry geometry{};
        std::string reason;
        EXPECT_FALSE(rawimage::representable(layout, geometry, reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(rawimage::build(layout, 0).empty());
    }
    rawimage::Geometry geometry{};
    EXPECT_FALSE(rawimage::geometryOfSize(1228800, geometry));
    EXPECT_FALSE(rawimage::geometryOfSize(368640 + 512, geometry));
}

}  // namespace
