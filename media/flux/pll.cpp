#include "media/flux/pll.h"

#include <algorithm>
#include <cmath>
#include <span>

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

double meanNear(std::span<const uint32_t> intervals, double centre, double window, size_t& count) {
    double sum = 0;
    count = 0;
    for (uint32_t d : intervals)
        if (std::fabs(d - centre) <= centre * window) {
            sum += d;
            ++count;
        }
    return count ? sum / static_cast<double>(count) : 0;
}

// Packs cells as media::CellStream keeps them: the first in bit 0. The
// loop keeps the writer in locals of its own: a store through a byte
// pointer may alias anything, so a writer in memory would be read again
// after every reversal.
class CellWriter {
public:
    explicit CellWriter(media::CellStream& out) : out_(out) {
        out_.bytes.assign(INITIAL_BYTES, 0);
        bytes_ = out_.bytes.data();
        end_ = uint64_t{INITIAL_BYTES} * 8;
    }
    bool put(uint64_t zeros) {
        const uint64_t at = cells_ + zeros;
        if (at >= end_) [[unlikely]] {
            if (at >= MAX_TRACK_CELLS) return false;
            out_.bytes.resize(std::min(std::max<size_t>(at / 8 + 1, out_.bytes.size() * 2), MAX_BYTES), 0);
            bytes_ = out_.bytes.data();
            end_ = uint64_t{out_.bytes.size()} * 8;
        }
        bytes_[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
        cells_ = at + 1;
        return true;
    }
    uint32_t cells() const { return static_cast<uint32_t>(cells_); }
    void finish() {
        out_.cells = cells();
        out_.bytes.resize((cells_ + 7) / 8);
    }

private:
    static constexpr size_t INITIAL_BYTES = 1 << 16;
    // The room never passes MAX_TRACK_CELLS, so that the limit is checked only as it grows.
    static constexpr size_t MAX_BYTES = MAX_TRACK_CELLS / 8;
    static_assert(INITIAL_BYTES <= MAX_BYTES);
    media::CellStream& out_;
    uint8_t* bytes_ = nullptr;
    uint64_t end_ = 0;
    uint64_t cells_ = 0;
};

}  // namespace

bool findRate(const std::vector<uint32_t>& all, CellRate& rate) {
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
    const double centre = rate.cellNs;
    const double low = centre * (1 - settings.clockLimit), high = centre * (1 + settings.clockLimit);
    const unsigned longest = rate.recording == media::Recording::MFM ? MFM_LONGEST_RUN : FM_LONGEST_RUN;
    CellWriter writer(out.cells);
    out.indexCells.clear();
    // In locals, so that the loop's stores into the cells cannot make the
    // compiler read them again each transition.
    const double frequencyGain = settings.frequencyGain, phaseKept = 1 - settings.phaseGain;
    double clock = centre, carried = 0;
    uint64_t time = 0;  // of the last transition
    size_t nextIndex = 0;
    // The next index pulse's time, or none: one comparison a transition.
    constexpr uint64_t NO_INDEX = ~uint64_t{0};
    const auto indexAt = [&](size_t i) { return i < track.indexTimes.size() ? track.indexTimes[i] : NO_INDEX; };
    uint64_t nextIndexTime = indexAt(0);
    for (uint32_t d : track.intervals) {
        const double t = carried + d;
        // Signed: one instruction; no interval is 2^63 cells.
        const uint64_t n = static_cast<uint64_t>(std::max<int64_t>(1, static_cast<int64_t>(t / clock + 0.5)));
        // An index within this interval falls in one of its cells.
        if (nextIndexTime < time + d) [[unlikely]] {
            const uint32_t before = writer.cells();
            for (; nextIndexTime < time + d; nextIndexTime = indexAt(++nextIndex)) {
                const uint64_t into = nextIndexTime > time ? nextIndexTime - time : 0;
                out.indexCells.push_back(before + static_cast<uint32_t>(std::min<uint64_t>(into / clock, n - 1)));
            }
        }
        if (!writer.put(n - 1)) return false;
        const double error = t - static_cast<double>(n) * clock;
        if (n <= longest)
            clock = std::clamp(clock + frequencyGain * error / static_cast<double>(n), low, high);
        else
            clock += (centre - clock) * RELAX;
        carried = error * phaseKept;
        time += d;
    }
    for (; nextIndex < track.indexTimes.size(); ++nextIndex)
        out.indexCells.push_back(static_cast<uint32_t>(
            std::min<double>(writer.cells() + (track.indexTimes[nextIndex] - time) / clock, MAX_TRACK_CELLS)));
    writer.finish();
    return true;
}

}  // namespace media::flux
