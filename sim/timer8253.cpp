/*
 * Steps tick times by a whole period and carries the remainder, so rounding never accumulates.
 */
#include "sim/timer8253.h"

namespace sim {

namespace {
constexpr uint64_t PERIOD_NUMERATOR = Timer8253::COUNT * NS_PER_S;  // period = this / INPUT_HZ ns
constexpr uint64_t PERIOD_WHOLE = PERIOD_NUMERATOR / Timer8253::INPUT_HZ;
constexpr uint64_t PERIOD_REMAINDER = PERIOD_NUMERATOR % Timer8253::INPUT_HZ;
}  // namespace

void Timer8253::powerOn() {
    ticks_ = 0;
    next_ = PERIOD_WHOLE;
    remainder_ = PERIOD_REMAINDER;
}

void Timer8253::advance() {
    ++ticks_;
    next_ += PERIOD_WHOLE;
    remainder_ += PERIOD_REMAINDER;
    // The remainder grows by 184018 a tick, so the sixth advance reaches 1288126 and adds one
    // nanosecond. Both terms stay below INPUT_HZ, so one subtraction suffices.
    if (remainder_ >= INPUT_HZ) {
        remainder_ -= INPUT_HZ;
        ++next_;
    }
}

std::string Timer8253::dump() const {
    return "timer ticks=" + std::to_string(ticks_) + " next=" + std::to_string(next_);
}

}  // namespace sim
