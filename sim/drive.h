// A floppy drive on the controller's cable: its DOS device type fixes the
// cylinders, the track density and the spindle speed; it holds at most one
// diskette, runs its motor from the digital output register and moves its
// head one cylinder per step pulse, never past its stops.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

#include "sim/diskette.h"
#include "sim/rotation.h"
#include "sim/scheduler.h"

namespace sim {

constexpr uint8_t DRIVE_TYPE_NONE = 0xFF;  // no drive behind this unit

class FloppyDrive {
public:
    static constexpr Nanoseconds SPIN_UP = 500 * NS_PER_MS;

    FloppyDrive() { powerOn(DRIVE_TYPE_NONE); }
    void powerOn(uint8_t dosType);

    bool present() const { return type_ != DRIVE_TYPE_NONE; }
    uint8_t dosType() const { return type_; }
    void setType(uint8_t dosType);
    uint32_t rpm() const;
    uint8_t lastCylinder() const;  // where the head stops
    TrackDensity density() const;
    // The configuration control register code that reads double-density media.
    uint8_t doubleDensityRateCode() const;

    void insert(Diskette diskette);
    Diskette* diskette() { return diskette_ ? &*diskette_ : nullptr; }
    const Diskette* diskette() const { return diskette_ ? &*diskette_ : nullptr; }

    // Motor line from the digital output register at `now`.
    void setMotor(bool on, Nanoseconds now);
    bool motorOn() const { return motorOn_; }

    uint8_t cylinder() const { return cylinder_; }
    bool trackZero() const { return present() && cylinder_ == 0; }
    // One step pulse towards higher (true) or lower cylinders.
    void step(bool inward);

    // The diskette track under the head now: a 48-tpi diskette in a 96-tpi
    // drive has each track under two cylinders.
    uint8_t diskTrack() const;
    Track* trackUnderHead(uint8_t head);
    // False when nothing turns under the head: no drive, no diskette, motor off.
    bool turning() const { return present() && diskette_ && motorOn_; }
    // The stream of bytes of one recording passing the head, from motor start.
    Rotation rotation(Recording recording) const;
    // The first stream byte the drive delivers: after spin-up.
    uint64_t firstReadableByte(const Rotation& rotation) const;

    std::string dump() const;

private:
    uint8_t type_ = DRIVE_TYPE_NONE;
    std::optional<Diskette> diskette_;
    bool motorOn_ = false;
    Nanoseconds motorStart_ = 0;
    uint8_t cylinder_ = 0;
};

}  // namespace sim
