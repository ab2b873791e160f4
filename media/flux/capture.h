// A flux capture read whole the way the programs will want it: every track
// side in turn, each decoded into its revolutions' sectors as soon as it is
// read, so that only one track's flux is ever held.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "media/diskette.h"
#include "media/flux/flux_decoder.h"

namespace media::flux {

// A revolution's speed as the capture's index pulses give it.
inline double revolutionRpm(const RevolutionSectors& revolution) {
    return revolution.durationNs ? 60.0 * NS_PER_S / static_cast<double>(revolution.durationNs) : 0;
}

// Calls `track` for each track side of the capture at `path` (any kind
// openCapture takes) in the order the capture holds them, and `warning` for
// each fault the reader let pass. False with one line for the user when the
// capture is malformed, or when `track` returns false (then `errorLine` is
// left as it is).
bool readCapture(const std::string& path, const std::function<bool(const DecodedFluxTrack&)>& track,
                 const std::function<void(const std::string&)>& warning, std::string& errorLine,
                 const PllSettings& settings = {}, KeepCells keep = KeepCells::No);

// The whole capture's decoded tracks (their sectors, not their flux).
struct DecodedCapture {
    std::vector<DecodedFluxTrack> tracks;
    std::vector<std::string> warnings;
};
bool decodeCapture(const std::string& path, DecodedCapture& capture, std::string& errorLine,
                   const PllSettings& settings = {});

// A decoded track side as the diskette model's track: every revolution's
// sectors at the place in the turn the capture has them (positions in bytes
// of the drive's revolution of that recording), the durations and the cell
// length measured. An unformatted side gives no track (false).
bool modelTrackOf(const DecodedFluxTrack& decoded, Track& track);

// Of each formatted side, the cells of one revolution, one turn from its
// index (RevolutionSectors::recorded), for a writer of cells: `choose` picks
// the revolution from the side as the model holds it; the other revolutions'
// cells go as soon as the side is read, so that a capture's cells are never
// all held. The seam is the middle of the widest gap between the
// revolution's fields, or the index when no field crosses it.
struct ChosenCells {
    std::function<size_t(const Track&)> choose;
    RecordedTracks tracks;
};

// The capture at `path` as a diskette: one track a side, each holding its
// revolutions; write-protected, since nothing writes a capture back. The
// pitch from the cylinders, as for an ImageDisk image. False with one line.
bool loadCapture(const std::string& path, Diskette& diskette, std::vector<std::string>& warnings,
                 std::string& errorLine, ChosenCells* chosen = nullptr);

}  // namespace media::flux
