// What a merge says of itself: the summary on the terminal, each finding's
// line, the JSON report with every copy of every sector and the choice made,
// and the map with its conflicts, votes and unstable sectors marked.
#pragma once

#include <string>
#include <vector>

#include "vdtool/merge.h"

namespace vdtool {

// The places of each kind, for the summary and the report.
struct MergeTally {
    std::vector<std::string> goodInEveryCopy, oneInputOnly, conflicts, markConflicts, recoveredByVote, unstable,
        stillBad, leftOut, passedOver;
    std::vector<std::string> densityConflicts;  // sides, "3.0"

    bool clean() const {
        return conflicts.empty() && markConflicts.empty() && stillBad.empty() && leftOut.empty() &&
               passedOver.empty() && densityConflicts.empty();
    }
};
MergeTally tallyOf(const Gathering& gathering, const MergeResult& result);

// The lines on standard output after the file is written.
std::string mergeSummary(const Gathering& gathering, const MergeResult& result, const MergeTally& tally,
                         const std::string& outPath);

std::string mergeReportJson(const Gathering& gathering, const MergeResult& result, const MergeTally& tally,
                            const std::string& outPath);

// The picture of the merged virtual disk at `diskPath` (whose bytes are
// `disk`), by the suffix of `mapPath`: SVG or PNG. False with one line.
bool writeMergeMap(const MergeResult& result, const std::string& diskPath, const std::vector<uint8_t>& disk,
                   const std::string& mapPath, std::string& error);

}  // namespace vdtool
