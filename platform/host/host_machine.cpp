#include "platform/host/host.h"
#include "platform/host/host_options.h"

namespace host {
namespace {
constexpr uint8_t DOS_DRIVE_A = 1;
constexpr uint8_t DOS_DRIVE_C = 3;
}  // namespace

namespace detail {
// Never destroyed at the process's end: taking every sector of the diskettes
// apart just before the exit would be work for nothing.
sim::Pc* currentMachine = nullptr;
bool pollingTickCount = false;

sim::Pc& makeMachine() {
    delete currentMachine;
    currentMachine = new sim::Pc;
    pollingTickCount = false;
    return *currentMachine;
}
}  // namespace detail

void resetMachine() { detail::makeMachine(); }

bool deviceType(uint8_t dosDriveNumber, uint8_t& type) {
    if (dosDriveNumber == DOS_DRIVE_C) {
        type = TYPE_FIXED_DISK;
        return true;
    }
    uint8_t unit = static_cast<uint8_t>(dosDriveNumber - DOS_DRIVE_A);
    if (dosDriveNumber < DOS_DRIVE_A || unit >= FLOPPY_UNITS) return false;
    type = machine().driveType(unit);
    return true;
}

}  // namespace host
