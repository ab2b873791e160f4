// From flux to cells: the rate of a track found from its flux, and a
// software phase-locked loop that lays the transitions on a clock of cells.
//
// The rate. The shortest interval a recording makes is two cells of MFM or
// one cell of FM: 4 us at 250 kbit/s, 3.33 us at 300, 2 us at 500, in both.
// Its peak in a histogram of the track's intervals (a sample spread over the
// first revolution or so) gives that interval as this drive turned; MFM alone has intervals of one and a half times it.
// The peak's mean is the loop's starting clock, the nearest of the three
// rates the track's nominal rate.
//
// The loop. Each interval, added to what is left of the last one's phase
// error, is rounded to a whole number n of cells: n - 1 cells without a
// reversal, then one with. The rest, the phase error, is corrected at once
// by PHASE_GAIN of it (carried into the next interval is the other part): a
// large share, because jitter and bit shift move single transitions while
// the spindle moves the clock only slowly, and a loop that trusts each
// transition less loses lock when a cell is shifted by a third of its
// length. The clock itself moves by FREQUENCY_GAIN of the error per cell,
// only while the loop is in sync (n within the recording's longest legal
// run), and stays within CLOCK_LIMIT of the starting clock: the start
// already holds the spindle's mean speed, so the limit is only the drift
// within a revolution, and a run of noise (a weak area, an unformatted
// stretch) cannot pull the clock off to a rate no field has. Out of sync
// the clock relaxes towards its start. The gains are those the common
// flux tools chose (phase about 60 %, clock about 5 %, clamp about 10 %).
// Measured on MFM at 250 kbit/s with the test fixture's flux (each
// transition moved at random, the speed swinging once a revolution), the
// largest jitter (of a cell, either way) and swing read whole were:
//   phase 60 %, clock 5 %:   jitter 0.24, swing 11.5 %, jitter with 5 % swing 0.24
//   phase 30 %, clock 2 %:   0.26, 10 %, 0.26
//   phase 90 %, clock 5 %:   0.23, 13 %, 0.22
//   phase 60 %, no clock:    0.26, 6.5 %, 0.09
//   phase 10 %, clock 1 %:   0.29, 10 %, 0.28
// Gentler gains average random jitter better, but real media shift
// neighbouring transitions apart (peak shift), which a trusting loop
// follows; the common gains lose little on random jitter and hold the
// most drift, so they stay. The tests hold the loop to its edge
// (tests/flux/pll_test.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "media/flux/flux.h"
#include "media/cells.h"
#include "media/diskette.h"

namespace media::flux {

struct PllSettings {
    double phaseGain = 0.60;
    double frequencyGain = 0.05;
    double clockLimit = 0.10;  // of the starting clock, either way
};

// Cells a second of MFM at each rate setting (FM has half as many).
constexpr double MFM_CELL_NS_250 = 2000.0;
constexpr double MFM_CELL_NS_300 = 1e6 / 600.0;
constexpr double MFM_CELL_NS_500 = 1000.0;

// A cell of `recording` at `rate` as a drive at its own speed turns it.
constexpr double nominalCellNs(media::Recording recording, media::RecordedRate rate) {
    const double mfm = rate == media::RecordedRate::K500   ? MFM_CELL_NS_500
                       : rate == media::RecordedRate::K300 ? MFM_CELL_NS_300
                                                          : MFM_CELL_NS_250;
    return recording == media::Recording::MFM ? mfm : 2 * mfm;
}

struct CellRate {
    media::Recording recording = media::Recording::MFM;
    media::RecordedRate rate = media::RecordedRate::K250;
    double cellNs = 0;  // as this capture's drive turned (the loop's start)
};

// False when the flux holds no recording (too few transitions, or no peak).
bool findRate(const Intervals& intervals, CellRate& rate);

// The cells of the whole track and the cell each index pulse falls in.
struct TrackCells {
    media::CellStream cells;
    std::vector<uint32_t> indexCells;
};

// No track turns more cells than this in all its revolutions (a capture
// that claims more is refused, rather than held).
constexpr uint32_t MAX_TRACK_CELLS = 8u << 20;
// Nor does a revolution hold more than this (a turn at 150 rpm of 1 us cells is 400,000).
constexpr uint32_t MAX_REVOLUTION_CELLS = 1u << 20;

// False when the flux runs to more than MAX_TRACK_CELLS cells.
bool runPll(const FluxTrack& track, const CellRate& rate, const PllSettings& settings, TrackCells& out);

}  // namespace media::flux
