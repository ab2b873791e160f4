#include "vdtool/run_record.h"

#include "floppy/operations.h"

namespace vdtool {
namespace {

RunRecord* current = nullptr;

const RunObserver FORWARDER = {
    [] { current->sideBegun(); },
    [](uint8_t sector) { current->listed(sector); },
    [](ObservedStep step, ObservedStatus status) { current->attempt(step, status); },
    [](PromptAnswer answer, bool continuous) { current->answered(answer, continuous); },
    [](uint8_t sector, uint8_t flags) { current->stored(sector, flags); },
    [] { current->sideEnded(); },
};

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

uint8_t headHere() { return (driveContext.flags & FLAG_SIDE) != 0 ? 1 : 0; }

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
        attempt.step == ObservedStep::Write ? WRITE_FAILURE_MASK | STATUS_WRITE_PROTECT : READ_FAILURE_MASK;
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
    current = this;
    watchRun(&FORWARDER);
}

RunRecord::~RunRecord() {
    watchRun(nullptr);
    current = nullptr;
}

SideRecord& RunRecord::sideHere() {
    if (sides_.empty() || sides_.back().track != driveContext.track || sides_.back().head != headHere() ||
        sides_.back().ended) {
        SideRecord side;
        side.track = driveContext.track;
        side.head = headHere();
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

void RunRecord::sideBegun() {
    SideRecord& side = sideHere();
    // A Retry analyses the side again: its order is the new one.
    side.order.clear();
    side.doubleDensity = (driveContext.flags & FLAG_DOUBLE_DENSITY) != 0;
}

void RunRecord::listed(uint8_t sector) {
    SideRecord& side = sideHere();
    side.order.push_back(sector);
    for (SectorRecord& record : side.sectors)
        if (record.sector == sector && record.order < 0) record.order = static_cast<int>(side.order.size() - 1);
}

void RunRecord::attempt(ObservedStep step, ObservedStatus status) {
    SideRecord& side = sideHere();
    if (step == ObservedStep::Analyse) {
        side.analysisFailed = true;
        answerSector_ = -1;
        return;
    }
    SectorRecord& record = sectorOf(side, driveContext.sector);
    record.attempts.push_back({step, status});
    answerSector_ = static_cast<int>(&record - side.sectors.data());
}

void RunRecord::answered(PromptAnswer answer, bool continuous) {
    const char* word = continuous                        ? "continuous"
                       : answer == PromptAnswer::Abort ? "abort"
                       : answer == PromptAnswer::Retry ? "retry"
                                                       : "ignore";
    SideRecord& side = sideHere();
    if (answerSector_ >= 0 && static_cast<size_t>(answerSector_) < side.sectors.size())
        side.sectors[static_cast<size_t>(answerSector_)].answers.push_back(word);
    else
        side.answers.push_back(word);
}

void RunRecord::stored(uint8_t sector, uint8_t flags) {
    SectorRecord& record = sectorOf(sideHere(), sector);
    record.stored = true;
    record.flags = flags;
}

void RunRecord::sideEnded() {
    SideRecord& side = sideHere();
    side.ended = true;
    if (onSideEnded) onSideEnded(side);
}

}  // namespace vdtool
