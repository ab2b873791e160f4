#include "media/track_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "media/packed_cells.h"

namespace media {
namespace {

using namespace packed_cells;

// Packed cells of every byte, by recording, then the previous data bit
// (which only MFM's first clock cell depends on), then the byte.
constexpr size_t CELL_TABLE_RECORDING = 512;
constexpr uint64_t CELL_INDEX = CELL_TABLE_RECORDING - 1;
constexpr auto CELL_TABLE = tableOf<uint16_t, 2 * CELL_TABLE_RECORDING>([](size_t i) {
    const uint8_t byte = static_cast<uint8_t>(i & 0xFF);
    const bool previous = (i >> 8) & 1;
    return i < CELL_TABLE_RECORDING ? packed(mfmCells(byte, previous))
                                    : packed(fmCells(byte, FM_DATA_CLOCK));
});

// One store of a byte's cells, the first cells first.
uint8_t* putWord(uint8_t* p, uint16_t packedCells) {
    const uint16_t stored = std::endian::native == std::endian::little ? packedCells : __builtin_bswap16(packedCells);
    std::memcpy(p, &stored, sizeof stored);
    return p + STREAM_BYTES_PER_BYTE;
}

constexpr size_t FOUR_CELL_BYTES = 4 * STREAM_BYTES_PER_BYTE;

// Four bytes' cells and their CRC at once, for the bulk of sector data. The
// four are read most significant first behind the data bit before them:
// each byte's index into the cell table (the bit before, then the byte) is
// then the nine bits that end at it, and the CRC takes them two at a time.
struct FourAtATime {
    static constexpr unsigned BEFORE_SHIFT = 32;
    const uint16_t* table;
    uint64_t before;  // the data bits before the four, from bit BEFORE_SHIFT
    uint16_t crc;

    void putFour(const uint8_t* from, uint8_t* to) {
        const uint32_t bytes4 = bigEndian32(from);
        const uint64_t bits = before | bytes4;
        putWord(to, table[bits >> 24 & CELL_INDEX]);
        putWord(to + 2, table[bits >> 16 & CELL_INDEX]);
        putWord(to + 4, table[bits >> 8 & CELL_INDEX]);
        putWord(to + 6, table[bits & CELL_INDEX]);
        crc = crcWord(crcWord(crc, static_cast<uint16_t>(bytes4 >> 16)), static_cast<uint16_t>(bytes4 & 0xFFFF));
        before = uint64_t{bytes4} << BEFORE_SHIFT;
    }
    // Four fours in one turn of the caller's loop, so that the loop's own
    // counting and branching is small beside the work.
    void putSixteen(const uint8_t* from, uint8_t* to) {
        putFour(from, to);
        putFour(from + 4, to + FOUR_CELL_BYTES);
        putFour(from + 8, to + 2 * FOUR_CELL_BYTES);
        putFour(from + 12, to + 3 * FOUR_CELL_BYTES);
    }
    unsigned previousBit() const { return static_cast<unsigned>(before >> BEFORE_SHIFT) & 1; }
};

class CellWriter {
public:
    CellWriter(uint8_t* out, Recording recording)
        : start_(out), out_(out),
          table_(CELL_TABLE.data() + (recording == Recording::MFM ? 0 : CELL_TABLE_RECORDING)) {}

    uint32_t at() const { return static_cast<uint32_t>((out_ - start_) / STREAM_BYTES_PER_BYTE); }

    void byte(uint8_t value) {
        out_ = put(out_, table_[previous_ << 8 | value]);
        previous_ = value & 1;
    }
    // Cells of one's own (a mark), standing for `value`.
    void cells(uint16_t packedCells, uint8_t value) {
        out_ = put(out_, packedCells);
        previous_ = value & 1;
    }
    void fill(uint8_t value, uint32_t count) {
        if (count == 0) return;
        byte(value);
        const uint16_t repeated = table_[previous_ << 8 | value];
        const uint64_t four = littleEndian(repeated * FOUR_WORDS);
        uint8_t* p = out_;
        uint32_t i = 1;
        // Four bytes' cells a store: a gap is most of a track.
        for (; i + 3 < count; i += 4, p += sizeof four) std::memcpy(p, &four, sizeof four);
        for (; i < count; ++i) p = put(p, repeated);
        out_ = p;
    }
    void fillTo(uint8_t value, uint32_t position) {
        if (position > at()) fill(value, position - at());
    }
    // The bulk of the work: a sector's bytes with their CRC, four at a time
    // (FourAtATime) as far as they go, the rest a byte at a time.
    uint16_t withCrc(uint16_t crc, const uint8_t* bytes, size_t count) {
        FourAtATime run{table_, uint64_t{previous_} << FourAtATime::BEFORE_SHIFT, crc};
        uint8_t* p = out_;
        size_t i = 0;
        for (; i + 16 <= count; i += 16, p += 4 * FOUR_CELL_BYTES) run.putSixteen(bytes + i, p);
        for (; i + 4 <= count; i += 4, p += FOUR_CELL_BYTES) run.putFour(bytes + i, p);
        out_ = p;
        previous_ = run.previousBit();
        crc = run.crc;
        for (; i < count; ++i) {
            byte(bytes[i]);
            crc = crcByte(crc, bytes[i]);
        }
        return crc;
    }
    void crc(uint16_t value) {
        byte(static_cast<uint8_t>(value >> 8));
        byte(static_cast<uint8_t>(value & 0xFF));
    }

private:
    static uint8_t* put(uint8_t* p, uint16_t packedCells) { return putWord(p, packedCells); }

    uint8_t* start_;
    uint8_t* out_;
    const uint16_t* table_;
    unsigned previous_ = 0;
};

// The CRC once a field's mark has passed.
uint16_t markCrc(Recording recording, uint8_t mark) {
    return crcByte(recording == Recording::FM ? CRC_PRESET : CRC_AFTER_SYNC, mark);
}

uint8_t dataMarkByte(DataMark mark) { return mark == DataMark::Deleted ? MARK_DELETED_DATA : MARK_DATA; }

// The CRC a data field records: its own when it reads back good. With a CRC
// error, the one the medium held when a decoder kept it (a capture written
// out again keeps its damage as it was); else any other: this one differs
// from the right one in every bit.
uint16_t recordedDataCrc(const Sector& sector, uint16_t crc) {
    if (!sector.crcError()) return crc;
    if (sector.recordedCrc && *sector.recordedCrc != crc) return *sector.recordedCrc;
    return static_cast<uint16_t>(~crc);
}

// The mark and what comes before it: sync zeros, then in MFM the sync bytes
// with their missing clock, in FM the mark's own clock. The CRC so far.
uint16_t writeMark(CellWriter& out, Recording recording, uint8_t mark) {
    const TrackFormat& format = formatOf(recording);
    out.fill(SYNC_BYTE, format.syncBytes);
    if (recording == Recording::FM) {
        const size_t which = mark == MARK_ID     ? FM_FOUND_ID
                             : mark == MARK_DATA ? FM_FOUND_DATA
                             : mark == MARK_DELETED_DATA ? FM_FOUND_DELETED
                                                         : FM_FOUND_INDEX;
        out.cells(FM_MARKS_PACKED[which], mark);
        return markCrc(recording, mark);
    }
    const bool index = mark == MARK_INDEX;
    for (unsigned i = 0; i < MFM_SYNC_COUNT; ++i)
        out.cells(MFM_MARKS_PACKED[index ? MFM_FOUND_INDEX_SYNC : MFM_FOUND_SYNC],
                  index ? MFM_INDEX_SYNC_BYTE : MFM_SYNC_BYTE);
    out.byte(mark);
    return markCrc(recording, mark);
}

void writeTrackStart(CellWriter& out, Recording recording) {
    const TrackFormat& format = formatOf(recording);
    out.fill(format.filler, format.gap4a);
    writeMark(out, recording, MARK_INDEX);
    out.fill(format.filler, format.gap1);
}

void writeSector(CellWriter& out, Recording recording, const Sector& sector) {
    const TrackFormat& format = formatOf(recording);
    const uint8_t id[ID_BYTES] = {sector.c, sector.h, sector.r, sector.n};
    const uint16_t idCrc = out.withCrc(writeMark(out, recording, MARK_ID), id, ID_BYTES);
    out.crc(sector.idCrcError() ? static_cast<uint16_t>(~idCrc) : idCrc);
    if (!sector.hasData()) return;
    out.fill(format.filler, format.gap2);
    uint16_t crc = writeMark(out, recording, dataMarkByte(sector.mark));
    crc = out.withCrc(crc, sector.data.data(), sector.data.size());
    out.crc(recordedDataCrc(sector, crc));
}

// ---- Where the sectors go ---------------------------------------------------

uint32_t recordBytes(const RecordingLayout& layout, const Sector& sector) {
    return sector.hasData() ? sectorRecordLength(layout, sector) : layout.idFieldEnd;
}

bool positionsFit(const Track& track, uint32_t capacity) {
    const RecordingLayout& layout = layoutOf(track.recording);
    uint32_t end = layout.trackStartGap;
    for (const Sector& s : track.sectors) {
        if (s.position < end) return false;
        end = s.position + recordBytes(layout, s);
    }
    return end <= capacity;
}

std::vector<uint32_t> placeSectors(const Track& track, uint32_t capacity) {
    const RecordingLayout& layout = layoutOf(track.recording);
    std::vector<uint32_t> at;
    if (positionsFit(track, capacity)) {
        for (const Sector& s : track.sectors) at.push_back(s.position);
        return at;
    }
    // The layout of a loaded track, worked out on the sizes alone.
    Track shape;
    shape.recording = track.recording;
    shape.sectors.resize(track.sectors.size());
    for (size_t i = 0; i < track.sectors.size(); ++i) shape.sectors[i].n = track.sectors[i].n;
    layOutTrack(shape, capacity);
    for (size_t i = 0; i < shape.sectors.size(); ++i) {
        uint32_t position = shape.sectors[i].position;
        if (i > 0) position = std::max(position, at[i - 1] + recordBytes(layout, track.sectors[i - 1]));
        at.push_back(position);
    }
    return at;
}

}  // namespace

uint16_t dataFieldCrc(Recording recording, DataMark mark, const uint8_t* data, size_t count) {
    return crcCcitt(markCrc(recording, dataMarkByte(mark)), data, count);
}

bool encodeTrack(const Track& track, uint32_t bytesPerRevolution, CellStream& cells,
                 std::string& error) {
    for (const Sector& s : track.sectors) {
        if (s.hasData() && s.data.size() != sectorDataSize(s.n)) {
            error = "sector " + std::to_string(s.r) + " of the track of cylinder " +
                    std::to_string(track.cylinder) + " head " + std::to_string(track.head) +
                    " holds " + std::to_string(s.data.size()) + " bytes instead of " +
                    std::to_string(sectorDataSize(s.n));
            return false;
        }
    }
    const RecordingLayout& layout = layoutOf(track.recording);
    const TrackFormat& format = formatOf(track.recording);
    const std::vector<uint32_t> at = placeSectors(track, bytesPerRevolution);
    uint32_t total = bytesPerRevolution;
    const uint32_t end = at.empty() ? 0 : at.back() + recordBytes(layout, track.sectors.back());
    // A track longer than a revolution still ends in a gap before the index.
    if (end > total) total = end + LOADED_TRACK_GPL;

    // Every byte is written below: a stream used again is not cleared first.
    cells.bytes.resize(size_t{total} * STREAM_BYTES_PER_BYTE);
    cells.cells = total * CELLS_PER_BYTE;
    CellWriter out(cells.bytes.data(), track.recording);
    if (at.empty() || at.front() >= layout.trackStartGap) writeTrackStart(out, track.recording);
    for (size_t i = 0; i < at.size(); ++i) {
        out.fillTo(format.filler, at[i]);
        writeSector(out, track.recording, track.sectors[i]);
    }
    out.fillTo(format.filler, total);
    return true;
}

}  // namespace media
