#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "sim/scheduler.h"

namespace {

using sim::EventId;
using sim::NEVER;
using sim::Nanoseconds;
constexpr size_t SLOTS = static_cast<size_t>(EventId::Count);

// The scheduler keeps its earliest event without a search where it can;
// against a plain search of every slot (lowest slot first among equals)
// over many schedules, cancels and pops, with times that often tie.
TEST(Scheduler, KeepsTheEarliestEventAsAFullSearchFindsIt) {
    std::mt19937 random(14);
    sim::Scheduler scheduler;
    std::array<Nanoseconds, SLOTS> due;
    due.fill(NEVER);
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE(step);
        const auto slot = static_cast<size_t>(random() % SLOTS);
        switch (random() % 4) {
        case 0:
        case 1: {
            const Nanoseconds at = scheduler.now() + random() % 8;
            scheduler.schedule(static_cast<EventId>(slot), at);
            due[slot] = at;
            break;
        }
        case 2:
            scheduler.cancel(static_cast<EventId>(slot));
            due[slot] = NEVER;
            break;
        case 3: {
            const Nanoseconds limit = scheduler.now() + random() % 8;
            size_t first = 0;
            for (size_t i = 1; i < SLOTS; ++i) first = due[i] < due[first] ? i : first;
            EventId id;
            const bool popped = scheduler.popDue(limit, id);
            ASSERT_EQ(popped, due[first] <= limit);
            if (popped) {
                ASSERT_EQ(static_cast<size_t>(id), first);
                due[first] = NEVER;
            }
            break;
        }
        }
        Nanoseconds earliest = NEVER;
        for (Nanoseconds d : due) earliest = d < earliest ? d : earliest;
        ASSERT_EQ(scheduler.nextDue(), earliest);
    }
}

// While every step is attended no step is quiet; otherwise a step is quiet
// up to, not onto, the next event's time.
TEST(Scheduler, AStepIsQuietOnlyShortOfTheNextEventAndWhileUnattended) {
    sim::Scheduler scheduler;
    scheduler.schedule(EventId::Seek1, 3000);
    EXPECT_TRUE(scheduler.stepQuietly(1000));
    EXPECT_TRUE(scheduler.stepQuietly(1999));
    EXPECT_FALSE(scheduler.stepQuietly(1));
    EXPECT_EQ(scheduler.now(), 2999u);
    scheduler.cancel(EventId::Seek1);
    scheduler.attendEveryStep(true);
    EXPECT_FALSE(scheduler.stepQuietly(1));
    scheduler.attendEveryStep(false);
    EXPECT_TRUE(scheduler.stepQuietly(1));
    EXPECT_EQ(scheduler.now(), 3000u);
}

}  // namespace
