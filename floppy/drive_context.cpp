// The contract's program-wide state, apart from the layer so that tests can
// put a stand-in in the layer's place.
#include "floppy/operations.h"

#include "platform/platform.h"

// Zero at start; each program sets `drive` and `doubleStepShift` from its command line.
DriveContext driveContext{};

uint8_t* transferBuffer() { return platform::transferBuffer().bytes; }
