// What the host binding's files need of each other: the one simulated PC of
// the process, the drive-type answers and the end of a run.
#pragma once

#include <stdint.h>

#include <new>
#include <optional>

#include "sim/pc.h"

namespace host {

using sim::FLOPPY_UNITS;  // A: and B:
constexpr uint8_t TYPE_FIXED_DISK = 5;  // what the drive-type request answers for C:

namespace detail {
// The machine in use, made before main runs in storage at a fixed address:
// every port access and BIOS data area access of the program reaches it
// there, without a pointer to load first, and none has to ask whether the
// machine exists yet.
alignas(sim::Pc) extern unsigned char machineStorage[sizeof(sim::Pc)];
// The processor's last access to the machine was a tick-count read, with at
// most other BIOS data area reads since: it is polling the clock. Port
// accesses leave the flag alone (they are the most frequent accesses of all):
// each moves virtual time on, so the time of the last tick-count read tells
// of them.
extern bool pollingTickCount;
extern sim::Nanoseconds lastTickCountRead;
sim::Pc& makeMachine();
}  // namespace detail

// The simulated PC behind the ports and the BIOS data area.
inline sim::Pc& machine() { return *std::launder(reinterpret_cast<sim::Pc*>(detail::machineStorage)); }

// Replaces the machine with a fresh one, powered on (tests start from it).
void resetMachine();

// The drive a DOS device type stands for: 0 (360 KB), 1 (1.2 MB), 2 (720 KB)
// or 7 (1.44 MB); none for any other type.
std::optional<sim::DriveKind> driveKindOf(uint8_t dosType);
// A floppy drive of DOS device type `dosType` (one driveKindOf knows) behind
// unit `unit` of the machine: the drive of that kind, and the type the
// drive-type request answers for it.
void setDriveType(uint8_t unit, uint8_t dosType);
// The drive-type request: DOS drive 1 = A:, 2 = B:, 3 = C:. False when the
// drive does not exist.
bool deviceType(uint8_t dosDriveNumber, uint8_t& type);

// The end of a run, whichever way the program ends it: whoever started the
// run (the shell, a harness, a test) registers what happens then, so that
// this binding never calls up into its callers. The hook does not return; if
// it does, the process ends with `exitCode`. Without one: the process ends.
using EndOfRun = void (*)(uint8_t exitCode);
void setEndOfRun(EndOfRun end);

}  // namespace host
