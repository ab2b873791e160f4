// The simulated PC as the platform binding, the tests and the DOS harness see it.
// Deterministic: the same calls give the same bytes and the same virtual time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/diskette.h"
#include "sim/drive.h"
#include "sim/fault.h"
#include "sim/scheduler.h"

namespace sim {

// Units 0 and 1 have a floppy drive behind the controller; units 2 and 3 have none.
constexpr uint8_t FLOPPY_UNITS = 2;

struct PortAccess {
    Nanoseconds time;
    uint16_t port;
    uint8_t value;
    bool write;
};

class Pc {
public:
    static constexpr size_t MEMORY_SIZE = size_t{1} << 20;

    Pc();
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // 1 MiB of real-mode memory: vector table, BIOS data area, everything DMA reaches.
    // Inline: every BIOS data area access of the program comes through here.
    uint8_t* memory() { return memory_; }

    // Drives: units 0 and 1 hold a 40-track 5.25-inch drive until told otherwise.
    void setDriveKind(uint8_t unit, const DriveKind& kind);
    std::optional<DriveKind> driveKind(uint8_t unit) const;  // none: no drive behind the unit
    void insertDiskette(uint8_t unit, media::Diskette diskette);
    media::Diskette* diskette(uint8_t unit);  // nullptr when the drive is empty
    // The copies of a flux capture's sectors read in the drive, in order.
    const std::vector<FloppyDrive::CopyRead>& copiesRead(uint8_t unit) const;
    void addFault(const Fault& fault);

    // The processor's view.
    uint8_t in(uint16_t port);              // costs 1 microsecond
    void out(uint16_t port, uint8_t value); // costs 1 microsecond
    void setInterruptsEnabled(bool enabled);
    bool interruptsEnabled() const;
    // Called when the processor reads the tick count: a polling loop lets
    // virtual time run to the next scheduled event.
    void tickCountRead();
    // Processor time passing (the DOS harness, per executed block).
    void advance(Nanoseconds duration);
    Nanoseconds now() const;

    // Tests.
    void setPortLogging(bool on);
    const std::vector<PortAccess>& portLog() const;
    void clearPortLog();
    // Whether an interrupt request waits that the processor would take now.
    // Never true between two calls: each call serves whatever it makes
    // takeable before it returns, which spares every port access a look.
    bool interruptTakeable() const;
    // Every chip's state, one line each, for readable test failures.
    std::string dump() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    uint8_t* memory_;
};

}  // namespace sim
