// A floppy drive on the controller's cable: its kind fixes the spindle speed,
// the cylinders and the track pitch; it holds at most one diskette, runs its
// motor from the digital output register and moves its head one cylinder per
// step pulse, never past its stops.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "media/diskette.h"
#include "sim/rotation.h"
#include "sim/scheduler.h"

namespace sim {

enum class FormFactor : uint8_t { FiveAndAQuarterInch, ThreeAndAHalfInch };

// What a drive is built as.
struct DriveKind {
    uint32_t rpm;
    uint8_t lastCylinder;  // where the head stops
    media::TrackDensity tpi;
    FormFactor size;
    bool operator==(const DriveKind&) const = default;
};

// The PC's drives. The 360 KB drive turns at 300 rpm and takes double-density
// media at 250 kbit/s; the 1.2 MB drive turns at 360 rpm, so the same media
// pass its head at 300 kbit/s; the 3.5-inch drives turn at 300 rpm and take
// them at 250 kbit/s. 720 KB and 1.44 MB drives differ only at 500 kbit/s,
// which the model does not read.
constexpr DriveKind DRIVE_525_40_TRACK{300, media::MAX_48TPI_CYLINDERS - 1, media::TrackDensity::Tpi48,
                                       FormFactor::FiveAndAQuarterInch};
constexpr DriveKind DRIVE_525_80_TRACK{360, 82, media::TrackDensity::Tpi96, FormFactor::FiveAndAQuarterInch};
constexpr DriveKind DRIVE_35_80_TRACK{300, 82, media::TrackDensity::Tpi96, FormFactor::ThreeAndAHalfInch};

class FloppyDrive {
public:
    static constexpr Nanoseconds SPIN_UP = 500 * NS_PER_MS;

    FloppyDrive() { powerOn(); }
    // Motor off, head at cylinder 0, no diskette; the kind and the settle time stay.
    void powerOn();

    // A drive of `kind` behind this unit; a unit is empty until it gets one.
    void setKind(const DriveKind& kind);
    bool present() const { return kind_.has_value(); }
    const std::optional<DriveKind>& kind() const { return kind_; }
    // The configuration control register code that reads double-density media.
    uint8_t doubleDensityRateCode() const;
    // How long the head takes to settle after it has stepped.
    void setHeadSettle(Nanoseconds settle) { headSettle_ = settle; }
    Nanoseconds headSettle() const { return headSettle_; }

    void insert(media::Diskette diskette);
    media::Diskette* diskette() { return diskette_ ? &*diskette_ : nullptr; }
    const media::Diskette* diskette() const { return diskette_ ? &*diskette_ : nullptr; }

    // Motor line from the digital output register at `now`.
    void setMotor(bool on, Nanoseconds now);
    bool motorOn() const { return motorOn_; }

    uint8_t cylinder() const { return cylinder_; }
    bool trackZero() const { return present() && cylinder_ == 0; }
    // One step pulse towards higher (true) or lower cylinders.
    void step(bool inward);

    // A capture's track under the head shows the revolution of the turn
    // `rotation` is in at stream byte `byte`.
    static void showRevolutionAt(media::Track& track, const Rotation& rotation, uint64_t byte) {
        // A track of one revolution (ImageDisk, HFE) asks for no division.
        if (track.revolutions.empty()) return;
        track.show(static_cast<size_t>(rotation.revolutionOf(byte) % track.revolutionCount()));
    }

    // The diskette track under the head now: a 48-tpi diskette in a 96-tpi
    // 5.25-inch drive has each track under two cylinders.
    uint8_t diskTrack() const;
    media::Track* trackUnderHead(uint8_t head);
    // False when nothing turns under the head: no drive, no diskette, motor off.
    bool turning() const { return present() && diskette_ && motorOn_; }
    // The stream of bytes of one recording passing the head, from motor start.
    Rotation rotation(media::Recording recording) const;
    // The first stream byte the drive delivers: after spin-up.
    uint64_t firstReadableByte(const Rotation& rotation) const;

    std::string dump() const;

    // The copies of a capture's sectors the controller read, in order: which
    // revolution each came from, for the report of a copy.
    struct CopyRead {
        uint8_t cylinder, head, record, revolution;
    };
    void noteCopyRead(const media::Track& track, const media::Sector& sector) {
        if (!track.revolutions.empty()) copiesRead_.push_back({track.cylinder, track.head, sector.r, sector.revolution});
    }
    const std::vector<CopyRead>& copiesRead() const { return copiesRead_; }

private:
    std::optional<DriveKind> kind_;
    Nanoseconds headSettle_ = 0;
    std::optional<media::Diskette> diskette_;
    bool motorOn_ = false;
    Nanoseconds motorStart_ = 0;
    uint64_t revolutionsBeforeMotor_ = 0;  // turned since the diskette was loaded
    std::vector<CopyRead> copiesRead_;
    uint8_t cylinder_ = 0;
};

}  // namespace sim
