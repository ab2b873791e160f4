#include "sim/pc.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "pc/bios_data_area.h"
#include "pc/upd765_registers.h"
#include "sim/bios.h"
#include "sim/dma8237.h"
#include "sim/drive.h"
#include "sim/interrupts.h"
#include "sim/scheduler.h"
#include "sim/timer8253.h"
#include "sim/upd765.h"

namespace sim {

namespace {
constexpr Nanoseconds PORT_ACCESS_TIME = NS_PER_US;
constexpr uint8_t FLOATING_BUS = 0xFF;  // an input port nothing answers
constexpr DriveKind DEFAULT_DRIVE_KIND = DRIVE_525_40_TRACK;

// Zeroed by the allocator: pages nothing touches (most of the megabyte) cost
// the host no memory.
struct FreeMemory {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};

uint8_t* zeroedMemory() {
    auto* bytes = static_cast<uint8_t*>(std::calloc(Pc::MEMORY_SIZE, 1));
    if (!bytes) throw std::bad_alloc();
    return bytes;
}
}  // namespace

struct Pc::State {
    std::unique_ptr<uint8_t[], FreeMemory> memory{zeroedMemory()};
    Scheduler scheduler;
    Timer8253 timer;
    Interrupts interrupts;
    Bios bios{memory.get()};
    Dma8237 dma{memory.get()};
    std::array<FloppyDrive, Upd765::UNITS> drives;
    Upd765 fdc{scheduler, dma, drives};
    bool logging = false;
    std::vector<PortAccess> log;

    State() {
        bios.powerOn(FLOPPY_UNITS);
        // POST specified the controller from the parameter table and left it
        // out of reset with DMA and interrupt enabled, every motor off.
        fdc.assumeSetUp(bios.parameter(pc::DPT_SPECIFY_1) >> pc::SPECIFY_SRT_SHIFT, Bios::DOR_ALL_MOTORS_OFF);
        // The BIOS waits the head settle time of its parameter table after
        // every seek; the model has the drives take that long to settle.
        const Nanoseconds settle = bios.parameter(pc::DPT_HEAD_SETTLE_MS) * NS_PER_MS;
        for (uint8_t u = 0; u < FLOPPY_UNITS; ++u) {
            drives[u].setKind(DEFAULT_DRIVE_KIND);
            drives[u].setHeadSettle(settle);
        }
        scheduler.schedule(EventId::TimerTick, timer.nextTick());
    }

    void syncLines() { interrupts.setLine(Irq::Diskette, fdc.interruptOutput()); }

    void record(uint16_t port, uint8_t value, bool write) {
        if (logging) [[unlikely]] log.push_back(PortAccess{scheduler.now(), port, value, write});
    }

    // The handlers run between the processor's instructions, when its flag
    // allows. Whatever makes a request takeable (a line's rising edge, a
    // timer pulse, the flag set) serves it before the public call that did
    // it returns, so no request is ever left takeable between two calls:
    // a port access need not look for one before its own step of time.
    void deliverInterrupts() {
        if (interrupts.takeable()) serveInterrupts();
    }
    void serveInterrupts() {
        Irq irq;
        while (interrupts.take(irq)) {
            if (irq == Irq::Diskette) {
                bios.disketteInterrupt();
                continue;
            }
            if (bios.timerInterrupt()) {
                record(pc::PORT_DOR, Bios::DOR_ALL_MOTORS_OFF, true);
                fdc.write(pc::PORT_DOR, Bios::DOR_ALL_MOTORS_OFF);
                syncLines();
            }
        }
    }

    void dispatch(EventId id) {
        switch (id) {
        case EventId::TimerTick:
            interrupts.pulse(Irq::Timer);
            timer.advance();
            scheduler.schedule(EventId::TimerTick, timer.nextTick());
            break;
        case EventId::FdcCommandEnd: fdc.commandEnd(); break;
        case EventId::Seek0:
        case EventId::Seek1:
        case EventId::Seek2:
        case EventId::Seek3:
            fdc.seekEnd(static_cast<uint8_t>(static_cast<uint8_t>(id) - static_cast<uint8_t>(EventId::Seek0)));
            break;
        case EventId::Count: break;
        }
        syncLines();
    }

    // Apart from the port accesses, which seldom need it.
    [[gnu::noinline]] void runUntil(Nanoseconds limit) {
        EventId id;
        while (scheduler.popDue(limit, id)) {
            dispatch(id);
            deliverInterrupts();
        }
    }

    // A port access: its time, then the access. Most find nothing due and
    // the log off, and pay for the time with the scheduler's quiet step.
    uint8_t in(uint16_t port) {
        if (!scheduler.stepQuietly(PORT_ACCESS_TIME)) [[unlikely]] return attendedIn(port);
        return readPort(port);
    }
    void out(uint16_t port, uint8_t value) {
        if (!scheduler.stepQuietly(PORT_ACCESS_TIME)) [[unlikely]] return attendedOut(port, value);
        writePort(port, value);
    }
    // Apart: the accesses that run due events first, or are logged.
    [[gnu::noinline]] uint8_t attendedIn(uint16_t port) {
        runUntil(scheduler.now() + PORT_ACCESS_TIME);
        const uint8_t value = readPort(port);
        record(port, value, false);
        return value;
    }
    [[gnu::noinline]] void attendedOut(uint16_t port, uint8_t value) {
        runUntil(scheduler.now() + PORT_ACCESS_TIME);
        record(port, value, true);
        writePort(port, value);
    }

    // Only the controller drives an interrupt line, and it says when an
    // access may have moved it; the status register's reads and most
    // command bytes cannot.
    uint8_t readPort(uint16_t port) {
        uint8_t value = FLOATING_BUS;
        const Upd765::Access access = fdc.read(port, value);
        if (access == Upd765::Access::NotMine) {
            dma.read(port, value);
        } else if (access == Upd765::Access::InterruptMayChange) [[unlikely]] {
            interruptOutputMayHaveChanged();
        }
        return value;
    }
    void writePort(uint16_t port, uint8_t value) {
        const Upd765::Access access = fdc.write(port, value);
        if (access == Upd765::Access::NotMine) {
            dma.write(port, value);
        } else if (access == Upd765::Access::InterruptMayChange) [[unlikely]] {
            interruptOutputMayHaveChanged();
        }
    }
    void interruptOutputMayHaveChanged() {
        syncLines();
        deliverInterrupts();
    }
};

Pc::Pc() : state_(std::make_unique<State>()), memory_(state_->memory.get()) {}
Pc::~Pc() = default;

void Pc::setDriveKind(uint8_t unit, const DriveKind& kind) { state_->drives.at(unit).setKind(kind); }

std::optional<DriveKind> Pc::driveKind(uint8_t unit) const { return state_->drives.at(unit).kind(); }

void Pc::insertDiskette(uint8_t unit, media::Diskette diskette) {
    state_->drives.at(unit).insert(std::move(diskette));
    state_->fdc.drivesChanged();
}

media::Diskette* Pc::diskette(uint8_t unit) { return state_->drives.at(unit).diskette(); }

const std::vector<FloppyDrive::CopyRead>& Pc::copiesRead(uint8_t unit) const {
    return state_->drives.at(unit).copiesRead();
}

void Pc::addFault(const Fault& fault) { state_->fdc.addFault(fault); }

uint8_t Pc::in(uint16_t port) { return state_->in(port); }

void Pc::out(uint16_t port, uint8_t value) { state_->out(port, value); }

void Pc::setInterruptsEnabled(bool enabled) {
    state_->interrupts.setInterruptFlag(enabled);
    state_->deliverInterrupts();
}

bool Pc::interruptsEnabled() const { return state_->interrupts.interruptFlag(); }

void Pc::tickCountRead() {
    State& s = *state_;
    const Nanoseconds next = s.scheduler.nextDue();
    if (next != NEVER) s.runUntil(std::max(next, s.scheduler.now()));
}

void Pc::advance(Nanoseconds duration) { state_->runUntil(state_->scheduler.now() + duration); }

Nanoseconds Pc::now() const { return state_->scheduler.now(); }

void Pc::setPortLogging(bool on) {
    state_->logging = on;
    // Every access then takes the attended path, which records it.
    state_->scheduler.attendEveryStep(on);
}
bool Pc::interruptTakeable() const { return state_->interrupts.takeable(); }
const std::vector<PortAccess>& Pc::portLog() const { return state_->log; }
void Pc::clearPortLog() { state_->log.clear(); }

std::string Pc::dump() const {
    const State& s = *state_;
    std::string out = s.scheduler.dump() + "\n" + s.timer.dump() + "\n" + s.interrupts.dump() + "\n" +
                      s.bios.dump() + "\n" + s.dma.dump() + "\n" + s.fdc.dump() + "\n";
    for (uint8_t u = 0; u < Upd765::UNITS; ++u) out += std::to_string(u) + ": " + s.drives[u].dump() + "\n";
    return out;
}

}  // namespace sim
