#include "host/host.h"
#include "platform/platform.h"

namespace host {
namespace {
using platform::DRIVE_TYPE_1200K;
using platform::DRIVE_TYPE_1440K;
using platform::DRIVE_TYPE_360K;
using platform::DRIVE_TYPE_720K;

constexpr uint8_t DOS_DRIVE_A = 1;
constexpr uint8_t DOS_DRIVE_C = 3;
// What a machine no options have set up has in A: and B:.
constexpr uint8_t DEFAULT_DRIVE_TYPE = DRIVE_TYPE_360K;

struct DriveType {
    uint8_t dosType;
    sim::DriveKind kind;
};
constexpr DriveType DRIVE_TYPES[] = {
    {DRIVE_TYPE_360K, sim::DRIVE_525_40_TRACK},
    {DRIVE_TYPE_1200K, sim::DRIVE_525_80_TRACK},
    {DRIVE_TYPE_720K, sim::DRIVE_35_80_TRACK},
    {DRIVE_TYPE_1440K, sim::DRIVE_35_80_TRACK},
};

// What the drive-type request answers for each floppy unit.
uint8_t driveTypes[FLOPPY_UNITS];
}  // namespace

namespace detail {
// Raw storage, so that the machine is never destroyed at the process's end:
// taking every sector of the diskettes apart just before the exit would be
// work for nothing.
alignas(sim::Pc) unsigned char machineStorage[sizeof(sim::Pc)];
bool pollingTickCount = false;
sim::Nanoseconds lastTickCountRead = 0;

namespace {
bool machineMade = false;
}  // namespace

sim::Pc& makeMachine() {
    if (machineMade) machine().~Pc();
    new (machineStorage) sim::Pc;
    machineMade = true;
    pollingTickCount = false;
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) setDriveType(unit, DEFAULT_DRIVE_TYPE);
    return machine();
}
}  // namespace detail

namespace {
// The first machine, made before main so that no access has to ask whether
// one exists; nothing it is made of waits for another file's initialisation
// (its constants are constexpr).
[[maybe_unused]] const bool firstMachineMade = (detail::makeMachine(), true);
}  // namespace

void resetMachine() { detail::makeMachine(); }

std::optional<sim::DriveKind> driveKindOf(uint8_t dosType) {
    for (const DriveType& type : DRIVE_TYPES) {
        if (type.dosType == dosType) return type.kind;
    }
    return std::nullopt;
}

void setDriveType(uint8_t unit, uint8_t dosType) {
    machine().setDriveKind(unit, *driveKindOf(dosType));
    driveTypes[unit] = dosType;
}

bool deviceType(uint8_t dosDriveNumber, uint8_t& type) {
    if (dosDriveNumber == DOS_DRIVE_C) {
        type = TYPE_FIXED_DISK;
        return true;
    }
    uint8_t unit = static_cast<uint8_t>(dosDriveNumber - DOS_DRIVE_A);
    if (dosDriveNumber < DOS_DRIVE_A || unit >= FLOPPY_UNITS) return false;
    type = driveTypes[unit];
    return true;
}

}  // namespace host
