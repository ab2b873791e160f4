// The contract's program-wide state, apart from the layer so that tests can
// put a stand-in in the layer's place.
#include "floppy/disk.h"

#include "platform/platform.h"

// Zero at start; the command line sets `drive` and `doubleStepShift`.
DriveContext driveContext{};

uint8_t* transferBuffer() { return platform::transferBuffer().bytes; }
