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
constexpr size_t RATE_SAMPLE = 1 << 17;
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

// Packs cells as media::CellStream keeps them: the first in bit 0.
class CellWriter {
public:
    explicit CellWriter(media::CellStream& out) : out_(out) {
        out_.bytes.clear();
        out_.cells = 0;
    }
    bool put(uint64_t zeros) {
        const uint64_t at = out_.cells + zeros;
        if (at >= MAX_TRACK_CELLS) return false;
        if (at / 8 >= out_.bytes.size()) out_.bytes.resize(std::max<size_t>(at / 8 + 1, out_.bytes.size() * 2), 0);
        out_.bytes[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
        out_.cells = static_cast<uint32_t>(at + 1);
        return true;
    }
    void finish() { out_.bytes.resize((out_.cells + 7) / 8); }

private:
    media::CellStream& out_;
};

}  // namespace

bool findRate(const std::vector<uint32_t>& all, CellRate& rate) {
    if (all.size() < MIN_TRANSITIONS) return false;
    const std::span<const uint32_t> intervals(all.data(), std::min(all.size(), RATE_SAMPLE));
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
    out.cells.bytes.reserve(track.intervals.size() / 2);
    out.indexCells.clear();
    double clock = centre, carried = 0;
    uint64_t time = 0;  // of the last transition
    size_t nextIndex = 0;
    for (uint32_t d : track.intervals) {
        const double t = carried + d;
        // Signed: one instruction; no interval is 2^63 cells.
        const uint64_t n = static_cast<uint64_t>(std::max<int64_t>(1, static_cast<int64_t>(t / clock + 0.5)));
        // An index within this interval falls in one of its cells.
        const uint32_t before = out.cells.cells;
        for (; nextIndex < track.indexTimes.size() && track.indexTimes[nextIndex] < time + d; ++nextIndex) {
            const uint64_t into = track.indexTimes[nextIndex] > time ? track.indexTimes[nextIndex] - time : 0;
            out.indexCells.push_back(before + static_cast<uint32_t>(std::min<uint64_t>(into / clock, n - 1)));
        }
        if (!writer.put(n - 1)) return false;
        const double error = t - static_cast<double>(n) * clock;
        if (n <= longest)
            clock = std::clamp(clock + settings.frequencyGain * error / static_cast<double>(n), low, high);
        else
            clock += (centre - clock) * RELAX;
        carried = error * (1 - settings.phaseGain);
        time += d;
    }
    for (; nextIndex < track.indexTimes.size(); ++nextIndex)
        out.indexCells.push_back(static_cast<uint32_t>(
            std::min<double>(out.cells.cells + (track.indexTimes[nextIndex] - time) / clock, MAX_TRACK_CELLS)));
    writer.finish();
    return true;
}

}  // namespace media::flux
