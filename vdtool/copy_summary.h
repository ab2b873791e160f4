// What a copy came to, from its RunRecord: the summary at the end, the line
// a log gets for each side, the exit code and the JSON report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shared/program.h"
#include "vdtool/json_writer.h"
#include "vdtool/run_record.h"

namespace vdtool {

struct CopySummary {
    Program program = Program::Reader;
    int sides = 0, singleDensitySides = 0, doubleDensitySides = 0;
    int sectors = 0, deletedMarks = 0, retried = 0;
    // Places as track.head.sector.
    std::vector<std::string> crcErrorsKept;
    std::vector<std::string> otherErrorsKept;  // a failed read stored as read
    std::vector<std::string> leftOut;          // not found (read) or not written (write)
    std::vector<std::string> verifyFailures;   // accepted with a difference
    std::vector<std::string> passedOver;       // sides, as track.head
    bool verified = false;                     // VDWRITE /V was on
    uint64_t driveNanoseconds = 0;

    // Every sector read (or written) good.
    bool allGood() const;
};

// What became of one sector, as the summary, the side's line and the map count it.
struct SectorFate {
    bool counted = false;  // stored or written good enough to count
    bool deleted = false, crcKept = false, otherKept = false, leftOut = false, verifyFailed = false;
};
SectorFate fateOf(const SectorRecord& sector, Program program);

CopySummary summarize(const RunRecord& record, Program program, bool verified, uint64_t driveNanoseconds);

// The exit code of the whole copy: the program's, with a normal end that
// kept errors or left sectors out turned into 6.
int copyExitCode(const CopySummary& summary, int programExitCode);

// "track 05 head 1: 18 sectors, 2 retried, CRC error kept on 07"
std::string sideLine(const SideRecord& side, Program program);

// Lines of "name: value", each ended by a line feed.
std::string summaryText(const CopySummary& summary, int exitCode);

// The report: one record per sector attempted, the run's options (name and
// value, in order; a value that is a whole number is written as one) and the summary.
// `more` adds members of its own before the summary.
std::string reportJson(const RunRecord& record, const CopySummary& summary,
                       const std::vector<std::pair<std::string, std::string>>& options, int exitCode,
                       const std::function<void(JsonWriter&)>& more = nullptr);

}  // namespace vdtool
