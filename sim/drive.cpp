#include "sim/drive.h"

#include <cstdio>

#include "pc/upd765_registers.h"

namespace sim {

namespace {
// Double-density media hold 250 kbit/s at 300 rpm; a drive turning faster
// delivers them faster.
constexpr uint32_t RPM_DOUBLE_DENSITY_AT_250K = 300;
}  // namespace

void FloppyDrive::powerOn() {
    diskette_.reset();
    motorOn_ = false;
    motorStart_ = 0;
    cylinder_ = 0;
    revolutionsBeforeMotor_ = 0;
    copiesRead_.clear();
}

void FloppyDrive::setKind(const DriveKind& kind) {
    kind_ = kind;
    if (cylinder_ > kind.lastCylinder) cylinder_ = kind.lastCylinder;
}

uint8_t FloppyDrive::doubleDensityRateCode() const {
    return kind_->rpm > RPM_DOUBLE_DENSITY_AT_250K ? pc::CCR_RATE_300K : pc::CCR_RATE_250K;
}

namespace {
// A capture's tracks keep the places it has their sectors at, and so do an
// HFE image's, whose cells say where each sector lies, as a drive playing
// the image meets them. An ImageDisk image says nothing of it: its tracks
// are laid as FORMAT A TRACK lays them, and so is a high-density HFE track,
// whose places count bytes at twice the rate the drive's turn is told in.
bool keepsItsPlaces(const media::Diskette& diskette, const media::Track& track) {
    if (!track.revolutions.empty()) return true;
    if (diskette.loadedFrom != media::ImageFormat::Hfe || track.rate == media::RecordedRate::K500) return false;
    const uint32_t turn = media::layoutOf(track.recording).bytesPerRevolution;
    uint32_t last = 0;
    for (const media::Sector& s : track.sectors) {
        if (s.position < last || s.position >= turn) return false;
        last = s.position;
    }
    return true;
}
}  // namespace

void FloppyDrive::insert(media::Diskette diskette) {
    for (auto& [key, track] : diskette.tracks)
        if (!keepsItsPlaces(diskette, track)) media::layOutLoadedTrack(track);
    diskette_ = std::move(diskette);
    revolutionsBeforeMotor_ = 0;
    copiesRead_.clear();
}

void FloppyDrive::setMotor(bool on, Nanoseconds now) {
    if (on && !motorOn_) motorStart_ = now;
    if (!on && motorOn_ && now > motorStart_)
        revolutionsBeforeMotor_ += (now - motorStart_) * kind_->rpm / Rotation::NS_RPM_PER_REVOLUTION;
    motorOn_ = on;
}

void FloppyDrive::step(bool inward) {
    if (!present()) return;
    if (inward && cylinder_ < kind_->lastCylinder) ++cylinder_;
    if (!inward && cylinder_ > 0) --cylinder_;
}

uint8_t FloppyDrive::diskTrack() const {
    // A 3.5-inch diskette always has its drive's pitch.
    const bool halfPitch = present() && kind_->size == FormFactor::FiveAndAQuarterInch &&
                           kind_->tpi == media::TrackDensity::Tpi96 && diskette_ && diskette_->tpi == media::TrackDensity::Tpi48;
    return halfPitch ? static_cast<uint8_t>(cylinder_ / 2) : cylinder_;
}

media::Track* FloppyDrive::trackUnderHead(uint8_t head) {
    return diskette_ ? diskette_->find(diskTrack(), head) : nullptr;
}

Rotation FloppyDrive::rotation(media::Recording recording) const {
    return Rotation{motorStart_, kind_->rpm, media::layoutOf(recording).bytesPerRevolution, revolutionsBeforeMotor_};
}

uint64_t FloppyDrive::firstReadableByte(const Rotation& rotation) const {
    return rotation.byteAtOrAfter(motorStart_ + SPIN_UP);
}

std::string FloppyDrive::dump() const {
    char text[160];
    if (!present()) return "no drive";
    std::snprintf(text, sizeof text,
                  "drive rpm=%u last=%u tpi=%d size=%d settle=%llu diskette=%d motor=%d since=%llu cylinder=%u",
                  static_cast<unsigned>(kind_->rpm), kind_->lastCylinder, kind_->tpi == media::TrackDensity::Tpi96 ? 96 : 48,
                  kind_->size == FormFactor::FiveAndAQuarterInch ? 525 : 35,
                  static_cast<unsigned long long>(headSettle_), diskette_ ? 1 : 0, motorOn_ ? 1 : 0,
                  static_cast<unsigned long long>(motorStart_), cylinder_);
    return text;
}

}  // namespace sim
