#include "platform/host/host.h"
#include "platform/host/host_options.h"

namespace host {
namespace {
constexpr uint8_t DOS_DRIVE_A = 1;
constexpr uint8_t DOS_DRIVE_C = 3;
}  // namespace

sim::Pc& machine() {
    static sim::Pc pc;
    return pc;
}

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
