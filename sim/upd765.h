// The uPD765 floppy disk controller with the PC adapter's digital output
// register (3F2h) and configuration control register (3F7h). Commands run in
// the datasheet's three phases; the execution phase is worked out when the
// last command byte arrives, from where the diskette will be when, and its
// data move by DMA and its result come when the head has got there.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "sim/dma8237.h"
#include "sim/drive.h"
#include "sim/pc.h"
#include "sim/scheduler.h"

namespace sim {


class Upd765 {
public:
    static constexpr uint8_t UNITS = 4;
    static constexpr uint8_t RECALIBRATE_STEPS = 77;

    enum class Phase : uint8_t { Idle, Command, Execution, Result };

    Upd765(Scheduler& scheduler, Dma8237& dma, std::array<FloppyDrive, UNITS>& drives);
    void powerOn();

    // 3F2h, 3F4h, 3F5h, 3F7h; true when the port is one of them.
    bool write(uint16_t port, uint8_t value);
    bool read(uint16_t port, uint8_t& value);

    void commandEnd();          // EventId::FdcCommandEnd
    void seekEnd(uint8_t unit); // EventId::Seek0 + unit
    // A drive got a diskette: a command waiting for an index may go on.
    void drivesChanged();
    void addFault(const Fault& fault);

    bool interruptLine() const { return interrupt_; }
    uint8_t digitalOutput() const { return dor_; }
    void setHeadSettle(Nanoseconds settle) { headSettle_ = settle; }

    Phase phase() const { return phase_; }
    uint8_t mainStatus() const;
    std::string dump() const;

private:
    struct Pending {  // an interrupt SENSE INTERRUPT STATUS has yet to report
        bool interrupt;
        uint8_t st0;
    };
    // One sector the execution phase moves through DMA when it ends.
    struct Transfer {
        Track* track;
        uint16_t sector;
        uint16_t bytes;
        bool fromMemory;   // a write: the sector gets the bytes
        bool layOnDiskette;  // false: data move but the sector stays as it was
    };
    // The sector search of a read or write.
    enum class Search : uint8_t { Found, NoData, NoAddressMark };
    struct SearchOutcome {
        Search found;
        uint16_t sector;
        uint64_t idByte;    // stream byte of the sector's position
        uint8_t st2;        // WC / BC from the ID fields passed
        uint64_t endByte;   // where a failed search ends
    };

    uint8_t code() const;
    uint8_t unit() const;
    uint8_t head() const;
    uint8_t commandLength(uint8_t first) const;
    void writeData(uint8_t value);
    uint8_t readData();
    void writeDor(uint8_t value);
    void reset();
    void startCommand();
    void startResult(uint8_t length);
    void setResult7(uint8_t st0, uint8_t st1, uint8_t st2);
    void finishAt(Nanoseconds when);
    void hang();
    Nanoseconds stepTime() const;
    uint8_t st0Base() const;

    void seek(uint8_t unit, uint8_t target);
    void recalibrate(uint8_t unit);
    void senseInterruptStatus();
    void senseDriveStatus();
    void specify();
    void readWriteData();
    void readId();
    void formatTrack();

    bool readable(const FloppyDrive& drive, const Track* track) const;
    SearchOutcome findSector(FloppyDrive& drive, Track* track, const Rotation& rotation, uint64_t from,
                             const uint8_t chrn[4]);
    // The fault that makes this command fail on the sector just found, if any.
    bool faulty(uint8_t unit, const Track& track, uint8_t record, FaultKind kind);
    void applyTransfers();
    void layFormattedTrack();
    void destroyOverrun(Track& track);

    Scheduler& scheduler_;
    Dma8237& dma_;
    std::array<FloppyDrive, UNITS>& drives_;
    struct FaultState {
        Fault fault;
        uint32_t firedInCommand;  // the serial of the last command it failed
    };
    std::vector<FaultState> faults_;

    Phase phase_ = Phase::Idle;
    std::array<uint8_t, 9> command_{};
    uint8_t commandLength_ = 0, received_ = 0;
    std::array<uint8_t, 7> result_{};
    uint8_t resultLength_ = 0, resultIndex_ = 0;
    bool clearsInterruptOnResult_ = false;
    bool hung_ = false;
    bool interrupt_ = false;
    uint8_t seeking_ = 0;  // DnB bits
    std::array<Pending, UNITS> pending_{};
    std::array<uint8_t, UNITS> pcn_{};
    std::array<uint8_t, 4> chrn_{};  // C, H, R, N as last held
    uint8_t srt_ = 0, hut_ = 0, hlt_ = 0;
    bool nonDma_ = false;
    uint8_t dor_ = 0, ccr_ = 0;
    Nanoseconds headSettle_ = 0;
    uint32_t commandSerial_ = 0;

    std::vector<Transfer> transfers_;
    bool formatting_ = false;       // a format lays formatted_ when it ends
    Track formatted_;               // what it lays, but for the IDs DMA brings
    uint8_t formatSectors_ = 0;
    uint8_t formatFill_ = 0;
};

}  // namespace sim
