#include "dos/transfer_place.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

struct Placement {
    uint16_t segment;
    uint16_t areaOffset;
    uint16_t expectedOffset;
};

// Load segments on both sides of the boundaries at 1 0000h and 2 0000h: the
// buffer stays in the first half until a boundary cuts it, then moves up.
TEST(TransferBufferPlacement, NeverCrossesA64KiBBoundary) {
    const uint16_t area = 0x2000;
    const uint16_t second = area + platform::TRANSFER_BUFFER_SIZE;
    const Placement cases[] = {
        {0x0000, area, area},
        {0x0C80, area, area},    // ends at FFFFh exactly
        {0x0C81, area, second},  // one paragraph later it would cross
        {0x0D00, area, second},
        {0x0DFF, area, second},
        {0x0E00, area, area},    // the area starts on the boundary
        {0x1C80, area, area},    // the same at 2 0000h
        {0x1C81, area, second},
        {0x9000, area, area},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.segment << ":" << c.areaOffset);
        uint16_t offset = dos::transferBufferOffset(c.segment, c.areaOffset, platform::TRANSFER_BUFFER_SIZE);
        EXPECT_EQ(offset, c.expectedOffset);
        EXPECT_TRUE(dos::withinOneDmaBlock(dos::dmaAddress(c.segment, offset), platform::TRANSFER_BUFFER_SIZE));
    }
}

// Every load segment a .COM could have, with the area at any even offset a
// program of ours could give it.
TEST(TransferBufferPlacement, EveryLoadSegmentFindsAPlaceInsideTheArea) {
    for (uint32_t segment = 0; segment <= 0xF000; segment += 0x7) {
        for (uint16_t area = 0x100; area < 0xC000; area += 0x0B32) {
            uint16_t offset = dos::transferBufferOffset(static_cast<uint16_t>(segment), area, platform::TRANSFER_BUFFER_SIZE);
            ASSERT_GE(offset, area);
            ASSERT_LE(offset + platform::TRANSFER_BUFFER_SIZE, area + 2 * platform::TRANSFER_BUFFER_SIZE);
            ASSERT_TRUE(dos::withinOneDmaBlock(dos::dmaAddress(static_cast<uint16_t>(segment), offset),
                                               platform::TRANSFER_BUFFER_SIZE))
                << std::hex << segment << ":" << area;
        }
    }
}

}  // namespace
