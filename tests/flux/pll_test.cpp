// The loop and the revolutions' decoding on flux a real drive would give:
// the edge of what it reads, the rate it finds, and what each revolution
// keeps of a sector that is weak, bad once, across the index or without a
// good ID.
#include <gtest/gtest.h>

#include "media/flux/pll.h"
#include "media/flux/flux_decoder.h"
#include "media/track_layout.h"
#include "tests/flux/decoded.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/flux_fixture.h"

namespace {

using media::flux::DecodedFluxTrack;
using media::flux::FluxTrack;
using fixture::flux::FluxOptions;

media::Track oneTrack(media::Recording recording, media::RecordedRate rate, uint8_t sectors, uint8_t interleave = 1) {
    fixture::Layout layout;
    layout.tracks = 1;
    layout.sides = 1;
    layout.sectors = sectors;
    layout.firstSector = 1;
    layout.interleave = interleave;
    layout.sizeCode = 1;
    layout.recording = recording;
    layout.rate = rate;
    layout.seed = 7;
    return fixture::makeDiskette(layout).tracks.begin()->second;
}

DecodedFluxTrack decode(const media::Track& track, const FluxOptions& options) {
    FluxTrack flux;
    std::string error;
    EXPECT_TRUE(fixture::flux::trackFlux(track, options, flux, error)) << error;
    DecodedFluxTrack decoded;
    EXPECT_TRUE(media::flux::decodeFluxTrack(flux, decoded));
    return decoded;
}

const media::Sector* findRecord(const media::flux::RevolutionSectors& revolution, uint8_t r) {
    for (const media::Sector& s : revolution.sectors)
        if (s.r == r) return &s;
    return nullptr;
}

// Each index pulse falls in the cell of the interval it lies in: within a
// run of blocks, within two intervals of over a second each (whose sum
// needs 64 bits), and after the last transition, at the clock the loop
// ended with. The intervals are whole cells, so the clock never moves.
TEST(FluxPll, PlacesEachIndexInItsCell) {
    constexpr uint32_t CELL = 2000, SHORT = 2 * CELL, LONG_CELLS = 1'073'741, LONG = LONG_CELLS * CELL;
    FluxTrack flux;
    flux.intervals.assign(1000, SHORT);
    flux.intervals.insert(flux.intervals.end(), 2, LONG);
    flux.intervals.insert(flux.intervals.end(), 1000, SHORT);
    const uint64_t longStart = 1000 * SHORT, end = 2000 * uint64_t{SHORT} + 2 * uint64_t{LONG};
    const uint32_t total = 4000 + 2 * LONG_CELLS;
    struct Case {
        uint64_t time;
        uint32_t cell;
    } cases[] = {
        {0, 0},                                    // within the first interval
        {500 * SHORT, 1000},                       // at a transition: the next interval's first cell
        {500 * SHORT + CELL + 1, 1001},            // within one
        {longStart + LONG / 2, 2000 + LONG_CELLS / 2},
        {longStart + LONG + 1000, 2000 + LONG_CELLS},  // half a cell into the second
        {end + 1000 * CELL, total + 1000},         // after the last transition
    };
    for (const Case& c : cases) flux.indexTimes.push_back(c.time);
    media::flux::TrackCells cells;
    const media::flux::CellRate rate{media::Recording::MFM, media::RecordedRate::K250, CELL};
    ASSERT_TRUE(media::flux::runPll(flux, rate, {}, cells));
    EXPECT_EQ(cells.cells.cells, total);
    ASSERT_EQ(cells.indexCells.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cells.indexCells[i], cases[i].cell) << "index at " << cases[i].time;
}

// Measured with seeds 1 to 3 (jitter in cells of the recording, each
// transition moved up to that either way; drift a swing of the speed once
// a revolution): MFM reads to 0.24 of a cell of jitter (the window allows
// just under 0.25: an interval is off by twice a transition's jitter) and
// 11.5 % of drift, FM to 0.19 and 14 %. A steady speed error is the rate
// found, whatever it is. Past the edge the rows must fail, or the table
// would prove nothing.
TEST(FluxPll, ReadsUpToItsMeasuredEdge) {
    using media::Recording;
    using media::RecordedRate;
    struct Case {
        const char* name;
        Recording recording;
        RecordedRate rate;
        double speed, drift, jitter;
        bool reads;
    };
    const Case cases[] = {
        {"MFM 250 exact", Recording::MFM, RecordedRate::K250, 0, 0, 0, true},
        {"MFM 250 6 % fast, 2 % drift", Recording::MFM, RecordedRate::K250, 0.06, 0.02, 0.10, true},
        {"MFM 250 6 % slow, 2 % drift", Recording::MFM, RecordedRate::K250, -0.06, 0.02, 0.10, true},
        {"MFM 500 jitter at the edge", Recording::MFM, RecordedRate::K500, 0, 0, 0.24, true},
        {"MFM 250 jitter past the edge", Recording::MFM, RecordedRate::K250, 0, 0, 0.32, false},
        {"MFM 250 drift at the edge", Recording::MFM, RecordedRate::K250, 0, 0.115, 0, true},
        {"MFM 250 drift past the edge", Recording::MFM, RecordedRate::K250, 0, 0.20, 0, false},
        {"MFM 300 3 % fast, jitter 0.2", Recording::MFM, RecordedRate::K300, 0.03, 0.01, 0.20, true},
        {"FM 250 jitter at the edge", Recording::FM, RecordedRate::K250, 0, 0, 0.19, true},
        {"FM 250 jitter past the edge", Recording::FM, RecordedRate::K250, 0, 0, 0.28, false},
        {"FM 500 drift at the edge", Recording::FM, RecordedRate::K500, 0, 0.14, 0, true},
        {"FM 500 8 % slow", Recording::FM, RecordedRate::K500, -0.08, 0, 0.05, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const media::Track track = oneTrack(c.recording, c.rate, c.recording == Recording::MFM ? 16 : 8);
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            FluxOptions options;
            options.speedError = c.speed;
            options.drift = c.drift;
            options.jitterNs = c.jitter * media::flux::nominalCellNs(c.recording, c.rate);
            options.seed = seed;
            const DecodedFluxTrack decoded = decode(track, options);
            bool all = decoded.revolutions.size() == options.revolutions;
            for (const auto& revolution : decoded.revolutions)
                all = all && flux_test::difference(track, revolution).empty();
            if (c.reads) {
                EXPECT_TRUE(all) << "seed " << seed;
            } else if (!all) {
                break;
            } else if (seed == 3) {
                ADD_FAILURE() << "read every seed past the edge";
            }
        }
    }
}

TEST(FluxPll, FindsRecordingAndRate) {
    for (media::Recording recording : {media::Recording::FM, media::Recording::MFM})
        for (media::RecordedRate rate : {media::RecordedRate::K250, media::RecordedRate::K300, media::RecordedRate::K500}) {
            SCOPED_TRACE(testing::Message() << int(recording) << " " << int(rate));
            FluxOptions options;
            options.speedError = 0.04;
            const DecodedFluxTrack decoded = decode(oneTrack(recording, rate, 5), options);
            EXPECT_EQ(decoded.rate.recording, recording);
            EXPECT_EQ(decoded.rate.rate, rate);
            EXPECT_NEAR(decoded.rate.cellNs, media::flux::nominalCellNs(recording, rate) / 1.04,
                        media::flux::nominalCellNs(recording, rate) * 0.01);
        }
}

TEST(FluxPll, NoiseIsAnUnformattedTrack) {
    FluxTrack flux;
    flux.indexTimes = {0, 200'000'000};
    DecodedFluxTrack decoded;
    ASSERT_TRUE(media::flux::decodeFluxTrack(flux, decoded));
    EXPECT_FALSE(decoded.formatted);
    // A whole revolution of noise: intervals of any length, no field.
    fixture::flux::FluxOptions options;
    options.weakCount = UINT32_MAX;
    decoded = decode(oneTrack(media::Recording::MFM, media::RecordedRate::K250, 9), options);
    for (const auto& revolution : decoded.revolutions) EXPECT_TRUE(revolution.sectors.empty());
}

// Each revolution keeps its own copy of every sector: bad in one, good in
// the others; a weak sector bad in all; one across the index whole in
// every revolution; an ID whose CRC fails listed apart.
TEST(FluxRevolutions, KeepWhatEachRevolutionGave) {
    const media::Track track = oneTrack(media::Recording::MFM, media::RecordedRate::K250, 16, 3);
    {
        SCOPED_TRACE("a CRC error in revolution 1 only");
        FluxOptions options;
        options.crcErrorRevolution = 1;
        options.crcErrorRecord = 5;
        const DecodedFluxTrack decoded = decode(track, options);
        ASSERT_EQ(decoded.revolutions.size(), 3u);
        for (size_t r = 0; r < 3; ++r) {
            const media::Sector* s = findRecord(decoded.revolutions[r], 5);
            ASSERT_TRUE(s);
            EXPECT_EQ(s->crcError(), r == 1);
            EXPECT_EQ(findRecord(decoded.revolutions[r], 6)->crcError(), false);
        }
    }
    {
        SCOPED_TRACE("a weak area in one sector's data");
        const media::Track laid = [&] {
            media::Track t = track;
            media::layOutLoadedTrack(t);
            return t;
        }();
        const media::Sector& weakSector = laid.sectors[4];
        FluxOptions options;
        options.weakFirst = (weakSector.position + media::MFM_LAYOUT.dataOffset + 40) * media::CELLS_PER_BYTE;
        options.weakCount = 64;
        const DecodedFluxTrack decoded = decode(laid, options);
        for (const auto& revolution : decoded.revolutions) {
            ASSERT_EQ(revolution.sectors.size(), track.sectors.size());
            for (const media::Sector& s : revolution.sectors) EXPECT_EQ(s.crcError(), s.r == weakSector.r) << int(s.r);
        }
    }
    // Flux past the last index: enough for the sector across it, none, and
    // less than the sector needs (the last revolution then reads as a loop).
    for (const uint32_t tail : {600u, 0u, 20u}) {
        SCOPED_TRACE("the index across a sector's data, " + std::to_string(tail) + " bytes past the last index");
        media::Track laid = track;
        media::layOutLoadedTrack(laid);
        FluxOptions options;
        options.indexShiftBytes = laid.sectors[6].position + media::MFM_LAYOUT.dataOffset + 100;
        options.tailBytes = tail;
        const DecodedFluxTrack decoded = decode(laid, options);
        for (const auto& revolution : decoded.revolutions) {
            EXPECT_EQ(flux_test::differenceRotated(laid, revolution), "");
            // The sector cut by the index comes last, before the index.
            EXPECT_EQ(revolution.sectors.back().r, laid.sectors[6].r);
            EXPECT_EQ(revolution.sectors.back().position,
                      laid.sectors[6].position + fixture::flux::bytesPerRevolution(laid.recording, laid.rate) -
                          options.indexShiftBytes);
        }
    }
    for (const media::Recording recording : {media::Recording::FM, media::Recording::MFM}) {
        // From the first sync byte to the mark itself.
        const media::TrackFormat& format = media::formatOf(recording);
        for (const uint32_t into : {0u, 2u, format.syncBytes - 1u, uint32_t{format.syncBytes} + format.markSyncs})
        for (const uint32_t tail : {600u, 0u, 20u}) {
            SCOPED_TRACE("the index " + std::to_string(into) + " bytes into the sync ahead of an ID mark, " +
                         std::to_string(tail) + " bytes past the last index: the sector once in each revolution");
            media::Track laid = oneTrack(recording, media::RecordedRate::K250, 8, 3);
            media::layOutLoadedTrack(laid);
            FluxOptions options;
            options.indexShiftBytes = laid.sectors[5].position + into;
            options.tailBytes = tail;
            const DecodedFluxTrack decoded = decode(laid, options);
            for (const auto& revolution : decoded.revolutions) {
                EXPECT_EQ(revolution.sectors.size(), laid.sectors.size());
                EXPECT_EQ(flux_test::differenceRotated(laid, revolution), "");
            }
        }
    }
    {
        SCOPED_TRACE("the index across a sector of 2048 bytes");
        fixture::Layout layout;
        layout.tracks = 1;
        layout.sectors = 2;
        layout.sizeCode = 4;
        layout.recording = media::Recording::MFM;
        media::Track big = fixture::makeDiskette(layout).tracks.begin()->second;
        media::layOutLoadedTrack(big);
        FluxOptions options;
        options.indexShiftBytes = big.sectors[1].position + media::MFM_LAYOUT.dataOffset + 8;
        options.tailBytes = 2500;
        const DecodedFluxTrack decoded = decode(big, options);
        for (const auto& revolution : decoded.revolutions) EXPECT_EQ(flux_test::differenceRotated(big, revolution), "");
    }
    {
        SCOPED_TRACE("an ID whose CRC fails");
        media::Track laid = track;
        for (media::Sector& s : laid.sectors)
            if (s.r == 9) s.idState = media::IdState::CrcError;
        const DecodedFluxTrack decoded = decode(laid, {});
        const DecodedFluxTrack whole = decode(track, {});
        // Kept with its state, where the good ID would be, in every
        // revolution, for the drive to meet.
        for (size_t r = 0; r < decoded.revolutions.size(); ++r) {
            const media::Sector* bad = findRecord(decoded.revolutions[r], 9);
            ASSERT_TRUE(bad);
            EXPECT_TRUE(bad->idCrcError());
            EXPECT_EQ(bad->position, findRecord(whole.revolutions[r], 9)->position);
            EXPECT_EQ(decoded.revolutions[r].sectors.size(), laid.sectors.size());
        }
    }
}

// Positions are those the track was laid with, so that the drive can play
// each revolution's sectors where the capture has them.
TEST(FluxRevolutions, KeepThePositionsTheCaptureHas) {
    for (media::Recording recording : {media::Recording::FM, media::Recording::MFM}) {
        media::Track track = oneTrack(recording, media::RecordedRate::K250, 8, 2);
        media::layOutLoadedTrack(track);
        FluxOptions options;
        options.jitterNs = 200;
        options.speedError = 0.03;
        const DecodedFluxTrack decoded = decode(track, options);
        ASSERT_FALSE(decoded.revolutions.empty());
        for (const auto& revolution : decoded.revolutions) {
            ASSERT_EQ(revolution.sectors.size(), track.sectors.size());
            for (size_t i = 0; i < track.sectors.size(); ++i)
                EXPECT_EQ(revolution.sectors[i].position, track.sectors[i].position) << i;
        }
    }
}

}  // namespace
