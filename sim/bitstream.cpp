#include "sim/bitstream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

namespace sim {
namespace {

constexpr unsigned CELLS_PER_STREAM_BYTE = 8;
constexpr unsigned STREAM_BYTES_PER_BYTE = CELLS_PER_BYTE / CELLS_PER_STREAM_BYTE;
// The loads of the decoder read up to this many bytes past a cell.
constexpr unsigned LOAD_SLACK = 8;

// A track is read as a loop; the longest field that may run on past the end.
constexpr uint32_t MAX_FIELD_CELLS =
    (MFM_SYNC_COUNT + 1 + MAX_SECTOR_DATA_SIZE + CRC_SIZE) * CELLS_PER_BYTE;

// ---- Tables ---------------------------------------------------------------

// The 16 cells of a byte as a packed stream holds them: first cell in bit 0.
constexpr uint16_t packed(uint16_t cells) {
    uint16_t out = 0;
    for (int i = 0; i < 16; ++i) out = static_cast<uint16_t>(out | ((cells >> (15 - i)) & 1) << i);
    return out;
}

template <typename T, size_t N, typename F>
constexpr std::array<T, N> tableOf(F f) {
    std::array<T, N> table{};
    for (size_t i = 0; i < N; ++i) table[i] = f(i);
    return table;
}

constexpr auto CRC_TABLE = tableOf<uint16_t, 256>([](size_t i) {
    return crcUpdate(0, static_cast<uint8_t>(i));
});

// The CRC once the three MFM sync bytes have passed.
constexpr uint16_t crcAfterSync() {
    uint16_t crc = CRC_PRESET;
    for (unsigned i = 0; i < MFM_SYNC_COUNT; ++i) crc = crcUpdate(crc, MFM_SYNC_BYTE);
    return crc;
}
constexpr uint16_t CRC_AFTER_SYNC = crcAfterSync();

uint16_t crcByte(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(crc << 8 ^ CRC_TABLE[(crc >> 8 ^ byte) & 0xFF]);
}

// Packed cells of every byte, by recording, then the previous data bit
// (which only MFM's first clock cell depends on), then the byte.
constexpr size_t CELL_TABLE_RECORDING = 512;
constexpr auto CELL_TABLE = tableOf<uint16_t, 2 * CELL_TABLE_RECORDING>([](size_t i) {
    const uint8_t byte = static_cast<uint8_t>(i & 0xFF);
    const bool previous = (i >> 8) & 1;
    return i < CELL_TABLE_RECORDING ? packed(mfmCells(byte, previous))
                                    : packed(fmCells(byte, FM_DATA_CLOCK));
});

// The data bits of a byte's cells: the odd cells. The first eight cells hold
// data bits 7-4, the last eight bits 3-0.
constexpr uint8_t oddCells(size_t cells) {
    uint8_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = static_cast<uint8_t>(bits << 1 | ((cells >> (2 * i + 1)) & 1));
    return bits;
}
constexpr auto DATA_HIGH = tableOf<uint8_t, 256>([](size_t i) { return static_cast<uint8_t>(oddCells(i) << 4); });
constexpr auto DATA_LOW = tableOf<uint8_t, 256>([](size_t i) { return oddCells(i); });

// Stretching and squeezing by factors of 2 and 4.
constexpr auto SPREAD_2 = tableOf<uint16_t, 256>([](size_t i) {
    uint16_t out = 0;
    for (int b = 0; b < 8; ++b) out = static_cast<uint16_t>(out | ((i >> b) & 1) << (2 * b));
    return out;
});
constexpr auto SPREAD_4 = tableOf<uint32_t, 256>([](size_t i) {
    uint32_t out = 0;
    for (int b = 0; b < 8; ++b) out |= static_cast<uint32_t>((i >> b) & 1) << (4 * b);
    return out;
});
constexpr auto SQUEEZE_2 = tableOf<uint8_t, 256>([](size_t i) {
    uint8_t out = 0;
    for (int b = 0; b < 4; ++b) out = static_cast<uint8_t>(out | (((i >> (2 * b)) & 3) ? 1 : 0) << b);
    return out;
});
constexpr auto SQUEEZE_4 = tableOf<uint8_t, 256>([](size_t i) {
    return static_cast<uint8_t>(((i & 0x0F) ? 1 : 0) | ((i & 0xF0) ? 2 : 0));
});

// ---- Reading cells ---------------------------------------------------------

unsigned cellOf(const uint8_t* bytes, uint32_t at) { return (bytes[at >> 3] >> (at & 7)) & 1; }

// Up to 8 cells from `at`, the first in bit 0.
uint32_t getCells(const uint8_t* bytes, uint32_t at, unsigned count) {
    const unsigned shift = at & 7;
    uint32_t value = bytes[at >> 3] >> shift;
    if (shift + count > CELLS_PER_STREAM_BYTE) value |= uint32_t{bytes[(at >> 3) + 1]} << (8 - shift);
    return value & ((1u << count) - 1);
}

void putCells(uint8_t* bytes, uint32_t at, unsigned count, uint32_t value) {
    const unsigned shift = at & 7;
    const uint32_t mask = ((1u << count) - 1) << shift;
    const uint32_t bits = value << shift;
    uint8_t* p = bytes + (at >> 3);
    p[0] = static_cast<uint8_t>((p[0] & ~mask) | (bits & mask));
    if (shift + count > CELLS_PER_STREAM_BYTE)
        p[1] = static_cast<uint8_t>((p[1] & ~(mask >> 8)) | ((bits & mask) >> 8));
}

// 16 packed cells from `at` of a buffer with LOAD_SLACK bytes after its cells.
uint16_t packedAt(const uint8_t* bytes, uint32_t at) {
    const uint8_t* p = bytes + (at >> 3);
    const uint32_t window = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return static_cast<uint16_t>(window >> (at & 7));
}

uint8_t dataOf(uint16_t cells) { return DATA_HIGH[cells & 0xFF] | DATA_LOW[cells >> 8]; }

// ---- Finding marks ---------------------------------------------------------

// The marks a controller syncs on, found wherever they start in a stream: a
// matcher over cells (Aho-Corasick over the two symbols), run a byte at a time.
class MarkFinder {
public:
    explicit MarkFinder(std::initializer_list<uint16_t> marks) {
        buildTrie(marks);
        completeTransitions();
        buildByteSteps();
    }

    // The first mark that ends at or before `limit` (a cell count), searching
    // from cell `from`: its index, and `end` the cell after it; -1 when none.
    int find(const uint8_t* cells, uint32_t from, uint32_t limit, uint32_t& end) const {
        uint32_t at = from;
        unsigned state = 0;
        // Cell by cell to a byte boundary, a byte at a time, cell by cell to the limit.
        while (at < limit && (at & 7))
            if (stepCell(cells, at, state, end)) return mark_[state];
        while (at + CELLS_PER_STREAM_BYTE <= limit) {
            const Step step = byteSteps_[state * 256 + cells[at >> 3]];
            if (step.match) {
                end = at + (step.match & MATCH_CELLS);
                return step.match >> MATCH_MARK_SHIFT;
            }
            state = step.next;
            at += CELLS_PER_STREAM_BYTE;
        }
        while (at < limit)
            if (stepCell(cells, at, state, end)) return mark_[state];
        return -1;
    }

private:
    bool stepCell(const uint8_t* cells, uint32_t& at, unsigned& state, uint32_t& end) const {
        state = static_cast<unsigned>(next_[state * 2 + cellOf(cells, at++)]);
        end = at;
        return mark_[state] >= 0;
    }

    // match: 0, or the cells of the byte up to the end of a mark (1 to 8)
    // with the mark's index above them.
    struct Step {
        uint8_t next;
        uint8_t match;
    };
    static constexpr uint8_t MATCH_CELLS = 0x0F;
    static constexpr unsigned MATCH_MARK_SHIFT = 4;

    void buildTrie(std::initializer_list<uint16_t> marks) {
        next_.assign(2, -1);
        mark_.assign(1, -1);
        int index = 0;
        for (uint16_t cells : marks) {
            unsigned state = 0;
            for (int i = 15; i >= 0; --i) {
                const unsigned cell = (cells >> i) & 1;
                if (next_[state * 2 + cell] < 0) {
                    next_[state * 2 + cell] = static_cast<int>(mark_.size());
                    next_.insert(next_.end(), {-1, -1});
                    mark_.push_back(-1);
                }
                state = static_cast<unsigned>(next_[state * 2 + cell]);
            }
            mark_[state] = index++;
        }
    }

    // Every state gets both transitions: where the longest match so far goes.
    void completeTransitions() {
        std::vector<int> fail(mark_.size(), 0), queue;
        for (unsigned cell = 0; cell < 2; ++cell) {
            int& child = next_[cell];
            if (child < 0) child = 0;
            else queue.push_back(child);
        }
        for (size_t head = 0; head < queue.size(); ++head) {
            const int state = queue[head];
            for (unsigned cell = 0; cell < 2; ++cell) {
                int& child = next_[state * 2 + cell];
                const int fallback = next_[fail[state] * 2 + cell];
                if (child < 0) {
                    child = fallback;
                } else {
                    fail[child] = fallback;
                    queue.push_back(child);
                }
            }
        }
    }

    // A nibble at a time, then bytes from two nibbles.
    void buildByteSteps() {
        const size_t states = mark_.size();
        std::vector<Step> nibble(states * 16);
        for (size_t s = 0; s < states; ++s) {
            for (unsigned v = 0; v < 16; ++v) {
                unsigned state = static_cast<unsigned>(s);
                uint8_t match = 0;
                for (unsigned i = 0; i < 4; ++i) {
                    state = static_cast<unsigned>(next_[state * 2 + ((v >> i) & 1)]);
                    if (!match && mark_[state] >= 0)
                        match = static_cast<uint8_t>((i + 1) | mark_[state] << MATCH_MARK_SHIFT);
                }
                nibble[s * 16 + v] = Step{static_cast<uint8_t>(state), match};
            }
        }
        byteSteps_.resize(states * 256);
        for (size_t s = 0; s < states; ++s) {
            for (unsigned b = 0; b < 256; ++b) {
                const Step low = nibble[s * 16 + (b & 15)];
                const Step high = nibble[low.next * 16 + (b >> 4)];
                const uint8_t highMatch = high.match ? static_cast<uint8_t>(high.match + 4) : 0;
                byteSteps_[s * 256 + b] = Step{high.next, low.match ? low.match : highMatch};
            }
        }
    }

    std::vector<int> next_;  // [state * 2 + cell]
    std::vector<int> mark_;  // the mark a state completes, or -1
    std::vector<Step> byteSteps_;
};

// The marks of each recording, in the order the decoder names them.
enum MfmMark { MFM_FOUND_SYNC, MFM_FOUND_INDEX_SYNC };
enum FmMark { FM_FOUND_ID, FM_FOUND_DATA, FM_FOUND_DELETED, FM_FOUND_INDEX };

const MarkFinder& mfmFinder() {
    static const MarkFinder finder{MFM_SYNC, MFM_INDEX_SYNC};
    return finder;
}

const MarkFinder& fmFinder() {
    static const MarkFinder finder{fmCells(MARK_ID, FM_MARK_CLOCK), fmCells(MARK_DATA, FM_MARK_CLOCK),
                                   fmCells(MARK_DELETED_DATA, FM_MARK_CLOCK),
                                   fmCells(MARK_INDEX, FM_INDEX_CLOCK)};
    return finder;
}

// ---- Writing cells ---------------------------------------------------------

class CellWriter {
public:
    CellWriter(uint8_t* out, Recording recording)
        : out_(out), table_(CELL_TABLE.data() + (recording == Recording::MFM ? 0 : CELL_TABLE_RECORDING)) {}

    uint32_t at() const { return at_; }

    void byte(uint8_t value) { cells(table_[previous_ << 8 | value], value); }
    // Cells of one's own (a mark), standing for `value`.
    void cells(uint16_t packedCells, uint8_t value) {
        out_[STREAM_BYTES_PER_BYTE * at_] = static_cast<uint8_t>(packedCells);
        out_[STREAM_BYTES_PER_BYTE * at_ + 1] = static_cast<uint8_t>(packedCells >> 8);
        ++at_;
        previous_ = value & 1;
    }
    void fill(uint8_t value, uint32_t count) {
        if (count == 0) return;
        byte(value);
        const uint16_t repeated = table_[previous_ << 8 | value];
        for (uint32_t i = 1; i < count; ++i) cells(repeated, value);
    }
    void fillTo(uint8_t value, uint32_t position) {
        if (position > at_) fill(value, position - at_);
    }
    uint16_t withCrc(uint16_t crc, const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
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
    uint8_t* out_;
    const uint16_t* table_;
    uint32_t at_ = 0;
    unsigned previous_ = 0;
};

// The mark and what comes before it: sync zeros, then in MFM the sync bytes
// with their missing clock, in FM the mark's own clock. The CRC so far.
uint16_t writeMark(CellWriter& out, Recording recording, uint8_t mark) {
    const TrackFormat& format = formatOf(recording);
    out.fill(0x00, format.syncBytes);
    if (recording == Recording::FM) {
        const uint8_t clock = mark == MARK_INDEX ? FM_INDEX_CLOCK : FM_MARK_CLOCK;
        out.cells(packed(fmCells(mark, clock)), mark);
        return crcUpdate(CRC_PRESET, mark);
    }
    const bool index = mark == MARK_INDEX;
    for (unsigned i = 0; i < MFM_SYNC_COUNT; ++i)
        out.cells(packed(index ? MFM_INDEX_SYNC : MFM_SYNC), index ? MFM_INDEX_SYNC_BYTE : MFM_SYNC_BYTE);
    out.byte(mark);
    return crcUpdate(CRC_AFTER_SYNC, mark);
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
    out.crc(out.withCrc(writeMark(out, recording, MARK_ID), id, ID_BYTES));
    if (!sector.hasData) return;
    out.fill(format.filler, format.gap2);
    uint16_t crc = writeMark(out, recording, sector.deleted ? MARK_DELETED_DATA : MARK_DATA);
    crc = out.withCrc(crc, sector.data.data(), sector.data.size());
    // Any other CRC would do: this one differs from the right one in every bit.
    out.crc(sector.crcError ? static_cast<uint16_t>(~crc) : crc);
}

// ---- Where the sectors go ---------------------------------------------------

uint32_t recordBytes(const RecordingLayout& layout, const Sector& sector) {
    return sector.hasData ? sectorRecordLength(layout, sector) : layout.idFieldEnd;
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

// ---- Decoding ---------------------------------------------------------------

class TrackReader {
public:
    TrackReader(const CellStream& cells, Recording recording, const std::vector<CellRange>& weak,
                DecodedTrack& decoded)
        : recording_(recording), format_(formatOf(recording)), weak_(weak), decoded_(decoded) {
        count_ = cells.cells;
        total_ = count_ + std::min(count_, MAX_FIELD_CELLS);
        work_.assign((total_ + 7) / 8 + LOAD_SLACK, 0);
        copyCells(cells.bytes.data(), 0, work_.data(), 0, count_);
        copyCells(cells.bytes.data(), 0, work_.data(), count_, total_ - count_);
    }

    void run() {
        if (count_ == 0) return;
        // A mark counts when it starts within the track's own cells.
        const uint32_t limit = std::min(total_, count_ + CELLS_PER_BYTE - 1);
        uint32_t at = 0, end = 0;
        for (;;) {
            const MarkFinder& finder = recording_ == Recording::MFM ? mfmFinder() : fmFinder();
            const int found = finder.find(work_.data(), at, limit, end);
            if (found < 0) return;
            at = recording_ == Recording::MFM ? mfmMark(found, end) : fmMark(found, end);
        }
    }

private:
    uint8_t byteAt(uint32_t cell) const { return dataOf(packedAt(work_.data(), cell)); }
    bool holds(uint32_t cell, uint32_t bytes) const { return cell + bytes * CELLS_PER_BYTE <= total_; }

    bool weakWithin(uint32_t first, uint32_t end) const {
        for (const CellRange& r : weak_)
            if (r.first < end && first < r.first + r.count) return true;
        return false;
    }

    // After an MFM sync: more syncs of its kind, then the mark byte. A sync
    // that no mark follows may be a pattern across other bytes (00h then A1h
    // hold C2h's sync out of step): the search goes on from its next cell.
    uint32_t mfmMark(int found, uint32_t end) {
        const uint32_t start = end - CELLS_PER_BYTE;
        const uint16_t sync = packed(found == MFM_FOUND_SYNC ? MFM_SYNC : MFM_INDEX_SYNC);
        uint32_t at = end;
        while (holds(at, 1) && packedAt(work_.data(), at) == sync) at += CELLS_PER_BYTE;
        if (!holds(at, 1)) return total_;
        const uint8_t mark = byteAt(at);
        const uint32_t after = at + CELLS_PER_BYTE;
        if (found == MFM_FOUND_INDEX_SYNC) {
            if (mark != MARK_INDEX) return start + 1;
            ++decoded_.indexMarks;
            return after;
        }
        if (mark == MARK_ID) return idField(start, after, crcUpdate(CRC_AFTER_SYNC, mark));
        if (mark == MARK_DATA || mark == MARK_DELETED_DATA)
            return dataField(start, at, crcUpdate(CRC_AFTER_SYNC, mark), mark == MARK_DELETED_DATA);
        return start + 1;
    }

    uint32_t fmMark(int found, uint32_t end) {
        const uint32_t at = end - CELLS_PER_BYTE;
        switch (found) {
        case FM_FOUND_ID: return idField(at, end, crcUpdate(CRC_PRESET, MARK_ID));
        case FM_FOUND_DATA: return dataField(at, at, crcUpdate(CRC_PRESET, MARK_DATA), false);
        case FM_FOUND_DELETED: return dataField(at, at, crcUpdate(CRC_PRESET, MARK_DELETED_DATA), true);
        default: ++decoded_.indexMarks; return end;
        }
    }

    // `start`: the field's first sync cell; `at`: its first byte after the mark.
    uint32_t idField(uint32_t start, uint32_t at, uint16_t crc) {
        constexpr uint32_t FIELD = ID_BYTES + CRC_SIZE;
        lastId_ = NO_ID;
        if (!holds(at, FIELD)) return total_;
        uint8_t bytes[FIELD];
        for (uint32_t i = 0; i < FIELD; ++i) bytes[i] = byteAt(at + i * CELLS_PER_BYTE);
        const uint32_t end = at + FIELD * CELLS_PER_BYTE;
        crc = crcCcitt(crc, bytes, ID_BYTES);
        const bool good = crc == (bytes[ID_BYTES] << 8 | bytes[ID_BYTES + 1]) && !weakWithin(start, end);
        // An ID field with a bad CRC is none to the controller.
        if (!good) return end;
        Sector sector;
        sector.c = bytes[0];
        sector.h = bytes[1];
        sector.r = bytes[2];
        sector.n = bytes[3];
        sector.hasData = false;
        const uint32_t byte = start / CELLS_PER_BYTE;
        sector.position = static_cast<uint16_t>(byte > format_.syncBytes ? byte - format_.syncBytes : 0);
        lastId_ = decoded_.sectors.size();
        lastIdEnd_ = end;
        decoded_.sectors.push_back(std::move(sector));
        return end;
    }

    // `mark`: the mark byte's first cell.
    uint32_t dataField(uint32_t start, uint32_t mark, uint16_t crc, bool deleted) {
        const uint32_t at = mark + CELLS_PER_BYTE;
        const uint32_t window = uint32_t{format_.dataMarkWindow} * CELLS_PER_BYTE;
        if (lastId_ == NO_ID || mark - lastIdEnd_ > window) return at;  // no ID field of its own
        Sector& sector = decoded_.sectors[lastId_];
        lastId_ = NO_ID;
        const uint32_t size = sectorDataSize(sector.n);
        // A field longer than the track itself ends in nothing the controller can check.
        const uint32_t whole = std::min<uint32_t>(size, (total_ - at) / CELLS_PER_BYTE);
        sector.data.assign(size, 0);
        const uint8_t* p = work_.data() + (at >> 3);
        const unsigned shift = at & 7;
        for (uint32_t i = 0; i < whole; ++i, p += STREAM_BYTES_PER_BYTE) {
            const uint32_t window24 = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
            const uint8_t byte = dataOf(static_cast<uint16_t>(window24 >> shift));
            sector.data[i] = byte;
            crc = crcByte(crc, byte);
        }
        sector.hasData = true;
        sector.deleted = deleted;
        const uint32_t crcAt = at + size * CELLS_PER_BYTE;
        if (whole < size || !holds(crcAt, CRC_SIZE)) {
            sector.crcError = true;
            return total_;
        }
        const uint16_t recorded = static_cast<uint16_t>(byteAt(crcAt) << 8 | byteAt(crcAt + CELLS_PER_BYTE));
        const uint32_t end = crcAt + CRC_SIZE * CELLS_PER_BYTE;
        sector.crcError = crc != recorded || weakWithin(start, end);
        return end;
    }

    static constexpr size_t NO_ID = ~size_t{0};

    Recording recording_;
    const TrackFormat& format_;
    const std::vector<CellRange>& weak_;
    DecodedTrack& decoded_;
    std::vector<uint8_t> work_;  // the cells, then their start again, then slack
    uint32_t count_ = 0, total_ = 0;
    size_t lastId_ = NO_ID;
    uint32_t lastIdEnd_ = 0;
};

}  // namespace

uint16_t crcCcitt(uint16_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) crc = crcByte(crc, bytes[i]);
    return crc;
}

bool encodeTrack(const Track& track, uint32_t bytesPerRevolution, CellStream& cells,
                 std::string& error) {
    for (const Sector& s : track.sectors) {
        if (s.hasData && s.data.size() != sectorDataSize(s.n)) {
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

    cells.bytes.assign(size_t{total} * STREAM_BYTES_PER_BYTE, 0);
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

void decodeTrack(const CellStream& cells, Recording recording, const std::vector<CellRange>& weak,
                 DecodedTrack& decoded) {
    decoded = DecodedTrack{};
    TrackReader(cells, recording, weak, decoded).run();
}

void stretchCells(const CellStream& in, unsigned factor, CellStream& out) {
    out.cells = in.cells * factor;
    out.bytes.assign(in.bytes.size() * factor, 0);
    uint8_t* p = out.bytes.data();
    for (uint8_t b : in.bytes) {
        if (factor == 1) {
            *p++ = b;
        } else if (factor == 2) {
            *p++ = static_cast<uint8_t>(SPREAD_2[b]);
            *p++ = static_cast<uint8_t>(SPREAD_2[b] >> 8);
        } else {
            for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(SPREAD_4[b] >> (8 * i));
        }
    }
}

void squeezeCells(const CellStream& in, unsigned factor, CellStream& out) {
    if (factor == 1) {
        out = in;
        return;
    }
    out.cells = in.cells / factor;
    out.bytes.assign((out.cells + 7) / 8, 0);
    const size_t inBytes = in.bytes.size();
    auto at = [&](size_t i) -> uint8_t { return i < inBytes ? in.bytes[i] : 0; };
    for (size_t o = 0; o < out.bytes.size(); ++o) {
        const size_t i = o * factor;
        out.bytes[o] = factor == 2 ? static_cast<uint8_t>(SQUEEZE_2[at(i)] | SQUEEZE_2[at(i + 1)] << 4)
                                   : static_cast<uint8_t>(SQUEEZE_4[at(i)] | SQUEEZE_4[at(i + 1)] << 2 |
                                                          SQUEEZE_4[at(i + 2)] << 4 |
                                                          SQUEEZE_4[at(i + 3)] << 6);
    }
    // Cells past the last whole group are not cells of the track.
    if (out.cells & 7) out.bytes.back() &= static_cast<uint8_t>((1u << (out.cells & 7)) - 1);
}

void copyCells(const uint8_t* source, uint32_t from, uint8_t* target, uint32_t to, uint32_t count) {
    if (((from | to) & 7) == 0 && count >= CELLS_PER_STREAM_BYTE) {
        std::memcpy(target + to / 8, source + from / 8, count / 8);
        const uint32_t whole = count & ~7u;
        from += whole;
        to += whole;
        count -= whole;
    }
    while (count) {
        const unsigned n = std::min<uint32_t>(count, CELLS_PER_STREAM_BYTE);
        putCells(target, to, n, getCells(source, from, n));
        from += n;
        to += n;
        count -= n;
    }
}

uint16_t cellsAt(const CellStream& cells, uint32_t at) {
    const uint32_t low = getCells(cells.bytes.data(), at, 8);
    const uint32_t high = getCells(cells.bytes.data(), at + 8, 8);
    return packed(static_cast<uint16_t>(low | high << 8));
}

}  // namespace sim
