// What a watcher of a run is told, one event at a time: the side begun and
// its sectors in their order, each attempt's status, each answer to the
// prompt, each sector the program stores, the side's end. Each event comes
// with its place: the side and sector the program's drive context stood at.
// No watcher is the default: every event then goes nowhere. A build that has
// none to set (the DOS programs: VD_NO_WATCHER) compiles the events away.
#pragma once

#include <stdint.h>

#include "core/sector.h"
#include "shared/dialogue.h"

// The DriveContext's status byte, as the controller layer gives it.
using ObservedStatus = uint8_t;

enum class ObservedStep : uint8_t {
    Read,     // a sector read to be stored
    Write,    // a sector written
    Verify,   // a written sector read back
    Analyse,  // a side's sector IDs listed (only a failure is told)
};

// Told with a Verify attempt whose read went well but whose data or mark
// differ from what was written: a bit the controller layer never sets.
constexpr ObservedStatus OBSERVED_MISMATCH = 0x01;

enum class WatchEvent : uint8_t {
    SideBegun,  // the side's order follows, one Listed a sector
    Listed,     // `sector`, next in the side's order
    Attempt,    // `step` at the place's sector, with `status`
    Answered,   // `answer` to the failure last told (`continuous`: Continuous was in force)
    Stored,     // `sector` stored (VDREAD) or written (VDWRITE) with the entry `flags`
    SideEnded,
};

// Where an event happened.
struct WatchPlace {
    uint8_t track = 0;  // logical, as in the ID fields
    uint8_t head = 0;
    uint8_t sector = 0;  // R of the sector in hand
    bool doubleDensity = false;
};

struct Watched {
    WatchEvent event;
    WatchPlace place{};  // an answer's is that of the failure it answers
    uint8_t sector = 0;
    ObservedStep step = ObservedStep::Read;
    ObservedStatus status = 0;
    PromptAnswer answer = PromptAnswer::Abort;
    bool continuous = false;
    uint8_t flags = 0;
};

// The place a program's drive context stands at. A template so that the watch
// interface need not include the floppy layer: each program passes its own.
template <typename DriveContextType>
constexpr WatchPlace placeOf(const DriveContextType& context) {
    return {context.track, static_cast<uint8_t>((context.flags & FLAG_SIDE) != 0 ? 1 : 0), context.sector,
            (context.flags & FLAG_DOUBLE_DENSITY) != 0};
}

// Who is told: `notify` with `context`, for every event; no notify: nobody.
struct RunObserver {
    void (*notify)(void* context, const Watched& event) = nullptr;
    void* context = nullptr;
};

#ifdef VD_NO_WATCHER

// A macro, so that the DOS build sees no event at all: with an empty inline
// function the compiler still builds the argument before dropping it, and
// the programs' code comes out different for nothing.
#define observe(...) static_cast<void>(0)

#else

void watchRun(RunObserver observer);
void observe(const Watched& event);

#endif
