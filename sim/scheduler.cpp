#include "sim/scheduler.h"

#include <algorithm>

namespace sim {

void Scheduler::powerOn() {
    now_ = 0;
    due_.fill(NEVER);
}

Nanoseconds Scheduler::nextDue() const { return *std::min_element(due_.begin(), due_.end()); }

bool Scheduler::popDue(Nanoseconds limit, EventId& id) {
    auto earliest = std::min_element(due_.begin(), due_.end());
    if (*earliest > limit) {
        now_ = std::max(now_, limit);
        return false;
    }
    now_ = std::max(now_, *earliest);
    *earliest = NEVER;
    id = static_cast<EventId>(earliest - due_.begin());
    return true;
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
