#include "sim/scheduler.h"

#include <algorithm>

namespace sim {

void Scheduler::powerOn() {
    now_ = 0;
    due_.fill(NEVER);
    attended_ = false;
    findEarliest();
}

// The lowest slot among the earliest, by a loop of fixed length the compiler
// lays out whole.
void Scheduler::findEarliest() {
    size_t earliest = 0;
    for (size_t slot = 1; slot < due_.size(); ++slot) {
        if (due_[slot] < due_[earliest]) earliest = slot;
    }
    setEarliest(earliest);
}

void Scheduler::popEarliest(EventId& id) {
    // An event scheduled in the past must not turn time back.
    now_ = std::max(now_, next_);
    id = static_cast<EventId>(earliest_);
    due_[earliest_] = NEVER;
    findEarliest();
}

std::string Scheduler::dump() const {
    static const char* const names[] = {"tick", "fdc-end", "seek0", "seek1", "seek2", "seek3"};
    std::string out = "now=" + std::to_string(now_);
    for (size_t i = 0; i < due_.size(); ++i) {
        if (due_[i] != NEVER) out += std::string(" ") + names[i] + "@" + std::to_string(due_[i]);
    }
    return out;
}

}  // namespace sim
