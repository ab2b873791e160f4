#include "media/flux/pll.h"

#include <algorithm>
#include <cmath>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace media::flux {

namespace {

constexpr uint32_t BIN_NS = 50;
constexpr size_t BINS = 400;  // intervals up to 20 us
constexpr size_t MIN_TRANSITIONS = 64;
// The rate is the track's, so the first part of its flux tells it: more
// than a revolution at any rate, so that a speed that swings
// within the revolution is taken at its mean (the clock limit is around it).
// Evenly spread, 16384 of its intervals are enough for the histogram and
// the means, at an eighth of the cost. The step is odd: a step of a power of
// two would meet the same place of a run of like bytes (a gap) each time.
constexpr size_t RATE_SPAN = 1 << 17;
constexpr size_t RATE_SAMPLE = 1 << 14;
constexpr double SHORTEST_SHARE = 0.02;  // of the intervals, below the shortest peak's start
constexpr double PEAK_SPAN = 1.35;       // the shortest peak lies within this of its start
constexpr double PEAK_WINDOW = 0.20;     // intervals this near the peak make its mean
constexpr double MFM_WINDOW = 0.10;      // near 1.5 x the shortest: MFM's 3-cell interval
constexpr double MFM_SHARE = 0.03;
constexpr unsigned MFM_LONGEST_RUN = 4;  // cells from one reversal to the next
constexpr unsigned FM_LONGEST_RUN = 2;
constexpr double RELAX = 0.01;  // of the way back to the start, each interval out of sync

constexpr media::RecordedRate RATES[] = {media::RecordedRate::K250, media::RecordedRate::K300, media::RecordedRate::K500};

// The intervals within `window` of `centre`: their sum and count, the
// window as whole ns, so that the test is one comparison.
struct Near {
    uint64_t sum = 0;
    size_t count = 0;
};
Near sumNear(const uint32_t* intervals, size_t count, uint32_t low, uint32_t width) {
    Near near;
    for (size_t i = 0; i < count; ++i)
        if (intervals[i] - low <= width) {
            near.sum += intervals[i];
            ++near.count;
        }
    return near;
}

double meanNear(std::span<const uint32_t> intervals, double centre, double window, size_t& count) {
    const double low = std::ceil(centre * (1 - window)), high = std::floor(centre * (1 + window));
    if (high < low || high > UINT32_MAX) {
        count = 0;
        return 0;
    }
    const Near near = sumNear(intervals.data(), intervals.size(), static_cast<uint32_t>(low),
                              static_cast<uint32_t>(high - low));
    count = near.count;
    return count ? static_cast<double>(near.sum) / static_cast<double>(count) : 0;
}

// The cells are packed as media::CellStream keeps them, the first in bit
// 0: into a 64-bit word in a register, stored when full, so that a reversal
// costs a shift and an or rather than a read and a write of its byte.
constexpr uint64_t WORD_CELLS = 64;
constexpr size_t WORD_BYTES = 8;
// The room never passes MAX_TRACK_CELLS, so that the limit is checked only as it grows.
constexpr size_t MAX_WORDS = MAX_TRACK_CELLS / WORD_CELLS;
static_assert(MAX_TRACK_CELLS % WORD_CELLS == 0);
constexpr uint64_t EXPECTED_SLACK_CELLS = 1 << 14;  // flux after the last index

// Byte by byte, the first cells first, whatever the host's byte order (the
// compiler makes it one store).
inline void storeWord(uint8_t* at, uint64_t word) {
    for (size_t i = 0; i < WORD_BYTES; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
}

struct LoopSettings {
    const uint32_t* intervals = nullptr;
    double centre = 0, low = 0, high = 0, phaseKept = 0;
    // The clock's correction for a run of n cells, by n: a product, not a
    // division, each transition.
    double gainPerCell[MFM_LONGEST_RUN + 1] = {};
    int64_t longest = 0;
};

// Where the loop stopped: at an index pulse to place, at the room's end, or at the end.
// (The clock and the phase error are not neighbours: as neighbours the
// compiler keeps them as one pair in one register and splits it each step.)
struct LoopState {
    double clock = 0;
    size_t next = 0;  // the next interval
    double error = 0;  // the last interval's phase error, part of which is carried
    uint64_t word = 0;  // the cells not yet stored
    uint64_t bit = 0;   // the next cell's, in word
    size_t words = 0;   // stored
    uint32_t cells() const { return static_cast<uint32_t>(words * WORD_CELLS + bit); }
};

// Whole cells in `t` ns at `clock`, the nearest whole number (a tie, which
// jitter never gives exactly, to the even one) and at least one. On x86-64 the processor's own maximum and rounding, one instruction
// each (the compiler makes a branch of the maximum and needs two more to
// round by adding a half and cutting).
inline int64_t cellsIn(double t, double clock) {
#if defined(__x86_64__)
    return _mm_cvtsd_si64(_mm_max_sd(_mm_set_sd(t / clock), _mm_set_sd(1.0)));
#else
    return std::max<int64_t>(1, std::llround(t / clock));
#endif
}

// The loop over intervals [state.next, stop), or until the next interval's
// reversal would lie past `room` words. Built into functions of its own
// that call nothing, it reads its settings into locals, so that its state
// stays in registers: a call clobbers them, and a store through a byte
// pointer may alias anything in memory. Its instructions are most of the
// cost of reading a capture, so it is built twice (VD_FLUX_V3).
[[gnu::always_inline]] inline void loop(const LoopSettings& settings, size_t stop, uint8_t* bytes, size_t room,
                                        LoopState& state) {
    const uint32_t* const intervals = settings.intervals;
    const double centre = settings.centre, low = settings.low, high = settings.high, phaseKept = settings.phaseKept;
    double gainPerCell[MFM_LONGEST_RUN + 1];
    std::copy(std::begin(settings.gainPerCell), std::end(settings.gainPerCell), gainPerCell);
    const int64_t longest = settings.longest;
    double clock = state.clock, error = state.error;
    uint64_t word = state.word, bit = state.bit;
    size_t i = state.next, words = state.words;
    for (; i < stop; ++i) {
        // Signed: no interval passes MAX_INTERVAL_NS. The error is kept
        // whole from one interval to the next, its share carried taken as
        // the interval is added.
        const double t = error * phaseKept + static_cast<double>(static_cast<int32_t>(intervals[i]));
        const int64_t n = cellsIn(t, clock);
        uint64_t at = bit + static_cast<uint64_t>(n - 1);
        if (at >= WORD_CELLS) [[unlikely]] {
            const uint64_t full = at / WORD_CELLS;
            if (room - words <= full) break;
            storeWord(bytes + words * WORD_BYTES, word);
            for (uint64_t k = 1; k < full; ++k) storeWord(bytes + (words + k) * WORD_BYTES, 0);
            words += full;
            word = 0;
            at %= WORD_CELLS;
        }
        word |= uint64_t{1} << at;
        bit = at + 1;
        error = t - static_cast<double>(n) * clock;
        if (n <= longest)
            clock = std::clamp(clock + gainPerCell[n] * error, low, high);
        else
            clock += (centre - clock) * RELAX;
    }
    state = {clock, i, error, word, bit, words};
}

[[gnu::noinline]] void runOnAny(const LoopSettings& settings, size_t stop, uint8_t* bytes, size_t room,
                                LoopState& state) {
    loop(settings, stop, bytes, room, state);
}
VD_FLUX_V3_BUILD void runOnV3(const LoopSettings& settings, size_t stop, uint8_t* bytes, size_t room, LoopState& state) {
    loop(settings, stop, bytes, room, state);
}

void runUntil(const LoopSettings& settings, size_t stop, uint8_t* bytes, size_t room, LoopState& state) {
    if (processorRunsV3()) return runOnV3(settings, stop, bytes, room, state);
    runOnAny(settings, stop, bytes, room, state);
}

// An index pulse as the loop meets it: within interval `interval`, `into`
// ns after the transition before it.
struct IndexPlace {
    size_t interval = 0;
    uint64_t into = 0;
};

// A block's sum in 32 bits, several intervals at a time, where none is as
// long as a 256th of 2^32 ns (17 ms: all but the gap of a lost index);
// else in 64. (Their bits or'd tell it: a maximum takes several
// instructions on the oldest x86-64.)
constexpr size_t BLOCK = 256;
constexpr uint32_t SHORT_INTERVAL = uint32_t{1} << 24;
static_assert(BLOCK * SHORT_INTERVAL <= uint64_t{UINT32_MAX} + 1);
uint64_t blockSum(const uint32_t* intervals) {
    uint32_t sum = 0, bits = 0;
    for (size_t i = 0; i < BLOCK; ++i) {
        sum += intervals[i];
        bits |= intervals[i];
    }
    if (bits < SHORT_INTERVAL) return sum;
    uint64_t wide = 0;
    for (size_t i = 0; i < BLOCK; ++i) wide += intervals[i];
    return wide;
}

// Each index's interval, found by adding the intervals a block at a time
// (a sum done several at once) and only the last block one by one: the
// loop itself then keeps no time. An index after the last transition lies
// in interval `count`.
std::vector<IndexPlace> placeIndexes(const FluxTrack& track) {
    std::vector<IndexPlace> places;
    places.reserve(track.indexTimes.size());
    const uint32_t* const d = track.intervals.data();
    const size_t count = track.intervals.size();
    uint64_t time = 0;  // of the transition before interval i
    size_t i = 0;
    for (const uint64_t index : track.indexTimes) {
        for (;;) {
            if (i + BLOCK <= count) {
                const uint64_t block = blockSum(d + i);
                if (time + block <= index) {
                    time += block;
                    i += BLOCK;
                    continue;
                }
            }
            while (i < count && time + d[i] <= index) time += d[i++];
            break;
        }
        places.push_back({i, index > time ? index - time : 0});  // (the readers give rising times)
    }
    return places;
}

}  // namespace

bool findRate(const Intervals& all, CellRate& rate) {
    if (all.size() < MIN_TRANSITIONS) return false;
    std::vector<uint32_t> sample;
    const size_t span = std::min(all.size(), RATE_SPAN);
    const size_t stride = span / RATE_SAMPLE | 1;
    sample.reserve(span / stride + 1);
    for (size_t i = 0; i < span; i += stride) sample.push_back(all[i]);
    const std::span<const uint32_t> intervals(sample);
    std::vector<size_t> histogram(BINS, 0);
    for (uint32_t d : intervals) histogram[std::min<size_t>(d / BIN_NS, BINS - 1)]++;
    const double floor = SHORTEST_SHARE * static_cast<double>(intervals.size());
    size_t start = 0, seen = 0;
    while (start < BINS - 1 && (seen += histogram[start]) < floor) ++start;
    const size_t end = std::min<size_t>(BINS - 1, static_cast<size_t>(start * PEAK_SPAN) + 1);
    const size_t peak = static_cast<size_t>(std::max_element(histogram.begin() + start, histogram.begin() + end + 1) -
                                            histogram.begin());
    size_t count = 0, mfm = 0;
    const double shortest = meanNear(intervals, (peak + 0.5) * BIN_NS, PEAK_WINDOW, count);
    if (count == 0 || peak == BINS - 1) return false;
    meanNear(intervals, shortest * 1.5, MFM_WINDOW, mfm);
    rate.recording = mfm > MFM_SHARE * static_cast<double>(intervals.size()) ? media::Recording::MFM : media::Recording::FM;
    rate.cellNs = rate.recording == media::Recording::MFM ? shortest / 2 : shortest;
    auto off = [&](media::RecordedRate r) {
        return std::fabs(std::log(shortest / 2 / nominalCellNs(media::Recording::MFM, r)));
    };
    rate.rate = *std::min_element(std::begin(RATES), std::end(RATES),
                                  [&](media::RecordedRate a, media::RecordedRate b) { return off(a) < off(b); });
    return true;
}

bool runPll(const FluxTrack& track, const CellRate& rate, const PllSettings& settings, TrackCells& out) {
    LoopSettings loop;
    loop.intervals = track.intervals.data();
    loop.centre = rate.cellNs;
    loop.low = rate.cellNs * (1 - settings.clockLimit);
    loop.high = rate.cellNs * (1 + settings.clockLimit);
    loop.phaseKept = 1 - settings.phaseGain;
    loop.longest = rate.recording == media::Recording::MFM ? MFM_LONGEST_RUN : FM_LONGEST_RUN;
    for (int64_t n = 1; n <= loop.longest; ++n) loop.gainPerCell[n] = settings.frequencyGain / static_cast<double>(n);
    // Room for the cells of the revolutions at the fastest clock the loop
    // takes, so that it seldom grows.
    const uint64_t span = track.indexTimes.empty() ? 0 : track.indexTimes.back();
    const uint64_t expected = static_cast<uint64_t>(static_cast<double>(span) / loop.low) + EXPECTED_SLACK_CELLS;
    std::vector<uint8_t>& bytes = out.cells.bytes;
    bytes.resize(std::min<uint64_t>(expected / WORD_CELLS + 1, MAX_WORDS) * WORD_BYTES);
    out.indexCells.clear();
    const size_t count = track.intervals.size();
    const std::vector<IndexPlace> indexes = placeIndexes(track);
    LoopState state;
    state.clock = loop.centre;
    for (size_t next = 0;;) {
        const size_t stop = next < indexes.size() ? std::min(indexes[next].interval, count) : count;
        runUntil(loop, stop, bytes.data(), bytes.size() / WORD_BYTES, state);
        if (state.next == stop && next < indexes.size() && stop < count) {
            // An index within this interval falls in one of its cells.
            const int64_t n = cellsIn(state.error * loop.phaseKept + track.intervals[stop], state.clock);
            for (; next < indexes.size() && indexes[next].interval == stop; ++next)
                out.indexCells.push_back(state.cells() + static_cast<uint32_t>(std::min<uint64_t>(
                                                             static_cast<uint64_t>(static_cast<double>(indexes[next].into) / state.clock),
                                                             static_cast<uint64_t>(n - 1))));
            continue;
        }
        if (state.next == count) break;
        const size_t words = bytes.size() / WORD_BYTES;
        if (words >= MAX_WORDS) return false;
        bytes.resize(std::min(words * 2, MAX_WORDS) * WORD_BYTES);
    }
    // Past the last transition, at the clock the loop ended with.
    for (size_t next = 0; next < indexes.size(); ++next)
        if (indexes[next].interval >= count)
            out.indexCells.push_back(static_cast<uint32_t>(std::min<double>(
                state.cells() + static_cast<double>(indexes[next].into) / state.clock, MAX_TRACK_CELLS)));
    // The last word, partly filled: its room is always there.
    storeWord(bytes.data() + state.words * WORD_BYTES, state.word);
    out.cells.cells = state.cells();
    bytes.resize((out.cells.cells + 7) / 8);
    return true;
}

}  // namespace media::flux
