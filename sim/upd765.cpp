// The uPD765 as the PC's diskette adapter wires it.
//
// What is modelled:
// - The three phases and the main status register; the nine commands the
//   controller layer uses, with the result bytes the datasheet gives; SENSE
//   INTERRUPT STATUS per drive; an invalid command answered with ST0 80h; the
//   data rate from the configuration control register.
// - A command's execution phase is worked out whole when its last byte comes:
//   which ID fields and data fields pass under the head and when, what DMA
//   moves, and the status bytes, gathered in the order the chip meets them.
//   The data move and the result phase come at the moment the command ends.
// - SEEK and RECALIBRATE step the head at once; the interrupt comes after the
//   step pulses at the SPECIFY step rate and the drive's head settle time.
// - Terminal count is fixed from the DMA channel's count when the command
//   starts; a masked channel is an overrun at the first data byte.
//
// What is not: head load and unload times (HLT, HUT) and non-DMA mode (ND)
// are taken by SPECIFY and ignored; a motor switched off, or a diskette taken
// out, while a command runs does not change how it ends.
#include "sim/upd765.h"

#include <algorithm>
#include <cstdio>

#include "pc/upd765_registers.h"

namespace sim {

namespace {
constexpr uint8_t NO_DATA = 0xFF;  // the data register outside the result phase
constexpr uint8_t LENGTH_READ_WRITE = 9;
constexpr uint8_t LENGTH_FORMAT = 6;
constexpr uint8_t LENGTH_SEEK = 3;
constexpr uint8_t LENGTH_SPECIFY = 3;
constexpr uint8_t LENGTH_UNIT_ONLY = 2;
constexpr uint8_t LENGTH_CODE_ONLY = 1;
constexpr uint8_t BC_CYLINDER = 0xFF;  // an ID field of a bad cylinder
constexpr uint32_t STEP_UNITS = 16;
// Byte positions in a read or write command, a format command, SEEK and SPECIFY.
enum : uint8_t { B_CODE, B_UNIT, B_C, B_H, B_R, B_N, B_EOT, B_GPL, B_DTL };
enum : uint8_t { F_N = 2, F_SC, F_GPL, F_D };
constexpr uint8_t SEEK_NCN = 2;
constexpr uint8_t SPECIFY_SRT_HUT = 1;
// The ID register and an ID field: C, H, R, N.
enum : uint8_t { ID_C, ID_H, ID_R, ID_N };
constexpr size_t MAX_FORMATTED_SECTORS = 255;  // SC is one byte
// Kbit/s of the MFM data rate per configuration control register code.
constexpr uint32_t RATE_KBPS[] = {500, 300, 250, 1000};
constexpr uint32_t STEP_RATE_REFERENCE_KBPS = 500;  // SRT counts milliseconds at 500 kbit/s

// The first sector of `track` whose position is at or after `offset` of a
// revolution of `capacity` bytes, or the count when none is. The sectors are
// in the order they pass the head, so the search starts where a track laid
// evenly would have it and steps from there: no scan from the index for
// every sector a command meets.
size_t firstSectorAtOrAfter(const media::Track& track, uint32_t offset, uint32_t capacity) {
    const std::vector<media::Sector>& sectors = track.sectors;
    const size_t count = sectors.size();
    size_t i = std::min<size_t>(uint64_t{offset} * count / capacity, count);
    while (i > 0 && sectors[i - 1].position >= offset) --i;
    while (i < count && sectors[i].position < offset) ++i;
    return i;
}

// The first sector of `track` to pass the head from stream byte `start` on:
// its place in the list and the stream byte of its revolution's index. A
// capture's track shows the revolution that sector is in, passing over those
// that hold none (the track holds sectors in some).
struct NextSector {
    size_t index;
    uint64_t revolution;
};
// A capture's track: the revolution under the head shown first, and each
// later one in turn while the one shown holds no sector past `start`.
[[gnu::noinline]] NextSector nextSectorOfCapture(media::Track& track, const Rotation& rotation, uint64_t start,
                                                 uint64_t revolution) {
    FloppyDrive::showRevolutionAt(track, rotation, revolution);
    size_t i = firstSectorAtOrAfter(track, static_cast<uint32_t>(start - revolution), rotation.bytesPerRevolution);
    while (i == track.sectors.size()) {
        i = 0;
        revolution += rotation.bytesPerRevolution;
        FloppyDrive::showRevolutionAt(track, rotation, revolution);
    }
    return {i, revolution};
}

NextSector nextSectorFrom(media::Track& track, const Rotation& rotation, uint64_t start) {
    uint64_t revolution = start / rotation.bytesPerRevolution * rotation.bytesPerRevolution;
    if (!track.revolutions.empty()) return nextSectorOfCapture(track, rotation, start, revolution);
    // A track of one revolution: past its last sector lies the first of the next turn.
    size_t i = firstSectorAtOrAfter(track, static_cast<uint32_t>(start - revolution), rotation.bytesPerRevolution);
    if (i == track.sectors.size()) {
        i = 0;
        revolution += rotation.bytesPerRevolution;
    }
    return {i, revolution};
}

uint8_t driveBusyBit(uint8_t unit) { return static_cast<uint8_t>(pc::MSR_D0B << unit); }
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
    units_.fill(Unit{});
    drivesBusy_ = 0;
    chrn_.fill(0);
    st0_ = st1_ = st2_ = 0;
    // Held in reset, every motor off, the slowest step rate until SPECIFY.
    srt_ = 0;
    dor_ = 0;
    refreshStatus();
    ccr_ = pc::CCR_RATE_500K;
    commandSerial_ = 0;
    transfers_.clear();
    formatting_ = false;
    formatted_ = media::Track{};
    faults_.clear();
}

void Upd765::assumeSetUp(uint8_t stepRate, uint8_t digitalOutput) {
    srt_ = stepRate;
    dor_ = digitalOutput;
    refreshStatus();
}

void Upd765::addFault(const Fault& fault) { faults_.push_back(FaultState{fault, 0}); }

// ---- Ports ----

Upd765::Access Upd765::write(uint16_t port, uint8_t value) {
    switch (port) {
    // A command that starts may answer at once (SENSE INTERRUPT STATUS lowers it).
    case pc::PORT_DATA: return writeData(value) ? Access::InterruptMayChange : Access::Done;
    // The enable bit gates the output and a reset clears the chip's own.
    case pc::PORT_DOR: {
        const bool before = interruptOutput();
        writeDor(value);
        return interruptOutput() == before ? Access::Done : Access::InterruptMayChange;
    }
    case pc::PORT_CCR: ccr_ = value & pc::CCR_RATE_MASK; return Access::Done;
    default: return Access::NotMine;
    }
}

// The status register first: the processor reads it before every byte.
Upd765::Access Upd765::read(uint16_t port, uint8_t& value) {
    if (port == pc::PORT_MSR) {
        value = mainStatus();
        return Access::Done;
    }
    if (port == pc::PORT_DATA) {
        const bool before = interrupt_;
        value = readData();
        return interrupt_ == before ? Access::Done : Access::InterruptMayChange;
    }
    return Access::NotMine;
}

void Upd765::writeDor(uint8_t value) {
    const bool wasInReset = !(dor_ & pc::DOR_NOT_RESET);
    // The motors follow this register alone: only a change of its motor
    // bits moves them (most writes select the drive that runs already).
    const uint8_t motorsChanged = static_cast<uint8_t>((dor_ ^ value) >> pc::DOR_MOTOR_SHIFT);
    dor_ = value;
    for (uint8_t u = 0; motorsChanged && u < UNITS; ++u) {
        drives_[u].setMotor((value >> (pc::DOR_MOTOR_SHIFT + u)) & 1, scheduler_.now());
    }
    // The status register changes only with the reset bit: into reset the
    // chip's phase change shows it, out of it the register is read anew.
    if (!(value & pc::DOR_NOT_RESET)) {
        reset();
    } else if (wasInReset) {
        refreshStatus();
        // Leaving reset the chip polls the drives and reports each one's
        // ready line as changed.
        for (uint8_t u = 0; u < UNITS; ++u) {
            units_[u].interruptPending = true;
            units_[u].st0 = static_cast<uint8_t>(pc::ST0_IC_READY_CHANGED | u);
        }
        interrupt_ = true;
    }
    if (hung_) drivesChanged();
}

void Upd765::reset() {
    setPhase(Phase::Idle);
    received_ = commandLength_ = 0;
    resultLength_ = resultIndex_ = 0;
    hung_ = false;
    interrupt_ = false;
    // The present cylinder numbers survive a reset; nothing else of the units does.
    for (Unit& u : units_) u = Unit{u.pcn};
    drivesBusy_ = 0;
    scheduler_.cancel(EventId::FdcCommandEnd);
    for (uint8_t u = 0; u < UNITS; ++u) scheduler_.cancel(seekEvent(u));
    transfers_.clear();
    formatting_ = false;
}

bool Upd765::writeData(uint8_t value) {
    switch (phase_) {
    // A reset leaves the chip idle: only there can it be held in one.
    case Phase::Command: command_[received_++] = value; break;
    case Phase::Idle:
        if (!(dor_ & pc::DOR_NOT_RESET)) return false;
        command_.fill(0);
        command_[B_CODE] = value;
        received_ = 1;
        commandLength_ = commandLength(value);
        setPhase(Phase::Command);
        break;
    // In the execution and result phases the chip ignores the processor.
    case Phase::Execution:
    case Phase::Result: return false;
    }
    if (received_ != commandLength_) return false;
    startCommand();
    return true;
}

uint8_t Upd765::readData() {
    if (phase_ != Phase::Result) return NO_DATA;
    if (clearsInterruptOnResult_) [[unlikely]] {
        interrupt_ = false;
        clearsInterruptOnResult_ = false;
    }
    const uint8_t value = result_[resultIndex_++];
    if (resultIndex_ == resultLength_) setPhase(Phase::Idle);
    return value;
}

uint8_t Upd765::code() const { return command_[B_CODE] & pc::CMD_CODE_MASK; }
uint8_t Upd765::unit() const { return command_[B_UNIT] & pc::UNIT_SELECT_MASK; }
uint8_t Upd765::head() const { return (command_[B_UNIT] & pc::UNIT_HEAD) >> pc::UNIT_HEAD_SHIFT; }
bool Upd765::writes() const { return code() == pc::CMD_WRITE_DATA || code() == pc::CMD_WRITE_DELETED_DATA; }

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

// A result phase without an execution phase before it: no interrupt.
void Upd765::startResult(std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), result_.begin());
    resultLength_ = static_cast<uint8_t>(bytes.size());
    resultIndex_ = 0;
    setPhase(Phase::Result);
}

void Upd765::invalid() { startResult({pc::ST0_IC_INVALID}); }

void Upd765::startCommand() {
    ++commandSerial_;
    clearsInterruptOnResult_ = false;
    switch (code()) {
    case pc::CMD_READ_DATA:
    case pc::CMD_WRITE_DATA:
    case pc::CMD_WRITE_DELETED_DATA: readWriteData(); break;
    case pc::CMD_READ_ID: readId(); break;
    case pc::CMD_FORMAT_TRACK: formatTrack(); break;
    case pc::CMD_SEEK: seek(); break;
    case pc::CMD_RECALIBRATE: recalibrate(); break;
    case pc::CMD_SENSE_INTERRUPT_STATUS: senseInterruptStatus(); break;
    case pc::CMD_SENSE_DRIVE_STATUS: senseDriveStatus(); break;
    case pc::CMD_SPECIFY: specify(); break;
    default: invalid(); break;
    }
}

// ---- Head movement ----

Nanoseconds Upd765::stepTime() const {
    return Nanoseconds{STEP_UNITS - srt_} * NS_PER_MS * STEP_RATE_REFERENCE_KBPS / RATE_KBPS[ccr_];
}

// The ST0 of a seek's end names the unit and head of the command's unit byte
// as the datasheet draws it for that command: SEEK's byte carries the head,
// RECALIBRATE's has bit 2 always 0, so a recalibrate reports head 0 whatever
// the byte holds.
uint8_t Upd765::seekUnitBits() const {
    const uint8_t fields = code() == pc::CMD_RECALIBRATE ? pc::UNIT_SELECT_MASK : pc::UNIT_SELECT_MASK | pc::UNIT_HEAD;
    return command_[B_UNIT] & fields;
}

void Upd765::seek() {
    const uint8_t u = unit();
    const uint8_t target = command_[SEEK_NCN];
    const bool inward = target > units_[u].pcn;
    const unsigned steps = inward ? target - units_[u].pcn : units_[u].pcn - target;
    for (unsigned i = 0; i < steps; ++i) drives_[u].step(inward);
    units_[u].pcn = target;
    startSeek(u, steps, static_cast<uint8_t>(pc::ST0_SE | seekUnitBits()));
}

void Upd765::recalibrate() {
    const uint8_t u = unit();
    FloppyDrive& drive = drives_[u];
    unsigned steps = 0;
    while (steps < RECALIBRATE_STEPS && !drive.trackZero()) {
        drive.step(false);
        ++steps;
    }
    uint8_t st0 = static_cast<uint8_t>(pc::ST0_SE | seekUnitBits());
    if (!drive.trackZero()) st0 |= pc::ST0_IC_ABNORMAL | pc::ST0_EC;
    units_[u].pcn = 0;
    startSeek(u, steps, st0);
}

// The head is where it goes at once; the end comes when the steps are done
// and the head has settled.
void Upd765::startSeek(uint8_t u, unsigned steps, uint8_t st0) {
    units_[u].interruptPending = false;
    units_[u].st0 = st0;
    drivesBusy_ |= driveBusyBit(u);
    setPhase(Phase::Idle);
    const Nanoseconds settle = steps ? drives_[u].headSettle() : 0;
    scheduler_.schedule(seekEvent(u), scheduler_.now() + steps * stepTime() + settle);
}

void Upd765::seekEnd(uint8_t u) {
    units_[u].interruptPending = true;
    interrupt_ = true;
}

void Upd765::senseInterruptStatus() {
    const auto pending = [](const Unit& u) { return u.interruptPending; };
    const auto found = std::find_if(units_.begin(), units_.end(), pending);
    if (found == units_.end()) return invalid();
    found->interruptPending = false;
    drivesBusy_ &= static_cast<uint8_t>(~driveBusyBit(static_cast<uint8_t>(found - units_.begin())));
    interrupt_ = std::any_of(units_.begin(), units_.end(), pending);
    startResult({found->st0, found->pcn});
}

void Upd765::senseDriveStatus() {
    const FloppyDrive& drive = drives_[unit()];
    uint8_t st3 = static_cast<uint8_t>(pc::ST3_RY | (command_[B_UNIT] & (pc::UNIT_HEAD | pc::UNIT_SELECT_MASK)));
    if (drive.present()) st3 |= pc::ST3_TS;
    if (drive.trackZero()) st3 |= pc::ST3_T0;
    if (drive.present() && drive.diskette() && drive.diskette()->writeProtected) st3 |= pc::ST3_WP;
    startResult({st3});
}

void Upd765::specify() {
    srt_ = command_[SPECIFY_SRT_HUT] >> pc::SPECIFY_SRT_SHIFT;
    setPhase(Phase::Idle);
}

// ---- Execution phase ----

// ST0 names the unit and head of the command; ST1 and ST2 start clear.
void Upd765::beginStatus() {
    st0_ = command_[B_UNIT] & (pc::UNIT_HEAD | pc::UNIT_SELECT_MASK);
    st1_ = st2_ = 0;
}

void Upd765::setHead(uint8_t head) {
    st0_ = static_cast<uint8_t>((st0_ & ~pc::ST0_HD) | (head << pc::UNIT_HEAD_SHIFT));
}

void Upd765::endAbnormal(uint8_t st1, uint8_t st2) {
    st0_ |= pc::ST0_IC_ABNORMAL;
    st1_ |= st1;
    st2_ |= st2;
}

void Upd765::hang() {
    // No index pulse will ever come: the chip waits for one for good.
    hung_ = true;
    setPhase(Phase::Execution);
}

void Upd765::drivesChanged() {
    if (!hung_) return;
    hung_ = false;
    startCommand();
}

void Upd765::finishAt(Nanoseconds when) {
    setPhase(Phase::Execution);
    scheduler_.schedule(EventId::FdcCommandEnd, when);
}

void Upd765::commandEnd() {
    // READ ID and every failed search move nothing.
    if (!transfers_.empty()) applyTransfers();
    layFormattedTrack();
    finish();
}

// Every command with an execution phase ends here: ST0, ST1 and ST2 as the
// command left them, then the ID register, and the interrupt.
void Upd765::finish() {
    result_ = {st0_, st1_, st2_, chrn_[ID_C], chrn_[ID_H], chrn_[ID_R], chrn_[ID_N]};
    resultLength_ = static_cast<uint8_t>(result_.size());
    resultIndex_ = 0;
    setPhase(Phase::Result);
    clearsInterruptOnResult_ = true;
    interrupt_ = true;
}

bool Upd765::readable(const FloppyDrive& drive, const media::Track* track) const {
    if (!track || ccr_ != drive.doubleDensityRateCode()) return false;
    if (track->rate == media::RecordedRate::K500) return false;
    const media::Recording wanted = (command_[B_CODE] & pc::CMD_MF) ? media::Recording::MFM : media::Recording::FM;
    return track->recording == wanted;
}

bool Upd765::faulty(uint8_t u, const media::Track& track, uint8_t record, FaultKind kind) {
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

// A write lays good data unless a fault says otherwise; a read also meets the
// errors the diskette holds.
bool Upd765::dataCrcError(uint8_t u, const media::Track& track, const media::Sector& sector) {
    if (!writes() && (sector.crcError() || faulty(u, track, sector.r, FaultKind::ReadCrcError))) return true;
    return faulty(u, track, sector.r, FaultKind::CrcError);
}

Upd765::SectorSearch Upd765::findSector(uint8_t u, media::Track* track, const Rotation& rotation, uint64_t from) {
    const FloppyDrive& drive = drives_[u];
    const uint64_t start = std::max(from, drive.firstReadableByte(rotation));
    // The search gives up at the second index pulse.
    const uint64_t giveUp = rotation.indexAtOrAfter(start) + rotation.bytesPerRevolution;
    SectorSearch search{SearchResult::NoAddressMark, nullptr, 0, 0, giveUp};
    if (!readable(drive, track) || !track->holdsSectors()) return search;

    auto [i, revolution] = nextSectorFrom(*track, rotation, start);
    size_t count = track->sectors.size();
    search.result = SearchResult::NoData;
    for (;;) {
        if (count == 0) {  // a revolution of the capture held no sector
            revolution += rotation.bytesPerRevolution;
            if (revolution >= giveUp) return search;
            FloppyDrive::showRevolutionAt(*track, rotation, revolution);
            count = track->sectors.size();
            continue;
        }
        media::Sector& s = track->sectors[i];
        const uint64_t at = revolution + s.position;
        if (at >= giveUp) return search;
        const bool sought = s.c == chrn_[ID_C] && s.h == chrn_[ID_H] && s.r == chrn_[ID_R] && s.n == chrn_[ID_N];
        if (s.idCrcError()) {
            // The chip checks an ID's CRC before it trusts its bytes: a bad
            // ID that reads as the one sought ends the search, any other is
            // passed over as if it were not there.
            if (sought) return SectorSearch{SearchResult::IdCrcError, &s, at, 0, giveUp};
        } else {
            if (s.c != chrn_[ID_C]) search.st2 |= s.c == BC_CYLINDER ? pc::ST2_WC | pc::ST2_BC : pc::ST2_WC;
            if (sought && !faulty(u, *track, s.r, FaultKind::Missing)) {
                // WC and BC tell of a search that failed; this one did not.
                return SectorSearch{SearchResult::Found, &s, at, 0, giveUp};
            }
        }
        if (++i == count) {
            i = 0;
            revolution += rotation.bytesPerRevolution;
            FloppyDrive::showRevolutionAt(*track, rotation, revolution);
            count = track->sectors.size();
        }
    }
}

// READ DATA, WRITE DATA and WRITE DELETED DATA: sector after sector from the
// command's C, H, R until terminal count, the end of the track or a fault.
void Upd765::readWriteData() {
    const uint8_t u = unit();
    FloppyDrive& drive = drives_[u];
    transfers_.clear();
    beginStatus();
    std::copy(command_.begin() + B_C, command_.begin() + B_N + 1, chrn_.begin());
    if (writes() && drive.turning() && drive.diskette()->writeProtected) {
        endAbnormal(pc::ST1_NW);
        return finishAt(scheduler_.now());
    }
    if (!drive.turning()) return hang();
    Pass pass{u, head(), scheduler_.now(), dma_.bytesToTerminalCount()};
    while (passSector(pass) && nextSector(pass)) {
    }
    finishAt(pass.at);
}

// The bytes of one sector's data field the command moves.
uint32_t Upd765::dataLength() const {
    if (chrn_[ID_N] == 0) return std::min<uint32_t>(command_[B_DTL], media::sectorDataSize(0));
    return media::sectorDataSize(chrn_[ID_N]);
}

// One sector: the search for its ID field, the checks the chip makes before
// and after its data, and what DMA moves. Leaves `pass.at` where the sector
// or the search ended; false when the command ends there.
bool Upd765::passSector(Pass& pass) {
    FloppyDrive& drive = drives_[pass.unit];
    media::Track* track = drive.trackUnderHead(pass.head);
    const media::Recording recording = track ? track->recording : media::Recording::MFM;
    const Rotation rotation = drive.rotation(recording);
    const media::RecordingLayout& layout = media::layoutOf(recording);
    const SectorSearch search = findSector(pass.unit, track, rotation, rotation.byteAtOrAfter(pass.at));
    if (search.result == SearchResult::IdCrcError) {
        // DE alone: the data field behind the ID is never looked at.
        endAbnormal(pc::ST1_DE);
        pass.at = rotation.timeOf(search.idByte + layout.idFieldEnd);
        return false;
    }
    if (search.result != SearchResult::Found) {
        endAbnormal(search.result == SearchResult::NoData ? pc::ST1_ND : pc::ST1_MA, search.st2);
        pass.at = rotation.timeOf(search.endByte);
        return false;
    }
    media::Sector& sector = *search.sector;
    // What is written replaces every revolution of a capture's track.
    if (writes()) track->keepShownRevolution();
    const uint64_t dataByte = search.idByte + layout.dataOffset;
    if (!sector.hasData() && !writes()) {
        endAbnormal(pc::ST1_MA, pc::ST2_MD);
        pass.at = rotation.timeOf(dataByte);
        return false;
    }
    if (dma_.masked()) {
        endAbnormal(pc::ST1_OR);
        pass.at = rotation.timeOf(dataByte + 1);
        return false;
    }
    // CM tells of the sector the command is at: one skipped before does not count.
    const bool deletedMet = !writes() && sector.deleted();
    const bool skipped = deletedMet && (command_[B_CODE] & pc::CMD_SK);
    st2_ = deletedMet ? static_cast<uint8_t>(st2_ | pc::ST2_CM) : static_cast<uint8_t>(st2_ & ~pc::ST2_CM);
    const uint32_t moved = skipped ? 0 : std::min(dataLength(), pass.dmaLeft);
    const bool crcError = dataCrcError(pass.unit, *track, sector);
    if (moved) {
        // A read transfers the sector as recorded; a write with a bad CRC lays nothing.
        transfers_.push_back(
            Transfer{track, search.sector, static_cast<uint16_t>(moved), writes(), !(writes() && crcError)});
    }
    pass.dmaLeft -= moved;
    pass.at = rotation.timeOf(search.idByte + media::sectorRecordLength(layout, sector));
    if (crcError) {
        endAbnormal(pc::ST1_DE, writes() ? 0 : pc::ST2_DD);
        return false;
    }
    // A deleted sector read without SK is transferred, and the command stops after it.
    return !(deletedMet && !skipped);
}

// The C, H, R advance after a sector: R up to EOT, then R 1 of the next
// cylinder, or with MT from head 0 on to head 1. False when the command ends
// here: at terminal count, or at the end of a track it may not leave (EN).
bool Upd765::nextSector(Pass& pass) {
    const bool multiTrack = command_[B_CODE] & pc::CMD_MT;
    const bool lastOfTrack = chrn_[ID_R] == command_[B_EOT];
    bool switchHead = false;
    if (lastOfTrack) {
        chrn_[ID_R] = 1;
        if (multiTrack && pass.head == 0) {
            chrn_[ID_H] ^= 1;
            switchHead = true;
        } else {
            if (multiTrack) chrn_[ID_H] ^= 1;
            ++chrn_[ID_C];
        }
    } else {
        ++chrn_[ID_R];
    }
    if (pass.dmaLeft == 0) return false;
    if (lastOfTrack && !switchHead) {
        endAbnormal(pc::ST1_EN);
        return false;
    }
    if (switchHead) {
        pass.head = 1;
        setHead(pass.head);
    }
    return true;
}

void Upd765::applyTransfers() {
    media::Track* written = nullptr;
    for (const Transfer& t : transfers_) {
        media::Sector& sector = *t.sector;
        if (!t.fromMemory) {
            drives_[unit()].noteCopyRead(*t.track, sector);
            dma_.toMemory(sector.data.data(), std::min<uint32_t>(t.bytes, static_cast<uint32_t>(sector.data.size())));
            continue;
        }
        if (!t.layOnDiskette) {
            uint8_t ignored[media::MAX_SECTOR_DATA_SIZE];
            dma_.fromMemory(ignored, t.bytes);
            continue;
        }
        // Straight into the sector; after terminal count the chip fills the
        // rest of the field with zeros.
        sector.data.resize(media::sectorDataSize(sector.n));
        dma_.fromMemory(sector.data.data(), t.bytes);
        std::fill(sector.data.begin() + t.bytes, sector.data.end(), 0);
        sector.state = media::SectorState::Good;
        sector.recordedCrc.reset();
        sector.mark = code() == pc::CMD_WRITE_DELETED_DATA ? media::DataMark::Deleted : media::DataMark::Normal;
        drives_[unit()].diskette()->changed = true;
        written = t.track;
    }
    if (written) destroyOverrun(*written);
    transfers_.clear();
}

void Upd765::destroyOverrun(media::Track& track) {
    // A write does not stop at the index: what lies beyond it is overwritten,
    // the track-start gap first, then the first ID fields.
    const media::RecordingLayout& layout = media::layoutOf(track.recording);
    uint32_t overrun = 0;
    for (const Transfer& t : transfers_) {
        if (t.track != &track || !t.layOnDiskette || !t.fromMemory) continue;
        const media::Sector& s = *t.sector;
        const uint32_t end = s.position + media::sectorRecordLength(layout, s);
        if (end > layout.bytesPerRevolution) overrun = std::max(overrun, end - layout.bytesPerRevolution);
    }
    if (overrun == 0) return;
    const media::Sector* const firstWritten = transfers_.front().sector;
    const uint16_t lowestWritten = firstWritten->position;
    std::erase_if(track.sectors, [&](const media::Sector& s) { return s.position < overrun && s.position < lowestWritten; });
}

// READ ID: the next ID field to pass under the head, whatever its CRC.
void Upd765::readId() {
    FloppyDrive& drive = drives_[unit()];
    transfers_.clear();
    beginStatus();
    if (!drive.turning()) return hang();
    media::Track* track = drive.trackUnderHead(head());
    const media::Recording recording = track ? track->recording : media::Recording::MFM;
    const Rotation rotation = drive.rotation(recording);
    const uint64_t start = std::max(rotation.byteAtOrAfter(scheduler_.now()), drive.firstReadableByte(rotation));
    const uint64_t giveUp = rotation.indexAtOrAfter(start) + rotation.bytesPerRevolution;
    if (!readable(drive, track) || !track->holdsSectors()) {
        endAbnormal(pc::ST1_MA);
        return finishAt(rotation.timeOf(giveUp));
    }
    const NextSector found = nextSectorFrom(*track, rotation, start);
    const media::Sector& next = track->sectors[found.index];
    chrn_ = {next.c, next.h, next.r, next.n};
    // The first ID field to pass is reported, a bad one with DE.
    if (next.idCrcError()) endAbnormal(pc::ST1_DE);
    finishAt(rotation.timeOf(found.revolution + next.position + media::layoutOf(recording).idFieldEnd));
}

// FORMAT A TRACK: from the index to the index, one sector per ID that DMA
// brings, until SC sectors, terminal count or the index.
void Upd765::formatTrack() {
    FloppyDrive& drive = drives_[unit()];
    transfers_.clear();
    formatting_ = false;
    beginStatus();
    if (drive.turning() && drive.diskette()->writeProtected) {
        endAbnormal(pc::ST1_NW);
        return finishAt(scheduler_.now());
    }
    if (!drive.turning()) return hang();

    const media::Recording recording = (command_[B_CODE] & pc::CMD_MF) ? media::Recording::MFM : media::Recording::FM;
    const media::RecordingLayout& layout = media::layoutOf(recording);
    const Rotation rotation = drive.rotation(recording);
    const uint64_t start = std::max(rotation.byteAtOrAfter(scheduler_.now()), drive.firstReadableByte(rotation));
    const uint64_t index = rotation.indexAtOrAfter(start);

    const uint8_t n = command_[F_N];
    const uint32_t size = media::sectorDataSize(n);
    const uint32_t perSector = layout.sectorOverhead + size + command_[F_GPL];
    const uint8_t wanted = command_[F_SC];
    uint32_t dmaLeft = dma_.bytesToTerminalCount();
    uint64_t end = index + layout.bytesPerRevolution;  // it stops at the index
    uint8_t laid = 0;
    for (; laid < wanted; ++laid) {
        const uint32_t position = layout.trackStartGap + laid * perSector;
        // A sector whose ID field the index would cut is not reached.
        if (position + layout.idFieldEnd > layout.bytesPerRevolution) break;
        if (dma_.masked()) {
            endAbnormal(pc::ST1_OR);
            end = index + position + 1;
            break;
        }
        const uint32_t moved = std::min<uint32_t>(media::ID_BYTES, dmaLeft);
        dmaLeft -= moved;
        if (dmaLeft == 0) {
            // Terminal count ends the command after this sector.
            ++laid;
            end = index + position + layout.sectorOverhead + size;
            break;
        }
    }
    formatted_ = media::Track{};
    formatted_.formattedSinceLoading = true;
    formatted_.cylinder = drive.diskTrack();
    formatted_.head = head();
    formatted_.recording = recording;
    formatted_.rate = ccr_ == pc::CCR_RATE_300K ? media::RecordedRate::K300
                      : ccr_ == pc::CCR_RATE_250K ? media::RecordedRate::K250
                                                  : media::RecordedRate::K500;
    formatted_.sectors.resize(laid);
    for (uint8_t i = 0; i < laid; ++i) {
        media::Sector& s = formatted_.sectors[i];
        s.position = static_cast<uint16_t>(layout.trackStartGap + i * perSector);
        s.n = n;
        s.data.assign(size, command_[F_D]);
        // The index cuts the data field: it reads back with a CRC error.
        const bool cut = s.position + layout.sectorOverhead + size > layout.bytesPerRevolution;
        s.state = cut ? media::SectorState::CrcError : media::SectorState::Good;
    }
    formatting_ = true;
    chrn_[ID_N] = n;
    finishAt(rotation.timeOf(end));
}

// The IDs come by DMA as the sectors are laid; the ID register holds the last.
void Upd765::layFormattedTrack() {
    if (!formatting_) return;
    // One DMA move for all the IDs: the channel hands them over in the same
    // order one sector at a time would, and what terminal count leaves
    // unmoved stays zero.
    uint8_t ids[MAX_FORMATTED_SECTORS * media::ID_BYTES] = {};
    dma_.fromMemory(ids, static_cast<uint32_t>(formatted_.sectors.size() * media::ID_BYTES));
    const uint8_t* id = ids;
    for (media::Sector& s : formatted_.sectors) {
        s.c = id[ID_C];
        s.h = id[ID_H];
        s.r = id[ID_R];
        s.n = id[ID_N];
        std::copy(id, id + media::ID_BYTES, chrn_.begin());
        id += media::ID_BYTES;
    }
    media::Diskette* diskette = drives_[unit()].diskette();
    diskette->tracks[{formatted_.cylinder, formatted_.head}] = std::move(formatted_);
    formatted_ = media::Track{};
    diskette->changed = true;
    formatting_ = false;
}

std::string Upd765::dump() const {
    static const char* const phases[] = {"idle", "command", "execution", "result"};
    char text[320];
    std::snprintf(
        text, sizeof text,
        "fdc phase=%s msr=%02X cmd=%02X %02X %02X %02X %02X %02X %02X %02X %02X (%u/%u) "
        "status=%02X %02X %02X chrn=%02X %02X %02X %02X result=%02X %02X %02X %02X %02X %02X %02X (%u/%u) "
        "int=%d hung=%d srt=%X dor=%02X ccr=%02X",
        phases[static_cast<int>(phase_)], mainStatus(), command_[0], command_[1], command_[2], command_[3],
        command_[4], command_[5], command_[6], command_[7], command_[8], received_, commandLength_, st0_, st1_,
        st2_, chrn_[ID_C], chrn_[ID_H], chrn_[ID_R], chrn_[ID_N], result_[0], result_[1], result_[2], result_[3],
        result_[4], result_[5], result_[6], resultIndex_, resultLength_, interrupt_ ? 1 : 0, hung_ ? 1 : 0, srt_,
        dor_, ccr_);
    std::string out = text;
    for (uint8_t u = 0; u < UNITS; ++u) {
        std::snprintf(text, sizeof text, " unit%u=pcn %u%s%s st0 %02X", u, units_[u].pcn,
                      (drivesBusy_ & driveBusyBit(u)) ? " seeking" : "", units_[u].interruptPending ? " pending" : "",
                      units_[u].st0);
        out += text;
    }
    return out;
}

}  // namespace sim
