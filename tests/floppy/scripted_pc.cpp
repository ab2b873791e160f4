#include "tests/floppy/scripted_pc.h"

#include <algorithm>
#include <memory>

#include "pc/bios_data_area.h"
#include "pc/dma8237_registers.h"
#include "pc/upd765_registers.h"
#include "platform/platform.h"

namespace scripted {
namespace {

constexpr uint32_t BDA_BASE = 0x400;
constexpr uint16_t DPT_SEGMENT = 0xF000;
constexpr uint16_t DPT_OFFSET = 0xEFC7;
// The parameter table of an AT BIOS; byte 2, the motor-off delay, 37 ticks.
constexpr std::array<uint8_t, 11> PARAMETER_TABLE{0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B,
                                                  0xFF, 0x6C, 0xF6, 0x0F, 0x08};

std::unique_ptr<Pc> current;

bool interrupts(uint8_t code) {
    switch (code) {
    case pc::CMD_READ_DATA:
    case pc::CMD_WRITE_DATA:
    case pc::CMD_WRITE_DELETED_DATA:
    case pc::CMD_READ_ID:
    case pc::CMD_FORMAT_TRACK:
    case pc::CMD_RECALIBRATE:
    case pc::CMD_SEEK:
        return true;
    default:
        return false;
    }
}

std::vector<uint8_t> defaultAnswer(const std::vector<uint8_t>& command) {
    const uint8_t code = command[0] & pc::CMD_CODE_MASK;
    switch (code) {
    case pc::CMD_SENSE_INTERRUPT_STATUS:
        return {pc::ST0_SE, 0};
    case pc::CMD_SENSE_DRIVE_STATUS:
        return {pc::ST3_RY};
    case pc::CMD_RECALIBRATE:
    case pc::CMD_SEEK:
        return {};
    case pc::CMD_READ_ID:
        return {command[1], 0, 0, 0, 0, 1, 1};
    case pc::CMD_FORMAT_TRACK:
        return {command[1], 0, 0, 0, 0, 0, command[2]};
    case pc::CMD_READ_DATA:
    case pc::CMD_WRITE_DATA:
    case pc::CMD_WRITE_DELETED_DATA:  // ST0 ST1 ST2 C H R N
        return {command[1], 0, 0, command[2], command[3], command[4], command[5]};
    default:
        return {pc::ST0_IC_INVALID};
    }
}

}  // namespace

size_t commandLength(uint8_t first) {
    switch (first & pc::CMD_CODE_MASK) {
    case pc::CMD_READ_DATA:
    case pc::CMD_WRITE_DATA:
    case pc::CMD_WRITE_DELETED_DATA:
        return 9;
    case pc::CMD_FORMAT_TRACK:
        return 6;
    case pc::CMD_SEEK:
        return 3;
    case pc::CMD_READ_ID:
    case pc::CMD_RECALIBRATE:
    case pc::CMD_SENSE_DRIVE_STATUS:
        return 2;
    default:
        return 1;
    }
}

Pc::Pc() : memory(size_t{1} << 20, 0), transfer(6144, 0) {
    onTickRead = [](Pc& pc) { pc.setTicks(pc.ticks() + 1); };
    const uint32_t vector = pc::VECTOR_DISKETTE_PARAMETERS;
    memory[vector] = DPT_OFFSET & 0xFF;
    memory[vector + 1] = DPT_OFFSET >> 8;
    memory[vector + 2] = DPT_SEGMENT & 0xFF;
    memory[vector + 3] = DPT_SEGMENT >> 8;
    std::copy(PARAMETER_TABLE.begin(), PARAMETER_TABLE.end(),
              memory.begin() + (uint32_t{DPT_SEGMENT} << 4) + DPT_OFFSET);
}

uint32_t Pc::ticks() const {
    uint32_t t = 0;
    for (int i = 3; i >= 0; --i) t = (t << 8) | bda(pc::BDA_TICK_COUNT + i);
    return t;
}

void Pc::setTicks(uint32_t t) {
    for (int i = 0; i < 4; ++i) setBda(pc::BDA_TICK_COUNT + i, static_cast<uint8_t>(t >> (8 * i)));
}

uint8_t Pc::bda(uint16_t offset) const { return memory[BDA_BASE + offset]; }
void Pc::setBda(uint16_t offset, uint8_t value) { memory[BDA_BASE + offset] = value; }

std::vector<uint8_t> Pc::writesTo(uint16_t port) const {
    std::vector<uint8_t> values;
    for (const auto& a : log)
        if (a.write && a.port == port) values.push_back(a.value);
    return values;
}

size_t Pc::readsOf(uint16_t port) const {
    return std::count_if(log.begin(), log.end(),
                         [port](const PortAccess& a) { return !a.write && a.port == port; });
}

std::vector<std::vector<uint8_t>> Pc::commandsWithCode(uint8_t code) const {
    std::vector<std::vector<uint8_t>> found;
    for (const auto& c : commands)
        if ((c[0] & pc::CMD_CODE_MASK) == code) found.push_back(c);
    return found;
}

void Pc::clearLogs() {
    log.clear();
    commands.clear();
    msrReadings = 0;
}

uint8_t Pc::portIn(uint16_t port) {
    uint8_t value = 0xFF;
    if (port == pc::PORT_MSR) {
        const uint32_t reading = msrReadings++;
        if (msrOverride) {
            value = msrOverride(reading);
        } else {
            value = pendingResults.empty() ? pc::MSR_RQM : pc::MSR_RQM | pc::MSR_RESULT_PHASE;
        }
    } else if (port == pc::PORT_DATA && !pendingResults.empty()) {
        value = pendingResults.front();
        pendingResults.pop_front();
    } else if (port == pc::PORT_DMA_CH2_COUNT) {
        value = static_cast<uint8_t>(dmaHighByteNext_ ? dmaCount >> 8 : dmaCount);
        dmaHighByteNext_ = !dmaHighByteNext_;
    }
    log.push_back({port, value, false, interruptsEnabled, bda(pc::BDA_MOTOR_OFF_COUNT)});
    return value;
}

void Pc::portOut(uint16_t port, uint8_t value) {
    log.push_back({port, value, true, interruptsEnabled, bda(pc::BDA_MOTOR_OFF_COUNT)});
    // The channel's address and count registers share one flip-flop.
    if (port == pc::PORT_DMA_CLEAR_FLIP_FLOP) dmaHighByteNext_ = false;
    if (port == pc::PORT_DMA_CH2_ADDRESS || port == pc::PORT_DMA_CH2_COUNT) dmaHighByteNext_ = !dmaHighByteNext_;
    if (port != pc::PORT_DATA) return;
    incoming_.push_back(value);
    if (incoming_.size() == commandLength(incoming_[0])) {
        commands.push_back(incoming_);
        execute(incoming_);
        incoming_.clear();
    }
}

void Pc::execute(const std::vector<uint8_t>& command) {
    const uint8_t code = command[0] & pc::CMD_CODE_MASK;
    std::vector<uint8_t> answer;
    auto queued = responses.find(code);
    if (queued != responses.end() && !queued->second.empty()) {
        answer = queued->second.front();
        queued->second.pop_front();
    } else {
        answer = defaultAnswer(command);
    }
    pendingResults.assign(answer.begin(), answer.end());
    const bool silent =
        std::find(silentCommands.begin(), silentCommands.end(), code) != silentCommands.end();
    if (interrupts(code) && !silent) {
        setBda(pc::BDA_RECALIBRATE_STATUS, bda(pc::BDA_RECALIBRATE_STATUS) | pc::BDA_INTERRUPT_FLAG);
    }
}

Pc& machine() { return *current; }
void reset() { current = std::make_unique<Pc>(); }

}  // namespace scripted

// ---- The binding of the seam's hardware side to the scripted machine ----

namespace platform {

uint8_t portIn(uint16_t port) { return scripted::machine().portIn(port); }
void portOut(uint16_t port, uint8_t value) { scripted::machine().portOut(port, value); }
uint8_t biosReadByte(uint16_t offset) { return scripted::machine().bda(offset); }
void biosWriteByte(uint16_t offset, uint8_t value) { scripted::machine().setBda(offset, value); }
uint16_t biosReadWord(uint16_t offset) {
    auto& pc = scripted::machine();
    if (offset == pc::BDA_TICK_COUNT && pc.onTickRead) pc.onTickRead(pc);
    return static_cast<uint16_t>(pc.bda(offset) | (pc.bda(offset + 1) << 8));
}
uint8_t biosExchangeByte(uint16_t offset, uint8_t value) {
    const uint8_t old = scripted::machine().bda(offset);
    scripted::machine().setBda(offset, value);
    return old;
}
void biosClearBits(uint16_t offset, uint8_t mask) {
    scripted::machine().setBda(offset, scripted::machine().bda(offset) & ~mask);
}
uint8_t farReadByte(uint16_t segment, uint16_t offset) {
    return scripted::machine().memory[((uint32_t{segment} << 4) + offset) & 0xFFFFF];
}
void disableInterrupts() { scripted::machine().interruptsEnabled = false; }
void enableInterrupts() { scripted::machine().interruptsEnabled = true; }
TransferBufferPlace transferBuffer() {
    auto& pc = scripted::machine();
    return {pc.transfer.data(), pc.segment, pc.offset};
}
DosResult dosGetDeviceParameters(uint8_t driveNumber, uint8_t* parameterBlock) {
    auto& pc = scripted::machine();
    pc.deviceRequests.push_back(driveNumber);
    if (driveNumber < 1 || driveNumber > 3 || !pc.deviceTypes[driveNumber - 1]) return {true, 0x01};
    parameterBlock[1] = *pc.deviceTypes[driveNumber - 1];
    return {false, 0};
}

}  // namespace platform
