// The turning diskette that brings each byte of a track (laid out as
// media/track_layout.h says) under the head at a known time.
#pragma once

#include <stdint.h>

#include "media/track_layout.h"
#include "sim/scheduler.h"

namespace sim {

// A diskette turning under the head since `start`, in bytes of one recording:
// byte b of the stream passes the head at start + b x revolution / capacity.
// Index pulses are at multiples of the capacity.
struct Rotation {
    Nanoseconds start;
    uint32_t rpm;
    uint32_t bytesPerRevolution;
    // Whole revolutions the diskette turned in the drive before `start`:
    // a capture of several revolutions shows the next at each.
    uint64_t revolutionsBefore = 0;

    static constexpr uint64_t NS_RPM_PER_REVOLUTION = 60 * NS_PER_S;

    uint64_t unitsPerByte() const { return NS_RPM_PER_REVOLUTION / bytesPerRevolution; }
    // The first stream byte that begins at or after `time`.
    uint64_t byteAtOrAfter(Nanoseconds time) const;
    // When stream byte `byte` begins under the head.
    Nanoseconds timeOf(uint64_t byte) const;
    // The first index pulse at or after stream byte `byte`.
    uint64_t indexAtOrAfter(uint64_t byte) const;
    // The revolutions the diskette has turned, since it was loaded, when
    // stream byte `byte` passes the head.
    uint64_t revolutionOf(uint64_t byte) const { return revolutionsBefore + byte / bytesPerRevolution; }
};

}  // namespace sim
