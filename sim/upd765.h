// The uPD765 floppy disk controller with the PC adapter's digital output
// register (3F2h) and configuration control register (3F7h). Commands run in
// the datasheet's three phases; the execution phase is worked out when the
// last command byte arrives, from where the diskette will be when, and its
// data move by DMA and its result come when the head has got there.
#pragma once

#include <stdint.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "pc/upd765_registers.h"
#include "sim/dma8237.h"
#include "sim/drive.h"
#include "sim/fault.h"
#include "sim/scheduler.h"

namespace sim {

class Upd765 {
public:
    static constexpr uint8_t UNITS = 4;
    static constexpr uint8_t RECALIBRATE_STEPS = 77;

    enum class Phase : uint8_t { Idle, Command, Execution, Result };

    Upd765(Scheduler& scheduler, Dma8237& dma, std::array<FloppyDrive, UNITS>& drives);
    void powerOn();
    // What POST leaves in the chip: the step rate of its SPECIFY and the
    // digital output register it wrote last, set as they stand (the reset
    // and the commands that put them there are over when a program starts).
    void assumeSetUp(uint8_t stepRate, uint8_t digitalOutput);

    // What a port access was to the adapter: not its port, or taken, and
    // then whether the interrupt output may have moved. The board looks at
    // the line again only then, not after every byte.
    enum class Access : uint8_t { NotMine, Done, InterruptMayChange };
    // 3F2h, 3F4h, 3F5h, 3F7h.
    Access write(uint16_t port, uint8_t value);
    Access read(uint16_t port, uint8_t& value);

    void commandEnd();          // EventId::FdcCommandEnd
    void seekEnd(uint8_t unit); // EventId::Seek0 + unit
    // A drive got a diskette: a command waiting for an index may go on.
    void drivesChanged();
    void addFault(const Fault& fault);

    bool interruptLine() const { return interrupt_; }
    // What the adapter puts on the interrupt request line: the chip's
    // output, gated by the register's enable bit.
    bool interruptOutput() const { return interrupt_ && (dor_ & pc::DOR_DMA_IRQ_ENABLE); }
    uint8_t digitalOutput() const { return dor_; }

    Phase phase() const { return phase_; }
    // Kept as the state it shows changes, not worked out at each read: the
    // processor reads it before every byte.
    uint8_t mainStatus() const { return msr_; }
    std::string dump() const;

private:
    // What the chip keeps for each drive it serves.
    struct Unit {
        uint8_t pcn = 0;                // present cylinder number: where the chip believes the head is
        bool interruptPending = false;  // an interrupt SENSE INTERRUPT STATUS has yet to report
        uint8_t st0 = 0;                // the ST0 it reports
    };
    // One sector the execution phase moves through DMA when it ends.
    struct Transfer {
        media::Track* track;
        media::Sector* sector;  // stays put when a capture's track shows another revolution
        uint16_t bytes;
        bool fromMemory;     // a write: the sector gets the bytes
        bool layOnDiskette;  // false: data move but the sector stays as it was
    };
    // Where a read or write stands as it goes from sector to sector.
    struct Pass {
        uint8_t unit;
        uint8_t head;
        Nanoseconds at;    // where the last sector (or search) ended
        uint32_t dmaLeft;  // bytes to terminal count
    };
    // The search for a sector's ID field.
    // IdCrcError: the ID field sought was met, but its CRC failed.
    enum class SearchResult : uint8_t { Found, IdCrcError, NoData, NoAddressMark };
    struct SectorSearch {
        SearchResult result;
        media::Sector* sector;
        uint64_t idByte;    // stream byte of the sector's position
        uint8_t st2;        // WC / BC from the ID fields passed
        uint64_t endByte;   // where a failed search ends
    };

    uint8_t code() const;
    // Every change of phase goes through here, and every change of the reset
    // bit or the busy drives refreshes the register after it.
    void setPhase(Phase phase) {
        phase_ = phase;
        msr_ = statusIn(phase);
    }
    void refreshStatus() { msr_ = statusIn(phase_); }
    // Inline, so that a change to a known phase folds to a few instructions.
    uint8_t statusIn(Phase phase) const {
        if (!(dor_ & pc::DOR_NOT_RESET)) return 0;
        switch (phase) {
        case Phase::Idle: return pc::MSR_RQM | drivesBusy_;
        case Phase::Command: return pc::MSR_RQM | pc::MSR_CB | drivesBusy_;
        case Phase::Execution: {
            const bool reads = code() == pc::CMD_READ_DATA || code() == pc::CMD_READ_ID;
            return static_cast<uint8_t>((reads ? pc::MSR_DIO : 0) | pc::MSR_CB | drivesBusy_);
        }
        case Phase::Result: return pc::MSR_RQM | pc::MSR_RESULT_PHASE | drivesBusy_;
        }
        return 0;
    }
    uint8_t unit() const;
    uint8_t head() const;
    bool writes() const;
    uint8_t commandLength(uint8_t first) const;
    bool writeData(uint8_t value);  // true when the byte started a command
    uint8_t readData();
    // Apart from the data port's path, which it would burden with its registers.
    [[gnu::noinline]] void writeDor(uint8_t value);
    void reset();
    void startCommand();
    void startResult(std::initializer_list<uint8_t> bytes);
    void invalid();

    // Head movement.
    Nanoseconds stepTime() const;
    uint8_t seekUnitBits() const;
    void seek();
    void recalibrate();
    void startSeek(uint8_t unit, unsigned steps, uint8_t st0);
    void senseInterruptStatus();
    void senseDriveStatus();
    void specify();

    // Execution phase: the status it gathers and the result it ends with.
    void beginStatus();
    void setHead(uint8_t head);
    void endAbnormal(uint8_t st1, uint8_t st2 = 0);
    void finishAt(Nanoseconds when);
    void finish();
    void hang();

    void readWriteData();
    bool passSector(Pass& pass);
    bool nextSector(Pass& pass);
    uint32_t dataLength() const;
    void readId();
    void formatTrack();

    bool readable(const FloppyDrive& drive, const media::Track* track) const;
    SectorSearch findSector(uint8_t unit, media::Track* track, const Rotation& rotation, uint64_t from);
    // The fault that makes this command fail on the sector just found, if any.
    bool faulty(uint8_t unit, const media::Track& track, uint8_t record, FaultKind kind);
    bool dataCrcError(uint8_t unit, const media::Track& track, const media::Sector& sector);
    void applyTransfers();
    void layFormattedTrack();
    void destroyOverrun(media::Track& track);

    Scheduler& scheduler_;
    Dma8237& dma_;
    std::array<FloppyDrive, UNITS>& drives_;
    struct FaultState {
        Fault fault;
        uint32_t firedInCommand;  // the serial of the last command it failed
    };
    std::vector<FaultState> faults_;

    Phase phase_ = Phase::Idle;  // through setPhase
    uint8_t msr_ = 0;             // the main status register
    std::array<uint8_t, 9> command_{};
    uint8_t commandLength_ = 0, received_ = 0;
    std::array<uint8_t, 7> result_{};
    uint8_t resultLength_ = 0, resultIndex_ = 0;
    bool clearsInterruptOnResult_ = false;  // the next result byte read lowers the interrupt
    bool hung_ = false;
    bool interrupt_ = false;
    std::array<Unit, UNITS> units_{};
    // DnB of the main status register, one bit per unit: from SEEK or
    // RECALIBRATE until its end is sensed.
    uint8_t drivesBusy_ = 0;
    std::array<uint8_t, 4> chrn_{};  // the ID register: C, H, R, N as last held
    uint8_t st0_ = 0, st1_ = 0, st2_ = 0;  // status of the command in its execution phase
    uint8_t srt_ = 0;
    uint8_t dor_ = 0, ccr_ = 0;
    uint32_t commandSerial_ = 0;

    std::vector<Transfer> transfers_;
    bool formatting_ = false;  // a format lays formatted_ when it ends
    media::Track formatted_;          // what it lays, but for the IDs DMA brings
};

}  // namespace sim
