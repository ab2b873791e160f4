#include "vdtool/run_record.h"

#include "floppy/operations.h"  // the status bits

namespace vdtool {
namespace {

struct StatusWord {
    ObservedStatus bit;
    const char* word;
};
const StatusWord STATUS_WORDS[] = {
    {STATUS_NOT_READY, "not-ready"}, {STATUS_WRITE_PROTECT, "protected"},
    {STATUS_NOT_FOUND, "not-found"}, {STATUS_CRC_ERROR, "crc"},
    {STATUS_LOST_DATA, "lost-data"}, {STATUS_DELETED_MARK, "deleted"},
    {OBSERVED_MISMATCH, "differs"},
};

}  // namespace

std::vector<std::string> statusWords(ObservedStatus status) {
    std::vector<std::string> words;
    for (const StatusWord& word : STATUS_WORDS)
        if ((status & word.bit) != 0) words.push_back(word.word);
    if (words.empty()) words.push_back("ok");
    return words;
}

bool attemptFailed(const AttemptRecord& attempt) {
    // A write that finds a deleted mark or protection failed; a read that finds a deleted mark did not.
    const ObservedStatus mask =
        attempt.step == ObservedStep::Write ? SECTOR_WRITE_FAILURE_MASK : READ_FAILURE_MASK;
    return (attempt.status & (mask | OBSERVED_MISMATCH)) != 0;
}

bool sectorRetried(const SectorRecord& sector) {
    for (ObservedStep step : {ObservedStep::Read, ObservedStep::Write, ObservedStep::Verify}) {
        int count = 0;
        for (const AttemptRecord& attempt : sector.attempts) count += attempt.step == step;
        if (count > 1) return true;
    }
    return false;
}

bool lastAttemptFailed(const SectorRecord& sector, ObservedStep step) {
    for (auto it = sector.attempts.rbegin(); it != sector.attempts.rend(); ++it)
        if (it->step == step) return attemptFailed(*it);
    return false;
}

bool verifyFailed(const SectorRecord& sector) { return lastAttemptFailed(sector, ObservedStep::Verify); }

RunRecord::RunRecord() {
    watchRun({[](void* record, const Watched& event) { static_cast<RunRecord*>(record)->take(event); }, this});
}

RunRecord::~RunRecord() { watchRun({}); }

void RunRecord::take(const Watched& event) {
    switch (event.event) {
        case WatchEvent::SideBegun: sideBegun(event); break;
        case WatchEvent::Listed: listed(event); break;
        case WatchEvent::Attempt: attempt(event); break;
        case WatchEvent::Answered: answered(event); break;
        case WatchEvent::Stored: stored(event); break;
        case WatchEvent::SideEnded: sideEnded(event); break;
    }
}

SideRecord& RunRecord::sideAt(const WatchPlace& place) {
    if (sides_.empty() || sides_.back().track != place.track || sides_.back().head != place.head ||
        sides_.back().ended) {
        SideRecord side;
        side.track = place.track;
        side.head = place.head;
        sides_.push_back(side);
        answerSector_ = -1;
    }
    return sides_.back();
}

SectorRecord& RunRecord::sectorOf(SideRecord& side, uint8_t sector) {
    for (SectorRecord& record : side.sectors)
        if (record.sector == sector) return record;
    SectorRecord record;
    record.sector = sector;
    for (size_t i = 0; i < side.order.size(); ++i) {
        if (side.order[i] != sector) continue;
        record.order = static_cast<int>(i);
        break;
    }
    side.sectors.push_back(record);
    return side.sectors.back();
}

void RunRecord::sideBegun(const Watched& event) {
    SideRecord& side = sideAt(event.place);
    // A Retry analyses the side again: its order is the new one.
    side.order.clear();
    side.doubleDensity = event.place.doubleDensity;
}

void RunRecord::listed(const Watched& event) {
    SideRecord& side = sideAt(event.place);
    side.order.push_back(event.sector);
    for (SectorRecord& record : side.sectors)
        if (record.sector == event.sector && record.order < 0)
            record.order = static_cast<int>(side.order.size() - 1);
}

void RunRecord::attempt(const Watched& event) {
    SideRecord& side = sideAt(event.place);
    if (event.step == ObservedStep::Analyse) {
        side.analysisFailed = true;
        answerSector_ = -1;
        return;
    }
    SectorRecord& record = sectorOf(side, event.place.sector);
    record.attempts.push_back({event.step, event.status});
    answerSector_ = static_cast<int>(&record - side.sectors.data());
}

void RunRecord::answered(const Watched& event) {
    const char* word = event.continuous                        ? "continuous"
                       : event.answer == PromptAnswer::Abort ? "abort"
                       : event.answer == PromptAnswer::Retry ? "retry"
                                                             : "ignore";
    SideRecord& side = sideAt(event.place);
    if (answerSector_ >= 0 && static_cast<size_t>(answerSector_) < side.sectors.size())
        side.sectors[static_cast<size_t>(answerSector_)].answers.push_back(word);
    else
        side.answers.push_back(word);
}

void RunRecord::stored(const Watched& event) {
    SectorRecord& record = sectorOf(sideAt(event.place), event.sector);
    record.stored = true;
    record.flags = event.flags;
}

void RunRecord::sideEnded(const Watched& event) {
    SideRecord& side = sideAt(event.place);
    side.ended = true;
    if (onSideEnded) onSideEnded(side);
}

}  // namespace vdtool
