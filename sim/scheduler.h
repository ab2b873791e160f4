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
        const size_t slot = index(id);
        due_[slot] = due;
        // Sooner than the earliest, it is the earliest; another slot's
        // change later leaves the earliest as it is. Only the earliest put
        // off needs a search.
        if (due < next_ || (due == next_ && slot < earliest_)) return setEarliest(slot);
        if (slot == earliest_) findEarliest();
    }
    void cancel(EventId id) { schedule(id, NEVER); }
    Nanoseconds dueTime(EventId id) const { return due_[index(id)]; }
    // The earliest armed event, NEVER when none is.
    Nanoseconds nextDue() const { return next_; }

    // Moves time forward to the next event due no later than `limit` and
    // disarms it; false (time at `limit`) when there is none.
    bool popDue(Nanoseconds limit, EventId& id) {
        if (!dueBy(limit)) {
            passTo(limit);
            return false;
        }
        popEarliest(id);
        return true;
    }
    // Whether an event falls due no later than `limit`.
    bool dueBy(Nanoseconds limit) const { return next_ <= limit; }
    // Time moves on to `limit`, which nothing is due before.
    void passTo(Nanoseconds limit) {
        if (now_ < limit) now_ = limit;
        keepQuietRoom();
    }

    // Moves time on by `duration` when nothing needs attention on the way:
    // no event falls due by its end and no one attends every step. False,
    // with time unmoved, otherwise. Every port access asks, so the room left
    // is kept ready and the common answer is a subtraction and its borrow.
    // `duration` is at least 1.
    bool stepQuietly(Nanoseconds duration) {
        if (__builtin_sub_overflow(quietRoom_, duration, &quietRoom_)) [[unlikely]] {
            quietRoom_ += duration;
            return false;
        }
        now_ += duration;
        return true;
    }
    // While on, no step is quiet: the owner sees each one (to log it).
    void attendEveryStep(bool on) {
        attended_ = on;
        findEarliest();
    }

    std::string dump() const;

private:
    static size_t index(EventId id) { return static_cast<size_t>(id); }
    void findEarliest();
    void setEarliest(size_t slot) {
        earliest_ = slot;
        next_ = due_[slot];
        attention_ = attended_ ? 0 : next_;
        keepQuietRoom();
    }
    // The longest quiet step from now, kept whenever now or the first time
    // a step cannot be quiet moves other than by a quiet step.
    void keepQuietRoom() { quietRoom_ = attention_ > now_ ? attention_ - now_ - 1 : 0; }
    void popEarliest(EventId& id);
    Nanoseconds now_ = 0;
    size_t earliest_ = 0;    // slot of the earliest armed event (lowest slot among equals)
    Nanoseconds next_ = NEVER;  // its time, kept with it for the checks of every access
    bool attended_ = false;
    Nanoseconds attention_ = NEVER;  // the first time a step cannot be quiet
    Nanoseconds quietRoom_ = 0;      // attention_ - now_ - 1, 0 when that is less
    std::array<Nanoseconds, static_cast<size_t>(EventId::Count)> due_{};
};

}  // namespace sim
