#include "sim/upd765.h"

#include <algorithm>
#include <cstdio>

#include "pc/bios_data_area.h"
#include "pc/upd765.h"
#include "sim/bios.h"

namespace sim {

namespace {
constexpr uint8_t INVALID_RESULT = pc::ST0_IC_INVALID;
constexpr uint8_t NO_DATA = 0xFF;  // the data register outside the result phase
constexpr uint8_t LENGTH_READ_WRITE = 9;
constexpr uint8_t LENGTH_FORMAT = 6;
constexpr uint8_t LENGTH_SEEK = 3;
constexpr uint8_t LENGTH_SPECIFY = 3;
constexpr uint8_t LENGTH_UNIT_ONLY = 2;
constexpr uint8_t LENGTH_CODE_ONLY = 1;
constexpr uint8_t RESULT_LENGTH_FULL = 7;
constexpr uint8_t RESULT_LENGTH_SENSE_INTERRUPT = 2;
constexpr uint8_t RESULT_LENGTH_SINGLE = 1;
constexpr uint8_t BC_CYLINDER = 0xFF;  // an ID field of a bad cylinder
constexpr uint8_t SPECIFY_HIGH_NIBBLE_SHIFT = 4;
constexpr uint8_t NIBBLE = 0x0F;
constexpr uint8_t SPECIFY_ND = 0x01;
constexpr uint32_t STEP_UNITS = 16;
// Byte positions in a read or write command and a format command.
enum : uint8_t { B_CODE, B_UNIT, B_C, B_H, B_R, B_N, B_EOT, B_GPL, B_DTL };
enum : uint8_t { F_N = 2, F_SC, F_GPL, F_D };
constexpr uint8_t ID_BYTES = 4;
// Kbit/s of the MFM data rate per configuration control register code.
constexpr uint32_t RATE_KBPS[] = {500, 300, 250, 1000};
constexpr uint32_t STEP_RATE_REFERENCE_KBPS = 500;  // SRT counts milliseconds at 500 kbit/s

EventId seekEvent(uint8_t unit) { return static_cast<EventId>(static_cast<uint8_t>(EventId::Seek0) + unit); }
}  // namespace

Upd765::Upd765(Scheduler& scheduler, Dma8237& dma, std::array<FloppyDrive, UNITS>& drives)
    : scheduler_(scheduler), dma_(dma), drives_(drives) {
    // Enough for any command, so none allocates while it runs.
    transfers_.reserve(2 * 256);
    powerOn();
}

void Upd765::powerOn() {
    phase_ = Phase::Idle;
    command_.fill(0);
    commandLength_ = received_ = 0;
    result_.fill(0);
    resultLength_ = resultIndex_ = 0;
    clearsInterruptOnResult_ = false;
    hung_ = false;
    interrupt_ = false;
    seeking_ = 0;
    pending_.fill(Pending{false, 0});
    pcn_.fill(0);
    chrn_.fill(0);
    // As POST leaves them: SPECIFY from the parameter table (DF 02), out of
    // reset with DMA and interrupt enabled, every motor off.
    srt_ = Bios::PARAMETER_TABLE[pc::DPT_SPECIFY_1] >> SPECIFY_HIGH_NIBBLE_SHIFT;
    hut_ = Bios::PARAMETER_TABLE[pc::DPT_SPECIFY_1] & NIBBLE;
    hlt_ = Bios::PARAMETER_TABLE[pc::DPT_SPECIFY_2] >> 1;
    nonDma_ = false;
    dor_ = Bios::DOR_ALL_MOTORS_OFF;
    ccr_ = pc::CCR_RATE_500K;
    headSettle_ = 0;
    commandSerial_ = 0;
    transfers_.clear();
    formatting_ = false;
    formatSectors_ = formatFill_ = 0;
    faults_.clear();
}

void Upd765::addFault(const Fault& fault) { faults_.push_back(FaultState{fault, 0}); }

// ---- Ports ----

bool Upd765::write(uint16_t port, uint8_t value) {
    switch (port) {
    case pc::PORT_DOR: writeDor(value); return true;
    case pc::PORT_DATA: writeData(value); return true;
    case pc::PORT_CCR: ccr_ = value & pc::CCR_RATE_MASK; return true;
    default: return false;
    }
}

bool Upd765::read(uint16_t port, uint8_t& value) {
    if (port == pc::PORT_MSR) {
        value = mainStatus();
        return true;
    }
    if (port == pc::PORT_DATA) {
        value = readData();
        return true;
    }
    return false;
}

uint8_t Upd765::mainStatus() const {
    if (!(dor_ & pc::DOR_NOT_RESET)) return 0;
    switch (phase_) {
    case Phase::Idle: return pc::MSR_RQM | seeking_;
    case Phase::Command: return pc::MSR_RQM | pc::MSR_CB | seeking_;
    case Phase::Execution: {
        const uint8_t c = code();
        const bool reads = c == pc::CMD_READ_DATA || c == pc::CMD_READ_ID;
        return static_cast<uint8_t>((reads ? pc::MSR_DIO : 0) | pc::MSR_CB | seeking_);
    }
    case Phase::Result: return pc::MSR_RQM | pc::MSR_RESULT_PHASE | seeking_;
    }
    return 0;
}

void Upd765::writeDor(uint8_t value) {
    const bool wasInReset = !(dor_ & pc::DOR_NOT_RESET);
    dor_ = value;
    for (uint8_t u = 0; u < UNITS; ++u) {
        drives_[u].setMotor((value >> (pc::DOR_MOTOR_SHIFT + u)) & 1, scheduler_.now());
    }
    if (!(value & pc::DOR_NOT_RESET)) {
        reset();
    } else if (wasInReset) {
        // Leaving reset the chip polls the drives and reports each one's
        // ready line as changed.
        for (uint8_t u = 0; u < UNITS; ++u) pending_[u] = Pending{true, static_cast<uint8_t>(pc::ST0_IC_READY_CHANGED | u)};
        interrupt_ = true;
    }
    if (hung_) drivesChanged();
}

void Upd765::reset() {
    phase_ = Phase::Idle;
    received_ = commandLength_ = 0;
    resultLength_ = resultIndex_ = 0;
    hung_ = false;
    interrupt_ = false;
    seeking_ = 0;
    pending_.fill(Pending{false, 0});
    scheduler_.cancel(EventId::FdcCommandEnd);
    for (uint8_t u = 0; u < UNITS; ++u) scheduler_.cancel(seekEvent(u));
    transfers_.clear();
    formatting_ = false;
}

void Upd765::writeData(uint8_t value) {
    if (!(dor_ & pc::DOR_NOT_RESET)) return;
    // In the execution and result phases the chip ignores the processor.
    if (phase_ == Phase::Execution || phase_ == Phase::Result) return;
    if (phase_ == Phase::Idle) {
        command_.fill(0);
        command_[0] = value;
        received_ = 1;
        commandLength_ = commandLength(value);
        phase_ = Phase::Command;
    } else {
        command_[received_++] = value;
    }
    if (received_ == commandLength_) startCommand();
}

uint8_t Upd765::readData() {
    if (phase_ != Phase::Result) return NO_DATA;
    if (resultIndex_ == 0 && clearsInterruptOnResult_) interrupt_ = false;
    const uint8_t value = result_[resultIndex_++];
    if (resultIndex_ == resultLength_) phase_ = Phase::Idle;
    return value;
}

uint8_t Upd765::code() const { return command_[B_CODE] & pc::CMD_CODE_MASK; }
uint8_t Upd765::unit() const { return command_[B_UNIT] & pc::UNIT_SELECT_MASK; }
uint8_t Upd765::head() const { return (command_[B_UNIT] & pc::UNIT_HEAD) >> pc::UNIT_HEAD_SHIFT; }
uint8_t Upd765::st0Base() const { return command_[B_UNIT] & (pc::UNIT_HEAD | pc::UNIT_SELECT_MASK); }

uint8_t Upd765::commandLength(uint8_t first) const {
    switch (first & pc::CMD_CODE_MASK) {
    case pc::CMD_READ_DATA:
    case pc::CMD_WRITE_DATA:
    case pc::CMD_WRITE_DELETED_DATA: return LENGTH_READ_WRITE;
    case pc::CMD_FORMAT_TRACK: return LENGTH_FORMAT;
    case pc::CMD_SEEK: return LENGTH_SEEK;
    case pc::CMD_SPECIFY: return LENGTH_SPECIFY;
    case pc::CMD_READ_ID:
    case pc::CMD_RECALIBRATE:
    case pc::CMD_SENSE_DRIVE_STATUS: return LENGTH_UNIT_ONLY;
    default: return LENGTH_CODE_ONLY;  // SENSE INTERRUPT STATUS and the invalid ones
    }
}

void Upd765::startResult(uint8_t length) {
    resultLength_ = length;
    resultIndex_ = 0;
    phase_ = Phase::Result;
}

void Upd765::startCommand() {
    ++commandSerial_;
    clearsInterruptOnResult_ = false;
    switch (code()) {
    case pc::CMD_READ_DATA:
    case pc::CMD_WRITE_DATA:
    case pc::CMD_WRITE_DELETED_DATA: readWriteData(); break;
    case pc::CMD_READ_ID: readId(); break;
    case pc::CMD_FORMAT_TRACK: formatTrack(); break;
    case pc::CMD_SEEK: seek(unit(), command_[2]); break;
    case pc::CMD_RECALIBRATE: recalibrate(unit()); break;
    case pc::CMD_SENSE_INTERRUPT_STATUS: senseInterruptStatus(); break;
    case pc::CMD_SENSE_DRIVE_STATUS: senseDriveStatus(); break;
    case pc::CMD_SPECIFY: specify(); break;
    default:
        result_[0] = INVALID_RESULT;
        startResult(RESULT_LENGTH_SINGLE);
        break;
    }
}

// ---- Head movement ----

Nanoseconds Upd765::stepTime() const {
    return Nanoseconds{STEP_UNITS - srt_} * NS_PER_MS * STEP_RATE_REFERENCE_KBPS / RATE_KBPS[ccr_];
}

void Upd765::seek(uint8_t u, uint8_t target) {
    FloppyDrive& drive = drives_[u];
    const bool inward = target > pcn_[u];
    const unsigned steps = inward ? target - pcn_[u] : pcn_[u] - target;
    for (unsigned i = 0; i < steps; ++i) drive.step(inward);
    pcn_[u] = target;
    pending_[u] = Pending{false, static_cast<uint8_t>(pc::ST0_SE | st0Base())};
    seeking_ |= static_cast<uint8_t>(pc::MSR_D0B << u);
    phase_ = Phase::Idle;
    scheduler_.schedule(seekEvent(u), scheduler_.now() + steps * stepTime() + (steps ? headSettle_ : 0));
}

void Upd765::recalibrate(uint8_t u) {
    FloppyDrive& drive = drives_[u];
    unsigned steps = 0;
    while (steps < RECALIBRATE_STEPS && !drive.trackZero()) {
        drive.step(false);
        ++steps;
    }
    uint8_t st0 = static_cast<uint8_t>(pc::ST0_SE | u);
    if (!drive.trackZero()) st0 |= pc::ST0_IC_ABNORMAL | pc::ST0_EC;
    pcn_[u] = 0;
    pending_[u] = Pending{false, st0};
    seeking_ |= static_cast<uint8_t>(pc::MSR_D0B << u);
    phase_ = Phase::Idle;
    scheduler_.schedule(seekEvent(u), scheduler_.now() + steps * stepTime() + (steps ? headSettle_ : 0));
}

void Upd765::seekEnd(uint8_t u) {
    pending_[u].interrupt = true;
    interrupt_ = true;
}

void Upd765::senseInterruptStatus() {
    for (uint8_t u = 0; u < UNITS; ++u) {
        if (!pending_[u].interrupt) continue;
        pending_[u].interrupt = false;
        seeking_ &= static_cast<uint8_t>(~(pc::MSR_D0B << u));
        result_[0] = pending_[u].st0;
        result_[1] = pcn_[u];
        interrupt_ = std::any_of(pending_.begin(), pending_.end(), [](const Pending& p) { return p.interrupt; });
        startResult(RESULT_LENGTH_SENSE_INTERRUPT);
        return;
    }
    result_[0] = INVALID_RESULT;
    startResult(RESULT_LENGTH_SINGLE);
}

void Upd765::senseDriveStatus() {
    const FloppyDrive& drive = drives_[unit()];
    uint8_t st3 = static_cast<uint8_t>(pc::ST3_RY | st0Base());
    if (drive.present()) st3 |= pc::ST3_TS;
    if (drive.trackZero()) st3 |= pc::ST3_T0;
    if (drive.present() && drive.diskette() && drive.diskette()->writeProtected) st3 |= pc::ST3_WP;
    result_[0] = st3;
    startResult(RESULT_LENGTH_SINGLE);
}

void Upd765::specify() {
    srt_ = command_[1] >> SPECIFY_HIGH_NIBBLE_SHIFT;
    hut_ = command_[1] & NIBBLE;
    hlt_ = command_[2] >> 1;
    nonDma_ = (command_[2] & SPECIFY_ND) != 0;
    phase_ = Phase::Idle;
}

// ---- Execution phase ----

void Upd765::hang() {
    // No index pulse will ever come: the chip waits for one for good.
    hung_ = true;
    phase_ = Phase::Execution;
}

void Upd765::drivesChanged() {
    if (!hung_) return;
    hung_ = false;
    startCommand();
}

void Upd765::finishAt(Nanoseconds when) {
    phase_ = Phase::Execution;
    scheduler_.schedule(EventId::FdcCommandEnd, when);
}

void Upd765::setResult7(uint8_t st0, uint8_t st1, uint8_t st2) {
    result_[0] = st0;
    result_[1] = st1;
    result_[2] = st2;
    std::copy(chrn_.begin(), chrn_.end(), result_.begin() + 3);
}

void Upd765::commandEnd() {
    applyTransfers();
    layFormattedTrack();
    clearsInterruptOnResult_ = true;
    interrupt_ = true;
    startResult(RESULT_LENGTH_FULL);
}

bool Upd765::readable(const FloppyDrive& drive, const Track* track) const {
    if (!track || ccr_ != drive.doubleDensityRateCode()) return false;
    if (track->rate == RecordedRate::K500) return false;
    const Recording wanted = (command_[B_CODE] & pc::CMD_MF) ? Recording::MFM : Recording::FM;
    return track->recording == wanted;
}

bool Upd765::faulty(uint8_t u, const Track& track, uint8_t record, FaultKind kind) {
    for (FaultState& state : faults_) {
        const Fault& f = state.fault;
        if (f.unit != u || f.cylinder != track.cylinder || f.head != track.head || f.record != record ||
            f.kind != kind) {
            continue;
        }
        if (state.firedInCommand == commandSerial_) return true;
        if (state.fault.count == 0) continue;
        --state.fault.count;
        state.firedInCommand = commandSerial_;
        return true;
    }
    return false;
}

Upd765::SearchOutcome Upd765::findSector(FloppyDrive& drive, Track* track, const Rotation& rotation, uint64_t from,
                                         const uint8_t chrn[4]) {
    const uint64_t start = std::max(from, drive.firstReadableByte(rotation));
    // The search gives up at the second index pulse.
    const uint64_t giveUp = rotation.indexAtOrAfter(start) + rotation.bytesPerRevolution;
    SearchOutcome outcome{Search::NoAddressMark, 0, 0, 0, giveUp};
    if (!readable(drive, track) || track->sectors.empty()) return outcome;

    const size_t count = track->sectors.size();
    uint64_t revolution = start / rotation.bytesPerRevolution * rotation.bytesPerRevolution;
    size_t i = 0;
    while (i < count && revolution + track->sectors[i].position < start) ++i;
    if (i == count) {
        i = 0;
        revolution += rotation.bytesPerRevolution;
    }
    outcome.found = Search::NoData;
    for (;;) {
        const Sector& s = track->sectors[i];
        const uint64_t at = revolution + s.position;
        if (at >= giveUp) return outcome;
        if (s.c != chrn[0]) outcome.st2 |= s.c == BC_CYLINDER ? pc::ST2_WC | pc::ST2_BC : pc::ST2_WC;
        if (s.c == chrn[0] && s.h == chrn[1] && s.r == chrn[2] && s.n == chrn[3] &&
            !faulty(static_cast<uint8_t>(&drive - drives_.data()), *track, s.r, FaultKind::Missing)) {
            outcome.found = Search::Found;
            outcome.sector = static_cast<uint16_t>(i);
            outcome.idByte = at;
            outcome.st2 = 0;
            return outcome;
        }
        if (++i == count) {
            i = 0;
            revolution += rotation.bytesPerRevolution;
        }
    }
}

void Upd765::readWriteData() {
    const uint8_t u = unit();
    FloppyDrive& drive = drives_[u];
    const uint8_t c = code();
    const bool writing = c != pc::CMD_READ_DATA;
    const bool multiTrack = command_[B_CODE] & pc::CMD_MT;
    const bool skipDeleted = command_[B_CODE] & pc::CMD_SK;
    const uint8_t eot = command_[B_EOT];
    transfers_.clear();
    std::copy(command_.begin() + B_C, command_.begin() + B_N + 1, chrn_.begin());
    uint8_t headNow = head();

    if (writing && drive.turning() && drive.diskette()->writeProtected) {
        setResult7(static_cast<uint8_t>(pc::ST0_IC_ABNORMAL | st0Base()), pc::ST1_NW, 0);
        finishAt(scheduler_.now());
        return;
    }
    if (!drive.turning()) return hang();

    Nanoseconds from = scheduler_.now();
    uint32_t dmaLeft = dma_.bytesToTerminalCount();
    for (;;) {
        Track* track = drive.trackUnderHead(headNow);
        const Recording recording = track ? track->recording : Recording::MFM;
        const Rotation rotation = drive.rotation(recording);
        const RecordingLayout& layout = layoutOf(recording);
        const uint8_t st0 = static_cast<uint8_t>((headNow << pc::UNIT_HEAD_SHIFT) | u);
        const SearchOutcome found = findSector(drive, track, rotation, rotation.byteAtOrAfter(from), chrn_.data());
        if (found.found != Search::Found) {
            const uint8_t st1 = found.found == Search::NoData ? pc::ST1_ND : pc::ST1_MA;
            setResult7(pc::ST0_IC_ABNORMAL | st0, st1, found.st2);
            return finishAt(rotation.timeOf(found.endByte));
        }
        Sector& sector = track->sectors[found.sector];
        if (!sector.hasData && !writing) {
            setResult7(pc::ST0_IC_ABNORMAL | st0, pc::ST1_MA, pc::ST2_MD);
            return finishAt(rotation.timeOf(found.idByte + layout.dataOffset));
        }
        const uint64_t dataByte = found.idByte + layout.dataOffset;
        if (dma_.masked()) {
            setResult7(pc::ST0_IC_ABNORMAL | st0, pc::ST1_OR, 0);
            return finishAt(rotation.timeOf(dataByte + 1));
        }
        const bool deletedMet = !writing && sector.deleted;
        const bool skip = deletedMet && skipDeleted;
        const uint8_t st2 = deletedMet ? pc::ST2_CM : 0;
        const uint32_t size = chrn_[3] == 0 ? std::min<uint32_t>(command_[B_DTL], sectorDataSize(0))
                                             : sectorDataSize(chrn_[3]);
        const uint32_t moved = skip ? 0 : std::min(size, dmaLeft);
        const bool crc = writing ? faulty(u, *track, sector.r, FaultKind::CrcError)
                                 : (sector.crcError || faulty(u, *track, sector.r, FaultKind::CrcError));
        if (moved) {
            transfers_.push_back(Transfer{track, found.sector, static_cast<uint16_t>(moved), writing, !(writing && crc)});
        }
        dmaLeft -= moved;
        const uint64_t endByte = found.idByte + sectorRecordLength(layout, sector);
        const Nanoseconds end = rotation.timeOf(endByte);
        if (crc) {
            // A read transfers the sector as recorded; a write with a bad ID
            // CRC lays nothing.
            setResult7(pc::ST0_IC_ABNORMAL | st0, pc::ST1_DE, writing ? 0 : pc::ST2_DD | st2);
            return finishAt(end);
        }
        if (deletedMet && !skip) {
            // The sector is transferred and the command stops after it.
            setResult7(st0, 0, st2);
            return finishAt(end);
        }
        bool switchHead = false;
        const bool lastOfTrack = chrn_[2] == eot;
        if (lastOfTrack) {
            chrn_[2] = 1;
            if (multiTrack && headNow == 0) {
                chrn_[1] ^= 1;
                switchHead = true;
            } else {
                if (multiTrack) chrn_[1] ^= 1;
                ++chrn_[0];
            }
        } else {
            ++chrn_[2];
        }
        if (dmaLeft == 0) {
            setResult7(st0, 0, st2);
            return finishAt(end);
        }
        if (lastOfTrack && !switchHead) {
            setResult7(pc::ST0_IC_ABNORMAL | st0, pc::ST1_EN, st2);
            return finishAt(end);
        }
        if (switchHead) headNow = 1;
        from = end;
    }
}

void Upd765::applyTransfers() {
    Track* written = nullptr;
    for (const Transfer& t : transfers_) {
        Sector& sector = t.track->sectors[t.sector];
        if (!t.fromMemory) {
            dma_.toMemory(sector.data.data(), std::min<uint32_t>(t.bytes, static_cast<uint32_t>(sector.data.size())));
            continue;
        }
        const uint32_t size = sectorDataSize(sector.n);
        uint8_t buffer[MAX_SECTOR_DATA_SIZE];
        dma_.fromMemory(buffer, t.bytes);
        if (!t.layOnDiskette) continue;
        // After terminal count the chip fills the rest of the field with zeros.
        std::fill(buffer + t.bytes, buffer + size, 0);
        sector.data.assign(buffer, buffer + size);
        sector.hasData = true;
        sector.crcError = false;
        sector.deleted = code() == pc::CMD_WRITE_DELETED_DATA;
        drives_[unit()].diskette()->changed = true;
        written = t.track;
    }
    if (written) destroyOverrun(*written);
    transfers_.clear();
}

void Upd765::destroyOverrun(Track& track) {
    // A write does not stop at the index: what lies beyond it is overwritten,
    // the track-start gap first, then the first ID fields.
    const RecordingLayout& layout = layoutOf(track.recording);
    uint32_t overrun = 0;
    for (const Transfer& t : transfers_) {
        if (t.track != &track || !t.layOnDiskette || !t.fromMemory) continue;
        const Sector& s = track.sectors[t.sector];
        const uint32_t end = s.position + sectorRecordLength(layout, s);
        if (end > layout.bytesPerRevolution) overrun = std::max(overrun, end - layout.bytesPerRevolution);
    }
    if (overrun == 0) return;
    const Sector* const firstWritten = &track.sectors[transfers_.front().sector];
    const uint16_t lowestWritten = firstWritten->position;
    std::erase_if(track.sectors, [&](const Sector& s) { return s.position < overrun && s.position < lowestWritten; });
}

void Upd765::readId() {
    const uint8_t u = unit();
    FloppyDrive& drive = drives_[u];
    transfers_.clear();
    if (!drive.turning()) return hang();
    Track* track = drive.trackUnderHead(head());
    const Recording recording = track ? track->recording : Recording::MFM;
    const Rotation rotation = drive.rotation(recording);
    const uint64_t start = std::max(rotation.byteAtOrAfter(scheduler_.now()), drive.firstReadableByte(rotation));
    const uint64_t giveUp = rotation.indexAtOrAfter(start) + rotation.bytesPerRevolution;
    if (readable(drive, track) && !track->sectors.empty()) {
        uint64_t best = ~uint64_t{0};
        const Sector* next = nullptr;
        for (const Sector& s : track->sectors) {
            const uint64_t at = rotation.positionAtOrAfter(start, s.position);
            if (at < best) {
                best = at;
                next = &s;
            }
        }
        chrn_ = {next->c, next->h, next->r, next->n};
        setResult7(st0Base(), 0, 0);
        return finishAt(rotation.timeOf(best + layoutOf(recording).idFieldEnd));
    }
    setResult7(static_cast<uint8_t>(pc::ST0_IC_ABNORMAL | st0Base()), pc::ST1_MA, 0);
    finishAt(rotation.timeOf(giveUp));
}

void Upd765::formatTrack() {
    const uint8_t u = unit();
    FloppyDrive& drive = drives_[u];
    transfers_.clear();
    formatting_ = false;
    if (drive.turning() && drive.diskette()->writeProtected) {
        setResult7(static_cast<uint8_t>(pc::ST0_IC_ABNORMAL | st0Base()), pc::ST1_NW, 0);
        return finishAt(scheduler_.now());
    }
    if (!drive.turning()) return hang();

    const Recording recording = (command_[B_CODE] & pc::CMD_MF) ? Recording::MFM : Recording::FM;
    const RecordingLayout& layout = layoutOf(recording);
    const Rotation rotation = drive.rotation(recording);
    const uint64_t start = std::max(rotation.byteAtOrAfter(scheduler_.now()), drive.firstReadableByte(rotation));
    const uint64_t index = rotation.indexAtOrAfter(start);

    const uint8_t n = command_[F_N];
    const uint32_t size = sectorDataSize(n);
    const uint32_t perSector = layout.sectorOverhead + size + command_[F_GPL];
    const uint8_t wanted = command_[F_SC];
    uint32_t dmaLeft = dma_.bytesToTerminalCount();
    uint8_t st0 = st0Base(), st1 = 0;
    uint64_t end = index + layout.bytesPerRevolution;  // it stops at the index
    uint8_t laid = 0;
    for (; laid < wanted; ++laid) {
        const uint32_t position = layout.trackStartGap + laid * perSector;
        // A sector whose ID field the index would cut is not reached.
        if (position + layout.idFieldEnd > layout.bytesPerRevolution) break;
        if (dma_.masked()) {
            st0 |= pc::ST0_IC_ABNORMAL;
            st1 = pc::ST1_OR;
            end = index + position + 1;
            break;
        }
        const uint32_t moved = std::min<uint32_t>(ID_BYTES, dmaLeft);
        dmaLeft -= moved;
        if (dmaLeft == 0) {
            // Terminal count ends the command after this sector.
            ++laid;
            end = index + position + layout.sectorOverhead + size;
            break;
        }
    }
    formatted_ = Track{};
    formatted_.cylinder = drive.diskTrack();
    formatted_.head = head();
    formatted_.recording = recording;
    formatted_.rate = ccr_ == pc::CCR_RATE_300K ? RecordedRate::K300
                      : ccr_ == pc::CCR_RATE_250K ? RecordedRate::K250
                                                  : RecordedRate::K500;
    formatted_.sectors.resize(laid);
    for (uint8_t i = 0; i < laid; ++i) {
        Sector& s = formatted_.sectors[i];
        s.position = static_cast<uint16_t>(layout.trackStartGap + i * perSector);
        s.n = n;
        s.hasData = true;
        s.data.assign(size, command_[F_D]);
        // The index cuts the data field: it reads back with a CRC error.
        s.crcError = s.position + layout.sectorOverhead + size > layout.bytesPerRevolution;
    }
    formatting_ = true;
    formatSectors_ = laid;
    chrn_[3] = n;
    setResult7(st0, st1, 0);
    finishAt(rotation.timeOf(end));
}

void Upd765::layFormattedTrack() {
    if (!formatting_) return;
    for (uint8_t i = 0; i < formatSectors_; ++i) {
        uint8_t id[ID_BYTES] = {};
        dma_.fromMemory(id, ID_BYTES);
        Sector& s = formatted_.sectors[i];
        s.c = id[0];
        s.h = id[1];
        s.r = id[2];
        s.n = id[3];
        if (s.c != formatted_.cylinder) formatted_.hadCylinderMap = true;
        if (s.h != formatted_.head) formatted_.hadHeadMap = true;
        std::copy(id, id + ID_BYTES, chrn_.begin());
    }
    std::copy(chrn_.begin(), chrn_.end(), result_.begin() + 3);
    Diskette* diskette = drives_[unit()].diskette();
    diskette->tracks[{formatted_.cylinder, formatted_.head}] = std::move(formatted_);
    formatted_ = Track{};
    diskette->changed = true;
    formatting_ = false;
}

std::string Upd765::dump() const {
    static const char* const phases[] = {"idle", "command", "execution", "result"};
    char text[256];
    std::snprintf(text, sizeof text,
                  "fdc phase=%s msr=%02X cmd=%02X %02X %02X %02X %02X %02X %02X %02X %02X (%u/%u) "
                  "result=%02X %02X %02X %02X %02X %02X %02X (%u/%u) int=%d hung=%d pcn=%u,%u,%u,%u "
                  "srt=%X hut=%X hlt=%02X dor=%02X ccr=%02X",
                  phases[static_cast<int>(phase_)], mainStatus(), command_[0], command_[1], command_[2],
                  command_[3], command_[4], command_[5], command_[6], command_[7], command_[8], received_,
                  commandLength_, result_[0], result_[1], result_[2], result_[3], result_[4], result_[5],
                  result_[6], resultIndex_, resultLength_, interrupt_ ? 1 : 0, hung_ ? 1 : 0, pcn_[0], pcn_[1],
                  pcn_[2], pcn_[3], srt_, hut_, hlt_, dor_, ccr_);
    return text;
}

}  // namespace sim
