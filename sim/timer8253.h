// 8253 channel 0 as the BIOS programs it: count 0 (65536) at 1.193182 MHz,
// one IRQ 0 every 65536/1193182 s. Tick times are kept as an exact fraction
// so that no drift builds up however long a run lasts.
#pragma once

#include <stdint.h>

#include <string>

#include "sim/scheduler.h"

namespace sim {

class Timer8253 {
public:
    static constexpr uint64_t INPUT_HZ = 1193182;
    static constexpr uint64_t COUNT = 65536;

    Timer8253() { powerOn(); }
    void powerOn();

    // Time of the next output pulse.
    Nanoseconds nextTick() const { return next_; }
    // The pulse at nextTick() has happened: work out the one after it.
    void advance();
    uint64_t ticks() const { return ticks_; }

    std::string dump() const;

private:
    uint64_t ticks_ = 0;        // pulses so far
    Nanoseconds next_ = 0;      // floor((ticks_ + 1) * COUNT * 1e9 / INPUT_HZ)
    uint64_t remainder_ = 0;    // of that division, in 1 / INPUT_HZ ns
};

}  // namespace sim
