// What vdtool learns of a run of VDREAD's or VDWRITE's flow by watching it:
// every side, every sector attempted with each attempt's status and each
// answer, and what was stored. The summary, the log lines and the report
// are made from this record, never from the console's text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/observer.h"

namespace vdtool {

struct AttemptRecord {
    ObservedStep step;
    ObservedStatus status;
};

struct SectorRecord {
    uint8_t sector = 0;
    int order = -1;  // its place in the side's order; -1 when not listed
    std::vector<AttemptRecord> attempts;
    std::vector<std::string> answers;  // abort, retry, ignore, continuous
    bool stored = false;
    uint8_t flags = 0;  // the entry flags stored or written with
};

struct SideRecord {
    uint8_t track = 0, head = 0;
    bool doubleDensity = false;
    std::vector<uint8_t> order;  // the sector IDs in the side's order
    std::vector<SectorRecord> sectors;  // in the order they were first attempted
    std::vector<std::string> answers;  // to a failure of the side's analysis
    bool analysisFailed = false;
    bool ended = false;  // stored (or written) whole, or passed over
};

// The status of one attempt in words: ok, or any of crc, not-found,
// deleted, lost-data, not-ready, protected, differs.
std::vector<std::string> statusWords(ObservedStatus status);
bool attemptFailed(const AttemptRecord& attempt);

// A sector's fate, as the summary counts it.
bool sectorRetried(const SectorRecord& sector);
bool lastAttemptFailed(const SectorRecord& sector, ObservedStep step);
bool verifyFailed(const SectorRecord& sector);

class RunRecord {
public:
    // Watches the core's flow from here until the record is destroyed.
    RunRecord();
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Called with each side as it ends.
    std::function<void(const SideRecord&)> onSideEnded;

    const std::vector<SideRecord>& sides() const { return sides_; }

    // One event of the core's flow, at its place.
    void take(const Watched& event);

private:
    SideRecord& sideAt(const WatchPlace& place);
    SectorRecord& sectorOf(SideRecord& side, uint8_t sector);
    void sideBegun(const Watched& event);
    void listed(const Watched& event);
    void attempt(const Watched& event);
    void answered(const Watched& event);
    void stored(const Watched& event);
    void sideEnded(const Watched& event);

    std::vector<SideRecord> sides_;
    // Where the next answer belongs: a sector of the last side, or the side itself.
    int answerSector_ = -1;
};

}  // namespace vdtool
