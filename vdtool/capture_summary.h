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
#include "vdtool/revolution_states.h"
#include "vdtool/run_record.h"

namespace vdtool {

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

// Track t of the run is the capture's cylinder t x `cylinderStep`.
CaptureSummary summarizeCapture(const RunRecord& record, Program program, const media::Diskette& capture,
                                unsigned cylinderStep, const std::vector<sim::FloppyDrive::CopyRead>& copiesRead);
// Lines of "name: value"; nothing when drive A: held no capture.
std::string captureSummaryText(const CaptureSummary& summary);
// A "capture" member; nothing when drive A: held no capture.
void captureJson(JsonWriter& json, const CaptureSummary& summary);

}  // namespace vdtool
