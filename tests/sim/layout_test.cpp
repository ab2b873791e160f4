#include <gtest/gtest.h>

#include "sim/rotation.h"
#include "tests/sim/sim_harness.h"

namespace {

using namespace simtest;
using V = std::vector<uint8_t>;
constexpr uint8_t MFM = pc::CMD_MF;
constexpr uint8_t FM = 0;

std::vector<uint8_t> ids(uint8_t c, uint8_t h, uint8_t count, uint8_t n = 1) {
    std::vector<uint8_t> out;
    for (uint8_t r = 1; r <= count; ++r) out.insert(out.end(), {c, h, r, n});
    return out;
}

TEST(Layout, LoadedTracksGetFormatGapsOrShorterOnes) {
    media::Track mfm = track(0, 0, 18);
    media::layOutLoadedTrack(mfm);
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(mfm.sectors[i].position, 146 + 338 * i);

    // Ten FM sectors do not fit with gap 3 of 14h; the diskette held them, so shorter gaps.
    media::Track fm = track(0, 0, 10, media::Recording::FM);
    media::layOutLoadedTrack(fm);
    EXPECT_EQ(fm.sectors[0].position, 73);
    const uint32_t last = fm.sectors[9].position + media::sectorRecordLength(media::FM_LAYOUT, fm.sectors[9]);
    EXPECT_LE(last, 3125u);
    EXPECT_GT(fm.sectors[1].position - fm.sectors[0].position, 33u + 256u);

    // More than a revolution holds: every ID field still has its own place.
    media::Track over = track(0, 0, 30);
    media::layOutLoadedTrack(over);
    for (size_t i = 1; i < 30; ++i) EXPECT_GT(over.sectors[i].position, over.sectors[i - 1].position);
    EXPECT_LT(over.sectors[29].position, 6250);
}

TEST(Layout, LoadedTenthFmSectorReadsWhole) {
    Machine m;
    media::Diskette d;
    d.tracks[{0, 0}] = track(0, 0, 10, media::Recording::FM);
    m.pc.insertDiskette(0, std::move(d));
    m.ready(0, pc::CCR_RATE_250K, 0);
    for (uint8_t r = 1; r <= 10; ++r) EXPECT_EQ(m.readData(FM, 0, 0, 0, r)[1], 0) << int(r);
}

TEST(Format, EighteenMfmSectorsFit) {
    Machine m;
    m.pc.insertDiskette(0, media::Diskette{});
    m.ready(0, pc::CCR_RATE_250K, 3);
    const sim::Nanoseconds start = m.pc.now();
    EXPECT_EQ(m.format(MFM, 0x04, ids(3, 1, 18)), (V{0x04, 0, 0, 3, 1, 18, 1}));
    const sim::Nanoseconds revolution = 200000000;  // 300 rpm
    EXPECT_GE(m.pc.now() - start, revolution) << "a format runs from index to index";
    EXPECT_LE(m.pc.now() - start, 2 * revolution + 1 * MS);

    media::Diskette* d = m.pc.diskette(0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->changed);
    const media::Track* t = d->find(3, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rate, media::RecordedRate::K250);
    EXPECT_EQ(t->recording, media::Recording::MFM);
    ASSERT_EQ(t->sectors.size(), 18u);
    for (uint8_t r = 1; r <= 18; ++r) {
        EXPECT_EQ(m.readData(MFM, 0x04, 3, 1, r), (V{0x04, 0, 0, uint8_t(r == 18 ? 4 : 3), 1,
                                                     uint8_t(r == 18 ? 1 : r + 1), 1}));
        EXPECT_EQ(m.buffer()[100], FILL);
    }
}

TEST(Format, TheIndexCutsTheTenthFmSectorAndStopsTheEleventh) {
    Machine m;
    m.pc.setDriveKind(0, sim::DRIVE_35_80_TRACK);
    m.pc.insertDiskette(0, media::Diskette{});
    m.ready(0, pc::CCR_RATE_250K, 0);
    EXPECT_EQ(m.format(FM, 0, ids(0, 0, 11))[0], 0);
    const media::Track* t = m.pc.diskette(0)->find(0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rate, media::RecordedRate::K250);
    EXPECT_EQ(t->sectors.size(), 10u) << "the eleventh is not reached";
    for (uint8_t r = 1; r <= 9; ++r) EXPECT_EQ(m.readData(FM, 0, 0, 0, r)[1], 0) << int(r);
    EXPECT_EQ(m.readData(FM, 0, 0, 0, 10), (V{0x40, 0x20, 0x20, 0, 0, 10, 1})) << "data cut by the index";
    EXPECT_EQ(m.readData(FM, 0, 0, 0, 11)[1], 0x04);
    // A write lays it whole; it runs into the track-start gap only.
    EXPECT_EQ(m.writeData(pc::CMD_WRITE_DATA, 0, 0, 0, 10)[1], 0);
    EXPECT_EQ(m.readData(FM, 0, 0, 0, 10), (V{0, 0, 0, 0, 0, 11, 1}));
    EXPECT_EQ(m.readData(FM, 0, 0, 0, 1)[1], 0);
    EXPECT_EQ(m.readData(MFM, 0, 0, 0, 1)[1], 0x01) << "FM track, MFM command";
}

TEST(Format, AWriteAcrossTheIndexDestroysTheFirstIdField) {
    Machine m;
    m.pc.insertDiskette(0, media::Diskette{});
    m.ready(0, pc::CCR_RATE_250K, 0);
    // 512-byte FM sectors: the sixth one's data field runs 318 bytes past the index.
    EXPECT_EQ(m.format(FM, 0, ids(0, 0, 6, 2), 0x14, 2)[0], 0);
    EXPECT_EQ(m.readData(FM, 0, 0, 0, 6, 2, 18, 512), (V{0x40, 0x20, 0x20, 0, 0, 6, 2}));
    EXPECT_EQ(m.readData(FM, 0, 0, 0, 1, 2, 18, 512)[1], 0);
    m.dma(0x4A, 512);
    m.sendAll({pc::CMD_WRITE_DATA, 0, 0, 0, 6, 2, 18, 0x0E, 0xFF});
    ASSERT_TRUE(m.waitForInterrupt());
    EXPECT_EQ(m.results()[1], 0);
    EXPECT_EQ(m.readData(FM, 0, 0, 0, 6, 2, 18, 512)[1], 0);
    EXPECT_EQ(m.readData(FM, 0, 0, 0, 1, 2, 18, 512)[1], 0x04) << "its ID field is gone";
    EXPECT_EQ(m.pc.diskette(0)->find(0, 0)->sectors.size(), 5u);
}

TEST(Format, AWriteOfTheLargestSizeCodeLaysTheWholeField) {
    // Size code 7 (16 KiB), the largest the size field gives, needs more than
    // a revolution: the write runs past the index and lays all of it.
    Machine m;
    m.pc.insertDiskette(0, media::Diskette{});
    m.ready(0, pc::CCR_RATE_250K, 0);
    EXPECT_EQ(m.format(MFM, 0, {0, 0, 1, 7}, 0x14, 7)[0], 0);
    constexpr uint32_t SIZE = 128u << 7;
    for (uint32_t i = 0; i < SIZE; ++i) m.buffer()[i] = static_cast<uint8_t>(i >> 8);
    m.dma(0x4A, SIZE);
    m.sendAll({pc::CMD_WRITE_DATA | MFM, 0, 0, 0, 1, 7, 1, 0x0E, 0xFF});
    ASSERT_TRUE(m.waitForInterrupt());
    EXPECT_EQ(m.results(), (V{0, 0, 0, 1, 0, 1, 7}));
    const media::Sector& s = m.pc.diskette(0)->find(0, 0)->sectors.at(0);
    ASSERT_EQ(s.data.size(), SIZE);
    EXPECT_EQ(s.data[SIZE - 1], 0x3F);
    EXPECT_FALSE(s.crcError());
}

TEST(Format, RefusesProtectedDisketteAndKeepsIdsAsGiven) {
    Machine m;
    media::Diskette d = diskette(2, 1, 9);
    d.writeProtected = true;
    m.pc.insertDiskette(0, std::move(d));
    m.ready(0, pc::CCR_RATE_250K, 1);
    const V refused = m.format(MFM, 0, ids(1, 0, 3));
    EXPECT_EQ(V(refused.begin(), refused.begin() + 3), (V{0x40, 0x02, 0}));
    EXPECT_EQ(m.pc.diskette(0)->find(1, 0)->sectors.size(), 9u);

    m.pc.diskette(0)->writeProtected = false;
    const std::vector<uint8_t> odd = {1, 0, 0xF8, 1, 7, 1, 0xFE, 3};
    EXPECT_EQ(m.format(MFM, 0, odd)[0], 0);
    const media::Track* t = m.pc.diskette(0)->find(1, 0);
    ASSERT_EQ(t->sectors.size(), 2u);
    EXPECT_EQ(t->sectors[1].c, 7);
    EXPECT_EQ(t->sectors[1].n, 3);
    EXPECT_EQ(t->sectors[1].data.size(), 256u) << "the data field has the command's size";
    // C 7 and H 1 are what the codec writes the image's cylinder and head maps from.
    EXPECT_EQ(t->sectors[1].h, 1);
    EXPECT_EQ(m.readId(MFM, 0)[1], 0);
}

}  // namespace
