// What a copy came to, from its RunRecord: the summary at the end, the line
// a log gets for each side, the exit code and the JSON report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shared/program.h"
#include "vdtool/capture_census.h"
#include "vdtool/json_writer.h"
#include "vdtool/run_record.h"
#include "vdtool/virtual_disk_check.h"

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
    // A write's sectors whose entries carry the CRC-error flag: left with it
    // in the image, or written good as asked.
    std::vector<std::string> crcErrorsWritten, crcErrorsCleared;
    bool verified = false;                     // VDWRITE /V was on
    uint64_t driveNanoseconds = 0;

    // How much of the source the copy holds: the capture's sectors (read) or
    // the virtual disk's entries (write). Not counted for /R.
    bool counted = false;
    int copied = 0, total = 0;
    // Each reason the rest were not copied, in the order of NotCopied, with
    // how many and their places (a whole side as track.head.*).
    struct Uncopied {
        NotCopied reason;
        size_t sectors;
        std::vector<std::string> places;
    };
    std::vector<Uncopied> notCopied;
    std::vector<std::string> blankSides;  // as track.head: the capture holds no ID there
    std::vector<std::string> zeroFilled;  // write: blocks the file lacks, written as zeros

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
// A read's counts from the capture's census, settled by the run.
void countCapture(CopySummary& summary, const Census& census);
// A write's counts: `entries` sectors in the virtual disk, the places of
// those whose blocks lie past the end of the file.
void countVirtualDisk(CopySummary& summary, int entries, const std::vector<std::string>& zeroFilled);

// The exit code of the whole copy: the program's, with a normal end that
// kept errors or did not copy every sector turned into 6, and one that
// copied none of a counted source into 1.
int copyExitCode(const CopySummary& summary, int programExitCode);

// "track 05 head 1: 18 sectors, 2 retried, CRC error kept on 07"; a side
// the census has as blank, "track 05 head 1: blank".
std::string sideLine(const SideRecord& side, Program program, const Census* census = nullptr);

// Lines of "name: value", each ended by a line feed.
std::string summaryText(const CopySummary& summary, int exitCode);

// What --force let through, in lines of "name: value" before the summary;
// nothing when it let nothing through.
std::string forcedLines(const ForcedWrite& forced);

// The report: one record per sector attempted, the run's options (name and
// value, in order; a value that is a whole number is written as one) and the summary.
// `more` adds members of its own before the summary.
std::string reportJson(const RunRecord& record, const CopySummary& summary,
                       const std::vector<std::pair<std::string, std::string>>& options, int exitCode,
                       const Census* census = nullptr,
                       const std::function<void(JsonWriter&)>& more = nullptr);

}  // namespace vdtool
