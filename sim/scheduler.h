// Virtual time and the events that fall due in it. A fixed set of event
// slots, one per source, so that scheduling never allocates and the order of
// events at the same instant is always the same (lowest slot first).
#pragma once

#include <stdint.h>

#include <array>
#include <string>

namespace sim {

using Nanoseconds = uint64_t;

constexpr Nanoseconds NS_PER_US = 1000;
constexpr Nanoseconds NS_PER_MS = 1000 * NS_PER_US;
constexpr Nanoseconds NS_PER_S = 1000 * NS_PER_MS;
constexpr Nanoseconds NEVER = ~Nanoseconds{0};

enum class EventId : uint8_t {
    TimerTick,
    FdcCommandEnd,
    Seek0,
    Seek1,
    Seek2,
    Seek3,
    Count
};

class Scheduler {
public:
    Scheduler() { powerOn(); }
    void powerOn();

    Nanoseconds now() const { return now_; }
    void schedule(EventId id, Nanoseconds due) {
        due_[index(id)] = due;
        findEarliest();
    }
    void cancel(EventId id) { schedule(id, NEVER); }
    Nanoseconds dueTime(EventId id) const { return due_[index(id)]; }
    // The earliest armed event, NEVER when none is.
    Nanoseconds nextDue() const { return due_[earliest_]; }

    // Moves time forward to the next event due no later than `limit` and
    // disarms it; false (time at `limit`) when there is none. Asked on every
    // port access, so the answer "nothing yet" costs one comparison.
    bool popDue(Nanoseconds limit, EventId& id) {
        if (!dueBy(limit)) {
            passTo(limit);
            return false;
        }
        popEarliest(id);
        return true;
    }
    // Whether an event falls due no later than `limit`.
    bool dueBy(Nanoseconds limit) const { return due_[earliest_] <= limit; }
    // Time moves on to `limit`, which nothing is due before.
    void passTo(Nanoseconds limit) {
        if (now_ < limit) now_ = limit;
    }
    std::string dump() const;

private:
    static size_t index(EventId id) { return static_cast<size_t>(id); }
    void findEarliest();
    void popEarliest(EventId& id);
    Nanoseconds now_ = 0;
    size_t earliest_ = 0;  // slot of the earliest armed event (lowest slot among equals)
    std::array<Nanoseconds, static_cast<size_t>(EventId::Count)> due_{};
};

}  // namespace sim
