// A sector's bytes live inline up to 256 bytes and on the heap beyond: every
// change of size across that line must keep the bytes a std::vector would keep.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "media/diskette.h"

namespace {

using media::SectorBytes;

std::vector<uint8_t> counting(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

TEST(SectorBytes, ResizeKeepsWhatAVectorKeeps) {
    struct Case {
        size_t from, to;
    };
    // Inline to inline, inline to heap, heap to heap (both ways), heap to inline, to empty.
    const Case cases[] = {{128, 256}, {256, 128}, {256, 512}, {128, 8192}, {512, 1024},
                          {1024, 512}, {512, 256}, {8192, 1}, {512, 0}, {0, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        SectorBytes bytes(counting(c.from, 0x31));
        std::vector<uint8_t> expected = counting(c.from, 0x31);
        bytes.resize(c.to, 0xE5);
        expected.resize(c.to, 0xE5);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(bytes.size(), c.to);
    }
}

TEST(SectorBytes, CopiesAndMovesAreIndependentOfTheirSource) {
    for (size_t size : {size_t{128}, size_t{256}, size_t{512}, size_t{4096}}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> expected = counting(size, 7);
        SectorBytes source(expected);
        SectorBytes copy = source;
        source[0] = 0xAA;
        EXPECT_EQ(copy, expected);
        SectorBytes moved = std::move(copy);
        EXPECT_EQ(moved, expected);
        EXPECT_TRUE(copy.empty());
        // Assignment over bytes of the other kind (heap over inline and back).
        SectorBytes small(16, 0x11), large(1024, 0x22);
        small = moved;
        large = moved;
        EXPECT_EQ(small, expected);
        EXPECT_EQ(large, expected);
        moved.assign(3, 0x5A);
        EXPECT_EQ(moved, (std::vector<uint8_t>{0x5A, 0x5A, 0x5A}));
        EXPECT_EQ(small, expected);
    }
}

}  // namespace
