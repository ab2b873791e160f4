// The track's bit stream: cells of the marks as the documents draw them, the
// CRC of fields met on real diskettes, and tracks through cells and back as
// a controller would read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/crc.h"
#include "media/track_layout.h"
#include "media/track_decoder.h"
#include "media/track_encoder.h"
#include "tools/fixture/fixture.h"

namespace {

using media::CellStream;
using media::Recording;

// The 16 cells of a byte as the documents write them: clock and data cells
// interleaved, the first cell leftmost.
TEST(Cells, AddressMarksHaveTheDocumentedPatterns) {
    struct Case {
        const char* name;
        uint16_t cells, expected;
    } cases[] = {
        {"FM ID mark FE, clock C7", media::fmCells(0xFE, 0xC7), 0xF57E},
        {"FM data mark FB, clock C7", media::fmCells(0xFB, 0xC7), 0xF56F},
        {"FM deleted data mark F8, clock C7", media::fmCells(0xF8, 0xC7), 0xF56A},
        {"FM index mark FC, clock D7", media::fmCells(0xFC, 0xD7), 0xF77A},
        {"FM gap byte FF, clock FF", media::fmCells(0xFF, 0xFF), 0xFFFF},
        {"MFM A1 with all clocks", media::mfmCells(0xA1, false), 0x44A9},
        {"MFM sync A1 (a clock missing)", media::MFM_SYNC, 0x4489},
        {"MFM sync C2 (a clock missing)", media::MFM_INDEX_SYNC, 0x5224},
        {"MFM 4E after a 0 bit", media::mfmCells(0x4E, false), 0x9254},
        {"MFM 00 after a 1 bit", media::mfmCells(0x00, true), 0x2AAA},
        {"MFM 00 after a 0 bit", media::mfmCells(0x00, false), 0xAAAA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cells, c.expected);
    }
}

TEST(Crc, CcittOfTheCheckStringAndOfIdFieldsFromRealDiskettes) {
    const std::string check = "123456789";
    EXPECT_EQ(media::crcCcitt(media::CRC_PRESET, reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0x29B1);
    // ID fields of a 1.44 MB diskette as a capture shows them, CRC included.
    struct Case {
        uint8_t r;
        uint16_t crc;
    } cases[] = {{0x01, 0xCA6F}, {0x07, 0x60C9}, {0x08, 0x70F7}, {0x12, 0x9C4F}};
    for (const Case& c : cases) {
        const uint8_t field[] = {0xA1, 0xA1, 0xA1, 0xFE, 0x00, 0x00, c.r, 0x02};
        EXPECT_EQ(media::crcCcitt(media::CRC_PRESET, field, sizeof field), c.crc) << "R=" << int(c.r);
    }
}

// The data byte of the 16 cells from `at`: the data cells.
uint8_t byteAt(const CellStream& cells, uint32_t at) {
    const uint16_t c = media::cellsAt(cells, at);
    uint8_t data = 0;
    for (int bit = 7; bit >= 0; --bit) data = static_cast<uint8_t>(data << 1 | ((c >> (2 * bit)) & 1));
    return data;
}

media::Track trackOf(Recording recording, uint8_t sectors, uint8_t sizeCode = 1) {
    fixture::Layout layout;
    layout.recording = recording;
    layout.sectors = sectors;
    layout.firstSector = 1;
    layout.sizeCode = sizeCode;
    return fixture::makeTrack(layout, 0, 0);
}

CellStream encoded(const media::Track& track, uint32_t bytesPerRevolution) {
    CellStream cells;
    std::string error;
    EXPECT_TRUE(media::encodeTrack(track, bytesPerRevolution, cells, error)) << error;
    return cells;
}

media::DecodedTrack decoded(const CellStream& cells, Recording recording, std::vector<media::CellRange> weak = {}) {
    media::DecodedTrack out;
    media::decodeTrack(cells, recording, weak, out);
    return out;
}

std::string sameSectors(const media::Track& expected, const std::vector<media::Sector>& actual) {
    media::Diskette a, b;
    a.tracks[{0, 0}] = expected;
    b.tracks[{0, 0}] = expected;
    b.tracks[{0, 0}].sectors = actual;
    return fixture::difference(a, b);
}

TEST(EncodeTrack, MfmTrackHasTheFormatLayoutMarksAndCrc) {
    const media::Track track = trackOf(Recording::MFM, 18);
    const CellStream cells = encoded(track, 6250);
    ASSERT_EQ(cells.cells, 6250u * 16);
    const uint32_t B = 16;  // cells a byte
    // Gap 4a of 80 4E, 12 zeros, three C2 syncs, the index mark, gap 1.
    EXPECT_EQ(media::cellsAt(cells, 1 * B), 0x9254);
    EXPECT_EQ(byteAt(cells, 79 * B), 0x4E);
    EXPECT_EQ(byteAt(cells, 80 * B), 0x00);
    for (uint32_t i = 92; i < 95; ++i) EXPECT_EQ(media::cellsAt(cells, i * B), 0x5224) << i;
    EXPECT_EQ(byteAt(cells, 95 * B), 0xFC);
    // The first sector at 146: 12 zeros, three A1 syncs, FE, C H R N, the CRC.
    const uint32_t s = 146 * B;
    EXPECT_EQ(byteAt(cells, s), 0x00);
    for (uint32_t i = 12; i < 15; ++i) EXPECT_EQ(media::cellsAt(cells, s + i * B), 0x4489) << i;
    std::vector<uint8_t> id;
    for (uint32_t i = 15; i < 22; ++i) id.push_back(byteAt(cells, s + i * B));
    const uint16_t crc = media::crcCcitt(media::CRC_PRESET, std::vector<uint8_t>{0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 1, 1}.data(), 8);
    EXPECT_EQ(id, (std::vector<uint8_t>{0xFE, 0, 0, 1, 1, uint8_t(crc >> 8), uint8_t(crc)}));
    // Gap 2 of 22, 12 zeros, the syncs and the data mark at 59, data at 60.
    EXPECT_EQ(byteAt(cells, s + 22 * B), 0x4E);
    EXPECT_EQ(media::cellsAt(cells, s + 56 * B), 0x4489);
    EXPECT_EQ(byteAt(cells, s + 59 * B), 0xFB);
    EXPECT_EQ(byteAt(cells, s + 60 * B), track.sectors[0].data[0]);
    // The next sector 338 bytes on (gap 3 of 14h).
    EXPECT_EQ(media::cellsAt(cells, s + (338 + 12) * B), 0x4489);
}

TEST(EncodeTrack, FmTrackHasItsMarksWithTheirClocks) {
    const CellStream cells = encoded(trackOf(Recording::FM, 9), 3125);
    const uint32_t B = 16;
    EXPECT_EQ(media::cellsAt(cells, 0), 0xFFFF);             // gap 4a: FF
    EXPECT_EQ(media::cellsAt(cells, 40 * B), 0xAAAA);        // 6 zeros
    EXPECT_EQ(media::cellsAt(cells, 46 * B), 0xF77A);        // index mark
    EXPECT_EQ(media::cellsAt(cells, (73 + 6) * B), 0xF57E);  // ID mark of the first sector
    EXPECT_EQ(media::cellsAt(cells, (73 + 30) * B), 0xF56F); // its data mark
}

TEST(DecodeTrack, FindsWhatWasLaidEveryKindOfSector) {
    struct Case {
        const char* name;
        Recording recording;
        uint8_t sectors, sizeCode;
        uint32_t revolution;
    } cases[] = {
        {"MFM 18 x 256", Recording::MFM, 18, 1, 6250},   {"FM 10 x 256", Recording::FM, 10, 1, 3125},
        {"MFM 26 x 128", Recording::MFM, 26, 0, 6250},   {"MFM 9 x 512", Recording::MFM, 9, 2, 6250},
        {"MFM 1 x 4096", Recording::MFM, 1, 5, 6250},    {"FM 1 x 2048", Recording::FM, 1, 4, 3125},
        {"MFM 2 x 8192 (past a revolution)", Recording::MFM, 2, 6, 6250},
        {"MFM 18 x 512, high density", Recording::MFM, 18, 2, 12500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media::Track track = trackOf(c.recording, c.sectors, c.sizeCode);
        // Every condition: deleted, CRC error, both, no data, odd IDs, a bad ID CRC.
        if (c.sectors >= 4) {
            track.sectors[0].mark = media::DataMark::Deleted;
            track.sectors[1].state = media::SectorState::CrcError;
            track.sectors[2].mark = media::DataMark::Deleted;
            track.sectors[2].state = media::SectorState::CrcError;
            track.sectors[3].state = media::SectorState::NoData;
            track.sectors[3].data.clear();
            track.sectors[3].c = 0xFF;
            track.sectors[3].h = 0x23;
        }
        // An ID field laid with a bad CRC comes back as one, its bytes and data as laid.
        if (c.sectors >= 5) track.sectors[4].idState = media::IdState::CrcError;
        const media::DecodedTrack found = decoded(encoded(track, c.revolution), c.recording);
        EXPECT_TRUE(found.formatted);
        EXPECT_EQ(sameSectors(track, found.sectors), "");
        // Not in the other recording.
        EXPECT_TRUE(decoded(encoded(track, c.revolution), c.recording == Recording::MFM ? Recording::FM
                                                                                      : Recording::MFM)
                        .sectors.empty());
    }
}

TEST(DecodeTrack, PositionsAreTheLayoutsAndAreKeptWhenTheyFit) {
    media::Track track = trackOf(Recording::MFM, 9, 2);
    for (size_t i = 0; i < 9; ++i) track.sectors[i].position = static_cast<uint16_t>(200 + i * 650);
    const media::DecodedTrack found = decoded(encoded(track, 6250), Recording::MFM);
    ASSERT_EQ(found.sectors.size(), 9u);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(found.sectors[i].position, 200 + i * 650) << i;

    // Positions that overlap are laid as a loaded track is.
    track.sectors[1].position = 210;
    const media::DecodedTrack relaid = decoded(encoded(track, 6250), Recording::MFM);
    media::Track loaded = track;
    media::layOutLoadedTrack(loaded);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(relaid.sectors[i].position, loaded.sectors[i].position) << i;
}

// A copy of cells from any cell to any cell, against one cell at a time:
// the cells copied land where they should, those around them are left, and
// no byte past the source's last cell is read (the address sanitizer
// watches the source's end).
TEST(Cells, CopyFromAnyCellToAnyCell) {
    const std::vector<uint8_t> source = [] {
        std::vector<uint8_t> bytes(40);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        return bytes;
    }();
    const auto cell = [](const std::vector<uint8_t>& bytes, uint32_t at) { return (bytes[at / 8] >> (at % 8)) & 1; };
    const uint32_t sourceCells = static_cast<uint32_t>(source.size() * 8);
    for (uint32_t from : {0u, 1u, 3u, 7u, 8u, 13u})
        for (uint32_t to : {0u, 5u, 8u, 11u})
            for (uint32_t count : {0u, 1u, 7u, 8u, 9u, 63u, 64u, sourceCells - from}) {
                std::vector<uint8_t> target(source.size() + 4, 0xA5);
                const std::vector<uint8_t> before = target;
                media::copyCells(source.data(), from, target.data(), to, count);
                for (uint32_t at = 0; at < target.size() * 8; ++at) {
                    const bool copied = at >= to && at < to + count;
                    ASSERT_EQ(cell(target, at), copied ? cell(source, from + at - to) : cell(before, at))
                        << "from " << from << " to " << to << " count " << count << " cell " << at;
                }
            }
}

// Cells shifted by `by` cells: what a capture not aligned to bytes holds.
CellStream shifted(const CellStream& cells, uint32_t by) {
    CellStream out;
    out.cells = cells.cells + by;
    out.bytes.assign((out.cells + 7) / 8, 0);
    media::copyCells(cells.bytes.data(), 0, out.bytes.data(), by, cells.cells);
    return out;
}

// The same cells started `at` cells later: the track's loop cut elsewhere.
CellStream rotated(const CellStream& cells, uint32_t at) {
    CellStream out;
    out.cells = cells.cells;
    out.bytes.assign(cells.bytes.size(), 0);
    media::copyCells(cells.bytes.data(), at, out.bytes.data(), 0, cells.cells - at);
    media::copyCells(cells.bytes.data(), 0, out.bytes.data(), cells.cells - at, at);
    return out;
}

TEST(DecodeTrack, AnyCellOffsetAndAFieldAcrossTheEndOfTheLoop) {
    const media::Track track = trackOf(Recording::MFM, 18);
    const CellStream cells = encoded(track, 6250);
    for (uint32_t by : {1u, 3u, 7u, 13u}) {
        SCOPED_TRACE(by);
        EXPECT_EQ(sameSectors(track, decoded(shifted(cells, by), Recording::MFM).sectors), "");
    }
    // Cut in the middle of the fifth sector's data: it comes last, read across the cut.
    const uint32_t cut = (146 + 4 * 338 + 100) * 16 + 5;
    const media::DecodedTrack found = decoded(rotated(cells, cut), Recording::MFM);
    ASSERT_EQ(found.sectors.size(), 18u);
    std::vector<media::Sector> inOrder(found.sectors.begin() + 13, found.sectors.end());
    inOrder.insert(inOrder.end(), found.sectors.begin(), found.sectors.begin() + 13);
    EXPECT_EQ(sameSectors(track, inOrder), "");
}

// The loop cut inside the fifth sector, anywhere from its ID's sync bytes to
// its data mark: the sector is read whole, once. Where its ID mark follows
// the cut it is the first after the index; else it comes last, read as the
// next turn brings it.
TEST(DecodeTrack, ASectorAcrossTheLoopIsReadWholeOnce) {
    const media::Track track = trackOf(Recording::MFM, 18);
    const CellStream cells = encoded(track, 6250);
    const uint32_t B = 16, record = (146 + 4 * 338) * B;
    struct Case {
        const char* name;
        uint32_t cut;  // cells into the sector's record
        bool first;    // found first, else last
    } cases[] = {
        {"between two of the ID's syncs", 13 * B, true},
        {"inside an ID sync byte", 13 * B + 5, true},
        {"between the syncs and the ID mark", 15 * B, false},
        {"inside the ID field", 18 * B + 3, false},
        {"between the ID field and the data field", 30 * B, false},
        {"inside the data field's syncs", 57 * B + 9, false},
        {"at the data mark", 59 * B, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const media::DecodedTrack found = decoded(rotated(cells, record + c.cut), Recording::MFM);
        EXPECT_EQ(found.sectors.size(), 18u);
        if (found.sectors.size() != 18u) continue;
        const size_t after = c.first ? 14 : 13;  // the sectors found before the first of the track
        std::vector<media::Sector> inOrder(found.sectors.begin() + after, found.sectors.end());
        inOrder.insert(inOrder.end(), found.sectors.begin(), found.sectors.begin() + after);
        EXPECT_EQ(sameSectors(track, inOrder), "");
    }
    // FM, cut between the ID field and its data mark.
    const media::Track fm = trackOf(Recording::FM, 10);
    const CellStream fmCells = encoded(fm, 3125);
    const media::DecodedTrack whole = decoded(fmCells, Recording::FM);
    ASSERT_EQ(whole.sectors.size(), 10u);
    // Six sync zeros, the mark, four ID bytes and the CRC, then five bytes into the gap.
    const uint32_t cut = (whole.sectors[4].position + 6 + 1 + 4 + 2 + 5) * B;
    const media::DecodedTrack found = decoded(rotated(fmCells, cut), Recording::FM);
    ASSERT_EQ(found.sectors.size(), 10u);
    std::vector<media::Sector> inOrder(found.sectors.begin() + 5, found.sectors.end());
    inOrder.insert(inOrder.end(), found.sectors.begin(), found.sectors.begin() + 5);
    EXPECT_EQ(sameSectors(fm, inOrder), "");
}

TEST(DecodeTrack, AsTheControllerReadsBrokenFields) {
    const media::Track track = trackOf(Recording::MFM, 4);
    const uint32_t B = 16, first = 146 * B;
    struct Case {
        const char* name;
        uint32_t cell;   // a cell flipped
        const char* expected;  // the sectors found: R, then "d" with data, "e" with a CRC error, "i" with a bad ID CRC
    } cases[] = {
        // The flipped cell turns R 1 into 65: the ID is kept as the drive reads it.
        {"an ID field with a bad CRC is kept with the error", first + 18 * B + 3, "65di 2d 3d 4d"},
        {"a bad data CRC is kept as a CRC error", first + 100 * B + 3, "1de 2d 3d 4d"},
        {"a lost data mark leaves the ID field without data", first + 59 * B + 3, "1 2d 3d 4d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellStream cells = encoded(track, 6250);
        cells.bytes[c.cell / 8] ^= static_cast<uint8_t>(1 << (c.cell % 8));
        std::string seen;
        for (const media::Sector& s : decoded(cells, Recording::MFM).sectors)
            seen += (seen.empty() ? "" : " ") + std::to_string(s.r) + (s.hasData() ? "d" : "") + (s.crcError() ? "e" : "") +
                    (s.idCrcError() ? "i" : "");
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(DecodeTrack, DataMarkFarFromItsIdFieldIsNotItsData) {
    // A data mark 44 bytes or more past the ID field's CRC is none of its own.
    media::Track track = trackOf(Recording::MFM, 1);
    CellStream cells = encoded(track, 6250);
    const media::DecodedTrack near = decoded(cells, Recording::MFM);
    ASSERT_EQ(near.sectors.size(), 1u);
    EXPECT_TRUE(near.sectors[0].hasData());
    // Move the data field 8 bytes further (the gap holds zeros there).
    CellStream far;
    far.cells = cells.cells + 8 * 16;
    far.bytes.assign(far.cells / 8, 0);
    const uint32_t split = (146 + 22 + 10) * 16;
    media::copyCells(cells.bytes.data(), 0, far.bytes.data(), 0, split);
    media::copyCells(cells.bytes.data(), split, far.bytes.data(), split + 8 * 16, cells.cells - split);
    const media::DecodedTrack found = decoded(far, Recording::MFM);
    ASSERT_EQ(found.sectors.size(), 1u);
    EXPECT_FALSE(found.sectors[0].hasData());
}

TEST(DecodeTrack, WeakCellsInAFieldMakeACrcError) {
    const media::Track track = trackOf(Recording::FM, 3);
    const CellStream cells = encoded(track, 3125);
    const uint32_t secondData = (73 + 309 + 40) * 16;
    const media::DecodedTrack found = decoded(cells, Recording::FM, {{secondData, 8}});
    ASSERT_EQ(found.sectors.size(), 3u);
    EXPECT_FALSE(found.sectors[0].crcError());
    EXPECT_TRUE(found.sectors[1].crcError());
    EXPECT_EQ(found.sectors[1].data, track.sectors[1].data);
    EXPECT_FALSE(found.sectors[2].crcError());
    // What weak cells gave is no CRC to check a vote against.
    EXPECT_FALSE(found.sectors[1].recordedCrc);
    EXPECT_TRUE(found.sectors[2].recordedCrc);
}

// The CRC a data field holds is handed on as read, whether it checks or
// not; encoded again, a bad field keeps the CRC it was read with.
TEST(DecodeTrack, EachDataFieldsRecordedCrcIsHandedOnAndKeptWhenEncodedAgain) {
    for (const Recording recording : {Recording::MFM, Recording::FM}) {
        SCOPED_TRACE(recording == Recording::MFM ? "MFM" : "FM");
        media::Track track = trackOf(recording, 3);
        const media::SectorBytes good = track.sectors[1].data;
        const uint16_t goodCrc = media::dataFieldCrc(recording, media::DataMark::Normal, good.data(), good.size());
        fixture::spoilData(track.sectors[1], recording, {0, 77});
        track.sectors[2].state = media::SectorState::CrcError;
        const uint32_t revolution = recording == Recording::MFM ? 6250 : 3125;
        const media::DecodedTrack found = decoded(encoded(track, revolution), recording);
        ASSERT_EQ(found.sectors.size(), 3u);
        const media::Sector& first = found.sectors[0];
        EXPECT_EQ(first.recordedCrc, media::dataFieldCrc(recording, first.mark, first.data.data(), first.data.size()));
        EXPECT_TRUE(found.sectors[1].crcError());
        EXPECT_EQ(found.sectors[1].recordedCrc, goodCrc);
        EXPECT_TRUE(found.sectors[2].crcError());
        ASSERT_TRUE(found.sectors[2].recordedCrc);
        media::Track again = track;
        again.sectors = found.sectors;
        const media::DecodedTrack twice = decoded(encoded(again, revolution), recording);
        ASSERT_EQ(twice.sectors.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(twice.sectors[i].recordedCrc, found.sectors[i].recordedCrc) << i;
    }
}

TEST(DecodeTrack, TracksWithoutMarks) {
    CellStream none;
    none.cells = 100000;
    none.bytes.assign(none.cells / 8, 0);
    EXPECT_FALSE(decoded(none, Recording::MFM).formatted);
    EXPECT_FALSE(decoded(none, Recording::FM).formatted);
    EXPECT_FALSE(decoded(CellStream{}, Recording::MFM).formatted);
    // Formatted with no sectors: the index mark alone says so.
    for (Recording recording : {Recording::MFM, Recording::FM}) {
        const media::DecodedTrack found = decoded(encoded(trackOf(recording, 0), 6250), recording);
        EXPECT_TRUE(found.sectors.empty());
        EXPECT_TRUE(found.formatted);
    }
}

// Tracks shorter than one byte's 16 cells, or claiming more cells than their
// bytes hold, are read round the loop within their bytes (a broken file once
// made the reader step past them).
TEST(DecodeTrack, TracksShorterThanAByteStayInTheirBytes) {
    for (Recording recording : {Recording::MFM, Recording::FM}) {
        for (uint32_t cells : {1u, 7u, 8u, 15u, 16u, 17u}) {
            SCOPED_TRACE(cells);
            CellStream tiny;
            tiny.cells = cells;
            tiny.bytes.assign((cells + 7) / 8, 0xFF);
            EXPECT_TRUE(decoded(tiny, recording).sectors.empty());
            tiny.cells = cells * 64;  // more than the bytes hold
            EXPECT_TRUE(decoded(tiny, recording).sectors.empty());
        }
    }
}

TEST(EncodeTrack, RefusesDataOfTheWrongSize) {
    media::Track track = trackOf(Recording::MFM, 2);
    track.sectors[1].data.resize(255);
    CellStream cells;
    std::string error;
    EXPECT_FALSE(media::encodeTrack(track, 6250, cells, error));
    EXPECT_EQ(error, "sector 2 of the track of cylinder 0 head 0 holds 255 bytes instead of 256");
}

TEST(Cells, StretchedBySlowerContainersAndSqueezedBackInAnyPhase) {
    const media::Track track = trackOf(Recording::FM, 9);
    const CellStream cells = encoded(track, 3125);
    for (unsigned factor : {1u, 2u, 4u}) {
        SCOPED_TRACE(factor);
        CellStream stretched, back;
        media::stretchCells(cells, factor, stretched);
        EXPECT_EQ(stretched.cells, cells.cells * factor);
        if (factor == 2) {
            EXPECT_EQ(stretched.bytes[0], 0x55) << "each cell, then one without a reversal";
        }
        for (uint32_t phase = 0; phase < factor; ++phase) {
            media::squeezeCells(shifted(stretched, phase), factor, back);
            EXPECT_EQ(sameSectors(track, decoded(back, Recording::FM).sectors), "") << "phase " << phase;
        }
    }
}

}  // namespace
