#include "media/track_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "media/packed_cells.h"

namespace media {
namespace {

using namespace packed_cells;

// A track is read as a loop; the longest field that may run on past the end.
constexpr uint32_t MAX_FIELD_CELLS =
    (MFM_SYNC_COUNT + 1 + MAX_SECTOR_DATA_SIZE + CRC_SIZE) * CELLS_PER_BYTE;

// The data bits of a byte's cells: the odd cells. The first eight cells hold
// data bits 7-4, the last eight bits 3-0.
constexpr uint8_t oddCells(size_t cells) {
    uint8_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = static_cast<uint8_t>(bits << 1 | ((cells >> (2 * i + 1)) & 1));
    return bits;
}
constexpr auto DATA_HIGH = tableOf<uint8_t, 256>([](size_t i) { return static_cast<uint8_t>(oddCells(i) << 4); });
constexpr auto DATA_LOW = tableOf<uint8_t, 256>([](size_t i) { return oddCells(i); });
// And of all 16 cells at once, for the bulk of sector data: made when first
// needed, so that a program that reads no cells does not carry it.
constexpr size_t CELL_WORDS = 65536;
bool fillDataOfCells(uint8_t* table) {
    for (size_t high = 0; high < 256; ++high, table += 256) {
        const uint8_t low = DATA_LOW[high];
        for (size_t i = 0; i < 256; ++i) table[i] = DATA_HIGH[i] | low;
    }
    return true;
}
const uint8_t* dataOfCells() {
    static uint8_t table[CELL_WORDS];
    static const bool filled = fillDataOfCells(table);
    (void)filled;
    return table;
}

// The cells of the gap bytes (the filler and the zeros before a mark), as
// packed words, their first cell (a clock cell, which depends on the bit
// before) masked off. None of them, nor any two of them side by side, holds
// a mark's cells in any phase.
struct GapWords {
    uint16_t mask, filler, zero;
    // Four of a kind: a gap byte after one of its own (a whole clock cell).
    uint64_t fillers, zeros;
};
constexpr uint16_t FIRST_CELL = 0x0001;
constexpr GapWords gapWords(uint16_t mask, uint16_t filler, uint16_t zero) {
    return {mask, static_cast<uint16_t>(filler & mask), static_cast<uint16_t>(zero & mask), filler * FOUR_WORDS,
            zero * FOUR_WORDS};
}
constexpr GapWords MFM_GAP_WORDS =
    gapWords(static_cast<uint16_t>(~FIRST_CELL), packed(mfmCells(MFM_FORMAT.filler, false)),
             packed(mfmCells(SYNC_BYTE, false)));
constexpr GapWords FM_GAP_WORDS = gapWords(static_cast<uint16_t>(~0u), packed(fmCells(FM_FORMAT.filler, FM_DATA_CLOCK)),
                                           packed(fmCells(SYNC_BYTE, FM_DATA_CLOCK)));

// 16 packed cells from `at`: three bytes are read from `at`'s.
uint16_t packedAt(const uint8_t* bytes, uint32_t at) {
    const uint8_t* p = bytes + (at >> 3);
    const uint32_t window = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return static_cast<uint16_t>(window >> (at & 7));
}

uint8_t dataOf(uint16_t cells) { return DATA_HIGH[cells & 0xFF] | DATA_LOW[cells >> 8]; }

constexpr uint32_t FOUR_CELL_BYTES = 4 * STREAM_BYTES_PER_BYTE;

// Four data bytes from 64 cells in step with the stream's bytes, for the
// bulk of sector data: each byte's 16 cells through one table (`data`,
// dataOfCells()), the CRC two bytes at a time. Inlined into the loop always:
// called, its four stores and two CRC steps cost half as much again.
[[gnu::always_inline]] inline uint16_t readFour(const uint8_t* data, const uint8_t* from, uint8_t* to, uint16_t crc) {
    uint32_t low, high;
    std::memcpy(&low, from, sizeof low);
    std::memcpy(&high, from + sizeof low, sizeof high);
    low = littleEndian32(low);
    high = littleEndian32(high);
    const uint8_t b0 = data[low & 0xFFFF], b1 = data[low >> 16];
    const uint8_t b2 = data[high & 0xFFFF], b3 = data[high >> 16];
    to[0] = b0;
    to[1] = b1;
    to[2] = b2;
    to[3] = b3;
    return crcPair(crcPair(crc, b0, b1), b2, b3);
}
// Four fours in one turn of the caller's loop, so that the loop's own
// counting and branching is small beside the work.
[[gnu::always_inline]] inline uint16_t readSixteen(const uint8_t* data, const uint8_t* from, uint8_t* to, uint16_t crc) {
    crc = readFour(data, from, to, crc);
    crc = readFour(data, from + FOUR_CELL_BYTES, to + 4, crc);
    crc = readFour(data, from + 2 * FOUR_CELL_BYTES, to + 8, crc);
    return readFour(data, from + 3 * FOUR_CELL_BYTES, to + 12, crc);
}

// ---- Finding marks ---------------------------------------------------------

// The marks a controller syncs on, found wherever they start in a stream: a
// matcher over cells (Aho-Corasick over the two symbols), run a byte at a
// time.
class MarkFinder {
public:
    static constexpr size_t MAX_MARKS = 4;
    static constexpr size_t MAX_STATES = CELLS_PER_BYTE * MAX_MARKS + 1;

    // Made when first needed (not when compiled), for the same reason as dataOfCells().
    template <size_t N>
    explicit MarkFinder(const std::array<uint16_t, N>& marks) {
        static_assert(N <= MAX_MARKS);
        buildTrie(marks.data(), N);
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
        const Step* steps = byteSteps_.data();
        const uint8_t* p = cells + (at >> 3);
        const uint8_t* const last = cells + (limit >> 3);
        for (; p < last; ++p) {
            const Step step = steps[state << 8 | *p];
            if (step.match) {
                end = static_cast<uint32_t>(p - cells) * CELLS_PER_STREAM_BYTE + (step.match & MATCH_CELLS);
                return step.match >> MATCH_MARK_SHIFT;
            }
            state = step.next;
        }
        at = static_cast<uint32_t>(p - cells) * CELLS_PER_STREAM_BYTE;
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
        uint8_t next = 0;
        uint8_t match = 0;
    };
    static constexpr uint8_t MATCH_CELLS = 0x0F;
    static constexpr unsigned MATCH_MARK_SHIFT = 4;
    static constexpr int NONE = -1;

    constexpr void buildTrie(const uint16_t* marks, size_t count) {
        for (int& n : next_) n = NONE;
        for (int& m : mark_) m = NONE;
        for (size_t index = 0; index < count; ++index) {
            size_t state = 0;
            for (int i = 15; i >= 0; --i) {
                const size_t cell = (marks[index] >> i) & 1;
                if (next_[state * 2 + cell] == NONE) next_[state * 2 + cell] = static_cast<int>(states_++);
                state = static_cast<size_t>(next_[state * 2 + cell]);
            }
            mark_[state] = static_cast<int>(index);
        }
    }

    // Every state gets both transitions: where the longest match so far goes.
    constexpr void completeTransitions() {
        std::array<int, MAX_STATES> fail{}, queue{};
        size_t tail = 0;
        for (size_t cell = 0; cell < 2; ++cell) {
            if (next_[cell] == NONE) next_[cell] = 0;
            else queue[tail++] = next_[cell];
        }
        for (size_t head = 0; head < tail; ++head) {
            const size_t state = static_cast<size_t>(queue[head]);
            for (size_t cell = 0; cell < 2; ++cell) {
                int& child = next_[state * 2 + cell];
                const int fallback = next_[static_cast<size_t>(fail[state]) * 2 + cell];
                if (child == NONE) {
                    child = fallback;
                } else {
                    fail[static_cast<size_t>(child)] = fallback;
                    queue[tail++] = child;
                }
            }
        }
    }

    // A nibble at a time, then bytes from two nibbles.
    constexpr void buildByteSteps() {
        std::array<Step, MAX_STATES * 16> nibble{};
        for (size_t s = 0; s < states_; ++s) {
            for (unsigned v = 0; v < 16; ++v) {
                size_t state = s;
                uint8_t match = 0;
                for (unsigned i = 0; i < 4; ++i) {
                    state = static_cast<size_t>(next_[state * 2 + ((v >> i) & 1)]);
                    if (!match && mark_[state] >= 0)
                        match = static_cast<uint8_t>((i + 1) | mark_[state] << MATCH_MARK_SHIFT);
                }
                nibble[s * 16 + v] = Step{static_cast<uint8_t>(state), match};
            }
        }
        for (size_t s = 0; s < states_; ++s) {
            for (unsigned b = 0; b < 256; ++b) {
                const Step low = nibble[s * 16 + (b & 15)];
                const Step high = nibble[size_t{low.next} * 16 + (b >> 4)];
                const uint8_t highMatch = high.match ? static_cast<uint8_t>(high.match + 4) : 0;
                byteSteps_[s * 256 + b] = Step{high.next, low.match ? low.match : highMatch};
            }
        }
    }

    std::array<int, 2 * MAX_STATES> next_{};  // [state * 2 + cell]
    std::array<int, MAX_STATES> mark_{};      // the mark a state completes, or NONE
    size_t states_ = 1;
    std::array<Step, 256 * MAX_STATES> byteSteps_{};
};

const MarkFinder& mfmSyncFinder() {
    static const MarkFinder finder{std::array<uint16_t, 1>{MFM_SYNC}};
    return finder;
}

const MarkFinder& mfmIndexSyncFinder() {
    static const MarkFinder finder{std::array<uint16_t, 1>{MFM_INDEX_SYNC}};
    return finder;
}

const MarkFinder& fmFinder() {
    static const MarkFinder finder{FM_MARKS};
    return finder;
}

// ---- Decoding ---------------------------------------------------------------

class TrackReader {
public:
    TrackReader(const CellStream& cells, Recording recording, const std::vector<CellRange>& weak,
                DecodedTrack& decoded)
        : recording_(recording), format_(formatOf(recording)), weak_(weak), decoded_(decoded),
          bytes_(cells.bytes.data()),
          // No more cells than the bytes hold, whatever the stream claims.
          count_(static_cast<uint32_t>(std::min<uint64_t>(
              cells.cells, uint64_t{cells.bytes.size()} * CELLS_PER_STREAM_BYTE))) {
        // Cells read past the end are those of the start again, once round.
        total_ = count_ + std::min(count_, MAX_FIELD_CELLS);
        const uint64_t stored = uint64_t{cells.bytes.size()} * CELLS_PER_STREAM_BYTE;
        if (count_ >= CELLS_PER_BYTE && stored >= FAST_LOAD_CELLS)
            fastEnd_ = static_cast<uint32_t>(std::min<uint64_t>(count_ - CELLS_PER_BYTE, stored - FAST_LOAD_CELLS) + 1);
    }

    void run() {
        if (count_ == 0) return;
        decoded_.sectors.reserve(USUAL_SECTORS);
        const bool mfm = recording_ == Recording::MFM;
        acrossTheEnd(scan(mfm ? mfmSyncFinder() : fmFinder(), 0));
        dataAcrossTheEnd();
        // The index mark only tells an MFM track formatted without sectors
        // from one never formatted: it is looked for on its own, as C2h's
        // sync is also found out of step in every 00h A1h.
        if (mfm && decoded_.sectors.empty()) scan(mfmIndexSyncFinder(), MFM_FOUND_INDEX_SYNC);
        decoded_.formatted = decoded_.formatted || !decoded_.sectors.empty();
    }

private:
    // Every mark of `finder` (named from `first` on) and its field, in turn;
    // where the search ended.
    uint32_t scan(const MarkFinder& finder, int first) {
        uint32_t at = 0, end = 0;
        for (;;) {
            const int found = finder.find(bytes_, pastGap(at), count_, end);
            if (found < 0) return at;
            at = markFound(first + found, end);
        }
    }

    // A mark that starts before the end of the cells and runs on past it
    // (none can where gap bytes end the track and begin it).
    void acrossTheEnd(uint32_t at) {
        if (gapAt(count_ - CELLS_PER_BYTE) && gapAt(0)) return;
        for (uint32_t start = std::max(at, count_ > CELLS_PER_BYTE ? count_ - CELLS_PER_BYTE + 1 : 0);
             start < count_;) {
            const int found = markAt(start);
            start = found < 0 ? start + 1 : markFound(found, start + CELLS_PER_BYTE);
        }
    }

    // The last ID field's data mark behind the end of the cells (the loop cut
    // between the two): the first data mark of the track, which had no ID
    // field before it, read as the next turn brings it.
    void dataAcrossTheEnd() {
        if (lastId_ == NO_ID || !firstLoneData_.found) return;
        dataField(firstLoneData_.start + count_, firstLoneData_.mark + count_, firstLoneData_.crc,
                  firstLoneData_.deleted);
    }

    // 16 cells from `cell`, straight from the bytes where they hold them,
    // else round the loop.
    uint16_t cells16(uint32_t cell) const {
        if (cell < fastEnd_) {
            const uint8_t* p = bytes_ + (cell >> 3);
            const unsigned shift = cell & 7;
            if (shift == 0) return static_cast<uint16_t>(p[0] | p[1] << 8);
            return packedAt(bytes_, cell);
        }
        uint32_t value = 0;
        for (unsigned i = 0; i < CELLS_PER_BYTE; ++i) {
            const uint32_t at = cell + i;
            // Round the loop as often as a track shorter than 16 cells needs.
            value |= cellOf(bytes_, at % count_) << i;
        }
        return static_cast<uint16_t>(value);
    }
    uint8_t byteAt(uint32_t cell) const { return dataOf(cells16(cell)); }

    // A gap byte's cells, in step with the bytes, at `cell`.
    bool gapAt(uint32_t cell) const {
        if ((cell & 7) || count_ < CELLS_PER_BYTE || cell > count_ - CELLS_PER_BYTE) return false;
        const GapWords& gap = recording_ == Recording::MFM ? MFM_GAP_WORDS : FM_GAP_WORDS;
        const uint8_t* p = bytes_ + (cell >> 3);
        const uint16_t word = static_cast<uint16_t>((p[0] | p[1] << 8) & gap.mask);
        return word == gap.filler || word == gap.zero;
    }

    // Where the search for a mark may start: past the gap bytes from `at`
    // (where the bytes hold the recording's in step), less one byte, in
    // which a mark may begin.
    uint32_t pastGap(uint32_t at) const {
        if (at & 7) return at;
        const GapWords gap = recording_ == Recording::MFM ? MFM_GAP_WORDS : FM_GAP_WORDS;
        const uint8_t* const first = bytes_ + (at >> 3);
        const uint8_t* const last = bytes_ + (fastEnd_ >> 3);
        const uint8_t* p = first;
        for (;;) {
            uint64_t four;
            while (p + sizeof four <= last) {
                std::memcpy(&four, p, sizeof four);
                if (four != gap.fillers && four != gap.zeros) break;
                p += sizeof four;
            }
            if (p + STREAM_BYTES_PER_BYTE > last) break;
            const uint16_t word = static_cast<uint16_t>((p[0] | p[1] << 8) & gap.mask);
            if (word != gap.filler && word != gap.zero) break;
            p += STREAM_BYTES_PER_BYTE;
        }
        const uint32_t skipped = static_cast<uint32_t>(p - first) * CELLS_PER_STREAM_BYTE;
        return skipped > CELLS_PER_BYTE ? at + skipped - CELLS_PER_BYTE : at;
    }
    bool holds(uint32_t cell, uint32_t bytes) const { return cell + bytes * CELLS_PER_BYTE <= total_; }

    int markAt(uint32_t cell) const {
        const uint16_t cells = cells16(cell);
        const uint16_t* marks = recording_ == Recording::MFM ? MFM_MARKS_PACKED.data() : FM_MARKS_PACKED.data();
        const size_t count = recording_ == Recording::MFM ? MFM_MARKS_PACKED.size() : FM_MARKS_PACKED.size();
        for (size_t i = 0; i < count; ++i)
            if (cells == marks[i]) return static_cast<int>(i);
        return -1;
    }

    uint32_t markFound(int found, uint32_t end) {
        return recording_ == Recording::MFM ? mfmMark(found, end) : fmMark(found, end);
    }

    bool weakWithin(uint32_t first, uint32_t end) const {
        for (const CellRange& r : weak_) {
            const uint32_t last = r.first + r.count;
            if (r.first < std::min(end, count_) && first < last) return true;
            if (end > count_ && r.first < end - count_) return true;
        }
        return false;
    }

    // After an MFM sync: more syncs of its kind, then the mark byte. A sync
    // that no mark follows may be a pattern across other bytes (00h then A1h
    // hold C2h's sync out of step): the search goes on from its next cell.
    uint32_t mfmMark(int found, uint32_t end) {
        const uint32_t start = end - CELLS_PER_BYTE;
        const uint16_t sync = MFM_MARKS_PACKED[static_cast<size_t>(found)];
        uint32_t at = end;
        while (holds(at, 1) && cells16(at) == sync) at += CELLS_PER_BYTE;
        if (!holds(at, 1)) return total_;
        const uint8_t mark = byteAt(at);
        const uint32_t after = at + CELLS_PER_BYTE;
        if (found == MFM_FOUND_INDEX_SYNC) {
            if (mark != MARK_INDEX) return start + 1;
            decoded_.formatted = true;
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
        default: decoded_.formatted = true; return end;
        }
    }

    // `start`: the field's first sync cell; `at`: its first byte after the mark.
    uint32_t idField(uint32_t start, uint32_t at, uint16_t crc) {
        constexpr uint32_t FIELD = ID_BYTES + CRC_SIZE;
        lastId_ = NO_ID;
        if (!holds(at, FIELD)) return total_;
        // Round the loop to the first ID field again (the loop cut inside its
        // sync bytes, which left enough of them at the start): one field, met once.
        if (at >= count_ && !decoded_.sectors.empty() && at - count_ == firstIdAt_) return total_;
        if (decoded_.sectors.empty()) firstIdAt_ = at;
        uint8_t bytes[FIELD];
        for (uint32_t i = 0; i < FIELD; ++i) bytes[i] = byteAt(at + i * CELLS_PER_BYTE);
        const uint32_t end = at + FIELD * CELLS_PER_BYTE;
        crc = crcCcitt(crc, bytes, ID_BYTES);
        const bool good = crc == (bytes[ID_BYTES] << 8 | bytes[ID_BYTES + 1]) && !weakWithin(start, end);
        // An ID field with a bad CRC is kept as recorded: the controller meets it.
        Sector sector;
        if (!good) sector.idState = IdState::CrcError;
        sector.c = bytes[0];
        sector.h = bytes[1];
        sector.r = bytes[2];
        sector.n = bytes[3];
        sector.state = SectorState::NoData;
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
        if (lastId_ == NO_ID || mark - lastIdEnd_ > window) {
            // No ID field of its own; the first before any ID may be the last ID's, round the loop.
            if (decoded_.sectors.empty() && !firstLoneData_.found) firstLoneData_ = {true, start, mark, crc, deleted};
            return at;
        }
        Sector& sector = decoded_.sectors[lastId_];
        lastId_ = NO_ID;
        const uint32_t size = sectorDataSize(sector.n);
        // A field longer than the track itself ends in nothing the controller
        // can check, and holds no data of its own: the sector has none.
        const uint32_t whole = std::min<uint32_t>(size, (total_ - at) / CELLS_PER_BYTE);
        if (whole < size) {
            sector.data.clear();
            sector.state = SectorState::NoData;
            return total_;
        }
        sector.data.resize(size);
        crc = readData(at, sector.data.data(), size, crc);
        sector.state = SectorState::Good;
        sector.mark = deleted ? DataMark::Deleted : DataMark::Normal;
        const uint32_t crcAt = at + size * CELLS_PER_BYTE;
        if (!holds(crcAt, CRC_SIZE)) {
            sector.state = SectorState::CrcError;
            return total_;
        }
        const uint16_t recorded = static_cast<uint16_t>(byteAt(crcAt) << 8 | byteAt(crcAt + CELLS_PER_BYTE));
        const uint32_t end = crcAt + CRC_SIZE * CELLS_PER_BYTE;
        const bool weak = weakWithin(start, end);
        // Weak cells read as anything: no vote may check against what they gave.
        if (!weak) sector.recordedCrc = recorded;
        if (crc != recorded || weak) sector.state = SectorState::CrcError;
        return end;
    }

    // The bulk of the work: a sector's bytes and their CRC. In step with the
    // stream's bytes, four at a time (readFour()) as far as they go.
    uint16_t readData(uint32_t at, uint8_t* out, uint32_t count, uint16_t crc) const {
        if (count == 0) return crc;
        if (at + (count - 1) * CELLS_PER_BYTE >= fastEnd_) {
            for (uint32_t i = 0; i < count; ++i, at += CELLS_PER_BYTE) crc = crcByte(crc, out[i] = byteAt(at));
            return crc;
        }
        const uint8_t* p = bytes_ + (at >> 3);
        const unsigned shift = at & 7;
        if (shift == 0) {
            const uint8_t* const data = dataOfCells();
            uint32_t i = 0;
            for (; i + 15 < count; i += 16, p += 4 * FOUR_CELL_BYTES) crc = readSixteen(data, p, out + i, crc);
            for (; i + 3 < count; i += 4, p += FOUR_CELL_BYTES) crc = readFour(data, p, out + i, crc);
            for (; i < count; ++i, p += STREAM_BYTES_PER_BYTE) crc = crcByte(crc, out[i] = data[p[0] | p[1] << 8]);
            return crc;
        }
        for (uint32_t i = 0; i < count; ++i, p += STREAM_BYTES_PER_BYTE) {
            const uint32_t window24 = (p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16) >> shift;
            crc = crcByte(crc, out[i] = DATA_HIGH[window24 & 0xFF] | DATA_LOW[(window24 >> 8) & 0xFF]);
        }
        return crc;
    }

    static constexpr size_t NO_ID = ~size_t{0};
    // Room for a full side of the most sectors the programs handle, so that
    // decoding one neither grows the list nor leaves room to spare.
    static constexpr size_t USUAL_SECTORS = 18;
    // The fast reads take three bytes.
    static constexpr uint32_t FAST_LOAD_CELLS = 3 * CELLS_PER_STREAM_BYTE;

    Recording recording_;
    const TrackFormat& format_;
    const std::vector<CellRange>& weak_;
    DecodedTrack& decoded_;
    const uint8_t* bytes_;
    uint32_t count_ = 0, total_ = 0, fastEnd_ = 0;
    size_t lastId_ = NO_ID;
    uint32_t lastIdEnd_ = 0;
    uint32_t firstIdAt_ = 0;  // the first ID field's first byte after its mark
    // The first data mark, met before any ID field: where, and its CRC so far.
    struct LoneData {
        bool found = false;
        uint32_t start = 0, mark = 0;
        uint16_t crc = 0;
        bool deleted = false;
    } firstLoneData_;
};

}  // namespace

void decodeTrack(const CellStream& cells, Recording recording, const std::vector<CellRange>& weak,
                 DecodedTrack& decoded) {
    decoded = DecodedTrack{};
    TrackReader(cells, recording, weak, decoded).run();
}

}  // namespace media
