#include "sim/drive.h"

#include <cstdio>

#include "floppy/disk.h"
#include "pc/upd765.h"

namespace sim {

namespace {
constexpr uint32_t RPM_525_HIGH_DENSITY = 360;
constexpr uint32_t RPM_STANDARD = 300;
constexpr uint8_t LAST_CYLINDER_40_TRACK = 41;
constexpr uint8_t LAST_CYLINDER_80_TRACK = 82;
}  // namespace

void FloppyDrive::powerOn(uint8_t dosType) {
    type_ = dosType;
    diskette_.reset();
    motorOn_ = false;
    motorStart_ = 0;
    cylinder_ = 0;
}

void FloppyDrive::setType(uint8_t dosType) {
    type_ = dosType;
    if (cylinder_ > lastCylinder()) cylinder_ = lastCylinder();
}

uint32_t FloppyDrive::rpm() const {
    return type_ == DRIVE_TYPE_360K || type_ == DRIVE_TYPE_1200K ? RPM_525_HIGH_DENSITY : RPM_STANDARD;
}

uint8_t FloppyDrive::lastCylinder() const {
    return type_ == DRIVE_TYPE_360K ? LAST_CYLINDER_40_TRACK : LAST_CYLINDER_80_TRACK;
}

TrackDensity FloppyDrive::density() const {
    return type_ == DRIVE_TYPE_360K ? TrackDensity::Tpi48 : TrackDensity::Tpi96;
}

uint8_t FloppyDrive::doubleDensityRateCode() const {
    return rpm() == RPM_525_HIGH_DENSITY ? pc::CCR_RATE_300K : pc::CCR_RATE_250K;
}

void FloppyDrive::insert(Diskette diskette) {
    for (auto& [key, track] : diskette.tracks) layOutLoadedTrack(track);
    diskette_ = std::move(diskette);
}

void FloppyDrive::setMotor(bool on, Nanoseconds now) {
    if (on && !motorOn_) motorStart_ = now;
    motorOn_ = on;
}

void FloppyDrive::step(bool inward) {
    if (!present()) return;
    if (inward && cylinder_ < lastCylinder()) ++cylinder_;
    if (!inward && cylinder_ > 0) --cylinder_;
}

uint8_t FloppyDrive::diskTrack() const {
    const bool halfPitch = type_ == DRIVE_TYPE_1200K && diskette_ && diskette_->tpi == TrackDensity::Tpi48;
    return halfPitch ? static_cast<uint8_t>(cylinder_ / 2) : cylinder_;
}

Track* FloppyDrive::trackUnderHead(uint8_t head) {
    return diskette_ ? diskette_->find(diskTrack(), head) : nullptr;
}

Rotation FloppyDrive::rotation(Recording recording) const {
    return Rotation{motorStart_, rpm(), layoutOf(recording).bytesPerRevolution};
}

uint64_t FloppyDrive::firstReadableByte(const Rotation& rotation) const {
    return rotation.byteAtOrAfter(motorStart_ + SPIN_UP);
}

std::string FloppyDrive::dump() const {
    char text[128];
    std::snprintf(text, sizeof text, "drive type=%d diskette=%d motor=%d since=%llu cylinder=%u",
                  present() ? type_ : -1, diskette_ ? 1 : 0, motorOn_ ? 1 : 0,
                  static_cast<unsigned long long>(motorStart_), cylinder_);
    return text;
}

}  // namespace sim
