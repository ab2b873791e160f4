// What a watcher of a run is told: the side begun and its sectors in their
// order, each attempt's status, each answer to the prompt, each sector the
// program stores, the side's end. The place of an event is the DriveContext's
// at that moment. No watcher is the default: every call then does nothing.
// A build that has none to set (the DOS programs: VD_NO_WATCHER) compiles
// the calls away.
#pragma once

#include <stdint.h>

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

struct RunObserver {
    void (*sideBegun)();
    void (*listed)(uint8_t sector);  // once per sector, in the side's order
    void (*attempt)(ObservedStep step, ObservedStatus status);
    void (*answered)(PromptAnswer answer, bool continuous);
    // The entry flags the sector is stored (VDREAD) or written (VDWRITE) with.
    void (*stored)(uint8_t sector, uint8_t flags);
    void (*sideEnded)();
};

#ifdef VD_NO_WATCHER

inline void observeSideBegun() {}
inline void observeListed(uint8_t) {}
inline void observeAttempt(ObservedStep, ObservedStatus) {}
inline void observeAnswer(PromptAnswer, bool) {}
inline void observeStored(uint8_t, uint8_t) {}
inline void observeSideEnded() {}

#else

// nullptr: no watcher.
void watchRun(const RunObserver* observer);

void observeSideBegun();
void observeListed(uint8_t sector);
void observeAttempt(ObservedStep step, ObservedStatus status);
void observeAnswer(PromptAnswer answer, bool continuous);
void observeStored(uint8_t sector, uint8_t flags);
void observeSideEnded();

#endif
