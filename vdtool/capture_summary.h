// What a flux capture adds to what vdtool says of a diskette: each sector's
// state in every revolution of its track, and, for a copy, which revolution
// each stored sector's data came from and how many a retry recovered.
#pragma once

#include <string>
#include <vector>

#include "media/diskette.h"
#include "shared/program.h"
#include "sim/drive.h"
#include "vdtool/json_writer.h"
#include "vdtool/run_record.h"

namespace vdtool {

// One sector's states across its track's revolutions, one letter each:
// G good, C CRC error, N no data, - not there.
struct RevolutionStates {
    std::string letters;
    unsigned good = 0;

    unsigned revolutions() const { return static_cast<unsigned>(letters.size()); }
    bool goodInEvery() const { return good == revolutions(); }
};
constexpr char STATE_GOOD = 'G', STATE_CRC_ERROR = 'C', STATE_NO_DATA = 'N', STATE_ABSENT = '-';

// The sector of `track` with the ID of `sector` in each revolution (the
// first with that ID in each).
RevolutionStates statesAcross(const media::Track& track, const media::Sector& sector);
// "good in 3 of 4"
std::string statesWords(const RevolutionStates& states);

struct CapturedSector {
    std::string place;  // track.head.sector
    RevolutionStates states;
    int revolution = -1;  // of the copy stored; -1 when none was read
};

struct CaptureSummary {
    bool capture = false;  // drive A: held a flux capture
    unsigned fewestRevolutions = 0, mostRevolutions = 0;
    int recoveredOnRetry = 0;
    std::vector<CapturedSector> stored;  // every sector stored, in the run's order
};

CaptureSummary summarizeCapture(const RunRecord& record, Program program, const media::Diskette& capture,
                                const std::vector<sim::FloppyDrive::CopyRead>& copiesRead);
// Lines of "name: value"; nothing when drive A: held no capture.
std::string captureSummaryText(const CaptureSummary& summary);
// A "capture" member; nothing when drive A: held no capture.
void captureJson(JsonWriter& json, const CaptureSummary& summary);

}  // namespace vdtool
