#include "media/cells.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace media {
namespace {

constexpr unsigned CELLS_PER_STREAM_BYTE = 8;
constexpr unsigned STREAM_BYTES_PER_BYTE = CELLS_PER_BYTE / CELLS_PER_STREAM_BYTE;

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

// Two bytes at a time: the register holds 16 bits, so once two bytes have
// passed, it is wholly what two bytes of 0 make of the register xor those
// two bytes (the first in the high half). Kept in the program (128 KiB)
// rather than made when it runs, which would cost more than it saves.
constexpr size_t CRC_PAIR_COUNT = 65536;
struct CrcPairs {
    uint16_t of[CRC_PAIR_COUNT];
};
// Row by row, with the first byte's step shared by its row, so that making
// it stays within what compilers allow a constant's making.
constexpr CrcPairs crcPairs() {
    CrcPairs pairs{};
    for (unsigned first = 0; first < 256; ++first) {
        const uint16_t step = CRC_TABLE[first];
        const uint16_t high = static_cast<uint16_t>(step << 8);
        const unsigned carried = step >> 8;
        uint16_t* row = pairs.of + (first << 8);
        for (unsigned second = 0; second < 256; ++second) row[second] = high ^ CRC_TABLE[second ^ carried];
    }
    return pairs;
}
constexpr CrcPairs CRC_PAIRS = crcPairs();
static_assert(CRC_PAIRS.of[0x1234] == crcUpdate(crcUpdate(0, 0x12), 0x34));

uint16_t crcPair(uint16_t crc, uint8_t first, uint8_t second) {
    return CRC_PAIRS.of[crc ^ (first << 8 | second)];
}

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
constexpr uint64_t FOUR_WORDS = 0x0001000100010001;
constexpr GapWords gapWords(uint16_t mask, uint16_t filler, uint16_t zero) {
    return {mask, static_cast<uint16_t>(filler & mask), static_cast<uint16_t>(zero & mask), filler * FOUR_WORDS,
            zero * FOUR_WORDS};
}
constexpr GapWords MFM_GAP_WORDS =
    gapWords(static_cast<uint16_t>(~FIRST_CELL), packed(mfmCells(MFM_FORMAT.filler, false)),
             packed(mfmCells(SYNC_BYTE, false)));
constexpr GapWords FM_GAP_WORDS = gapWords(static_cast<uint16_t>(~0u), packed(fmCells(FM_FORMAT.filler, FM_DATA_CLOCK)),
                                           packed(fmCells(SYNC_BYTE, FM_DATA_CLOCK)));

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

// A word loaded from the stream, in the host's order, as the stream means it.
uint64_t littleEndian(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return word;
    return __builtin_bswap64(word);
}
uint32_t littleEndian32(uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) return word;
    return __builtin_bswap32(word);
}

// Four bytes, the first in the high bits.
uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

constexpr unsigned cellOf(const uint8_t* bytes, uint32_t at) { return (bytes[at >> 3] >> (at & 7)) & 1; }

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

// 16 packed cells from `at`: three bytes are read from `at`'s.
uint16_t packedAt(const uint8_t* bytes, uint32_t at) {
    const uint8_t* p = bytes + (at >> 3);
    const uint32_t window = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return static_cast<uint16_t>(window >> (at & 7));
}

uint8_t dataOf(uint16_t cells) { return DATA_HIGH[cells & 0xFF] | DATA_LOW[cells >> 8]; }

// ---- Finding marks ---------------------------------------------------------

// The marks of each recording, in the order the decoder names them.
enum MfmMark { MFM_FOUND_SYNC, MFM_FOUND_INDEX_SYNC };
enum FmMark { FM_FOUND_ID, FM_FOUND_DATA, FM_FOUND_DELETED, FM_FOUND_INDEX };

constexpr std::array<uint16_t, 2> MFM_MARKS = {MFM_SYNC, MFM_INDEX_SYNC};
constexpr std::array<uint16_t, 4> FM_MARKS = {
    fmCells(MARK_ID, FM_MARK_CLOCK), fmCells(MARK_DATA, FM_MARK_CLOCK),
    fmCells(MARK_DELETED_DATA, FM_MARK_CLOCK), fmCells(MARK_INDEX, FM_INDEX_CLOCK)};
// The same as a packed stream holds them.
template <size_t N>
constexpr std::array<uint16_t, N> packedAll(const std::array<uint16_t, N>& marks) {
    std::array<uint16_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = packed(marks[i]);
    return out;
}
constexpr auto MFM_MARKS_PACKED = packedAll(MFM_MARKS);
constexpr auto FM_MARKS_PACKED = packedAll(FM_MARKS);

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

// ---- Writing cells ---------------------------------------------------------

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
        for (; i + 3 < count; i += 4, p += sizeof four) std::memcpy(p, &four, sizeof four);
        for (; i < count; ++i) p = put(p, repeated);
        out_ = p;
    }
    void fillTo(uint8_t value, uint32_t position) {
        if (position > at()) fill(value, position - at());
    }
    // The bulk of the work: a sector's bytes, four at a time with their CRC.
    // The four read most significant first, behind the data bit before them:
    // each byte's index into the table (the bit before, then the byte) is
    // then the nine bits that end at it.
    uint16_t withCrc(uint16_t crc, const uint8_t* bytes, size_t count) {
        const uint16_t* const table = table_;
        uint64_t before = uint64_t{previous_} << 32;
        uint8_t* p = out_;
        auto four = [&](const uint8_t* from, uint8_t* to) {
            const uint32_t bytes4 = bigEndian32(from);
            const uint64_t bits = before | bytes4;
            put(to, table[bits >> 24 & CELL_INDEX]);
            put(to + 2, table[bits >> 16 & CELL_INDEX]);
            put(to + 4, table[bits >> 8 & CELL_INDEX]);
            put(to + 6, table[bits & CELL_INDEX]);
            crc = CRC_PAIRS.of[CRC_PAIRS.of[crc ^ bytes4 >> 16] ^ (bytes4 & 0xFFFF)];
            before = uint64_t{bytes4} << 32;
        };
        // Sixteen a turn, so that the turns' own work is small beside them.
        constexpr size_t FOUR_CELL_BYTES = 4 * STREAM_BYTES_PER_BYTE;
        size_t i = 0;
        for (; i + 15 < count; i += 16, p += 4 * FOUR_CELL_BYTES) {
            four(bytes + i, p);
            four(bytes + i + 4, p + FOUR_CELL_BYTES);
            four(bytes + i + 8, p + 2 * FOUR_CELL_BYTES);
            four(bytes + i + 12, p + 3 * FOUR_CELL_BYTES);
        }
        for (; i + 3 < count; i += 4, p += FOUR_CELL_BYTES) four(bytes + i, p);
        out_ = p;
        previous_ = static_cast<unsigned>(before >> 32) & 1;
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
    // One store of both bytes, the first cells first.
    static uint8_t* put(uint8_t* p, uint16_t packedCells) {
        const uint16_t stored = std::endian::native == std::endian::little ? packedCells : __builtin_bswap16(packedCells);
        std::memcpy(p, &stored, sizeof stored);
        return p + STREAM_BYTES_PER_BYTE;
    }

    uint8_t* start_;
    uint8_t* out_;
    const uint16_t* table_;
    unsigned previous_ = 0;
};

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
        return crcByte(CRC_PRESET, mark);
    }
    const bool index = mark == MARK_INDEX;
    for (unsigned i = 0; i < MFM_SYNC_COUNT; ++i)
        out.cells(MFM_MARKS_PACKED[index ? MFM_FOUND_INDEX_SYNC : MFM_FOUND_SYNC],
                  index ? MFM_INDEX_SYNC_BYTE : MFM_SYNC_BYTE);
    out.byte(mark);
    return crcByte(CRC_AFTER_SYNC, mark);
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
    if (!sector.hasData()) return;
    out.fill(format.filler, format.gap2);
    uint16_t crc = writeMark(out, recording, sector.deleted() ? MARK_DELETED_DATA : MARK_DATA);
    crc = out.withCrc(crc, sector.data.data(), sector.data.size());
    // Any other CRC would do: this one differs from the right one in every bit.
    out.crc(sector.crcError() ? static_cast<uint16_t>(~crc) : crc);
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
        if (lastId_ == NO_ID || mark - lastIdEnd_ > window) return at;  // no ID field of its own
        Sector& sector = decoded_.sectors[lastId_];
        lastId_ = NO_ID;
        const uint32_t size = sectorDataSize(sector.n);
        // A field longer than the track itself ends in nothing the controller can check.
        const uint32_t whole = std::min<uint32_t>(size, (total_ - at) / CELLS_PER_BYTE);
        sector.data.resize(size);
        crc = readData(at, sector.data.data(), whole, crc);
        std::fill(sector.data.begin() + whole, sector.data.end(), 0);
        sector.state = SectorState::Good;
        sector.mark = deleted ? DataMark::Deleted : DataMark::Normal;
        const uint32_t crcAt = at + size * CELLS_PER_BYTE;
        if (whole < size || !holds(crcAt, CRC_SIZE)) {
            sector.state = SectorState::CrcError;
            return total_;
        }
        const uint16_t recorded = static_cast<uint16_t>(byteAt(crcAt) << 8 | byteAt(crcAt + CELLS_PER_BYTE));
        const uint32_t end = crcAt + CRC_SIZE * CELLS_PER_BYTE;
        if (crc != recorded || weakWithin(start, end)) sector.state = SectorState::CrcError;
        return end;
    }

    // The bulk of the work: a sector's bytes and their CRC.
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
            // Four bytes from the 64 cells at `from`; sixteen a turn, so that
            // the turns' own work is small beside them.
            auto four = [&](const uint8_t* from, uint8_t* to) {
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
                crc = crcPair(crcPair(crc, b0, b1), b2, b3);
            };
            constexpr uint32_t FOUR_CELL_BYTES = 4 * STREAM_BYTES_PER_BYTE;
            for (; i + 15 < count; i += 16, p += 4 * FOUR_CELL_BYTES) {
                four(p, out + i);
                four(p + FOUR_CELL_BYTES, out + i + 4);
                four(p + 2 * FOUR_CELL_BYTES, out + i + 8);
                four(p + 3 * FOUR_CELL_BYTES, out + i + 12);
            }
            for (; i + 3 < count; i += 4, p += FOUR_CELL_BYTES) four(p, out + i);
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
};

}  // namespace

uint16_t crcCcitt(uint16_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) crc = crcByte(crc, bytes[i]);
    return crc;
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

void decodeTrack(const CellStream& cells, Recording recording, const std::vector<CellRange>& weak,
                 DecodedTrack& decoded) {
    decoded = DecodedTrack{};
    TrackReader(cells, recording, weak, decoded).run();
}

void stretchCells(const CellStream& in, unsigned factor, CellStream& out) {
    out.cells = in.cells * factor;
    out.bytes.resize(in.bytes.size() * factor);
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

}  // namespace media
