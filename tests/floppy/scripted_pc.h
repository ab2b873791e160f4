// A scripted stand-in for the machine behind platform.h: memory with the BIOS
// data area, a port log, a tick count that moves when it is read, and a
// controller that takes whole commands and answers with scripted result bytes.
// It lets the layer's byte sequences and decisions be checked one by one,
// including answers a real controller gives rarely (or a broken one only).
#pragma once

#include <stdint.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace scripted {

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool interruptsEnabled;
    uint8_t motorOffCount;  // 0040:0040 at the moment of the access
};

struct Pc {
    Pc();

    std::vector<uint8_t> memory;  // 1 MiB of real-mode memory
    std::vector<PortAccess> log;
    bool interruptsEnabled = true;

    // Tick count: called before every read of the low word; by default the
    // count advances by one tick per read, so waits end quickly.
    std::function<void(Pc&)> onTickRead;
    uint32_t ticks() const;
    void setTicks(uint32_t ticks);

    // Main status register: when set, overrides the controller's own value;
    // gets the number of the reading (from 0).
    std::function<uint8_t(uint32_t reading)> msrOverride;
    uint32_t msrReadings = 0;

    // Controller: the result bytes queued for each command code (low five
    // bits), one set per command; without a queued set, a default answer.
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> responses;
    std::vector<uint8_t> silentCommands;  // codes that never interrupt
    std::deque<uint8_t> pendingResults;
    std::vector<std::vector<uint8_t>> commands;  // every complete command received

    // DMA channel 2's current count as port 05h gives it back, low byte
    // first after a flip-flop reset (0Ch): FFFFh, a whole transfer, unless set.
    uint16_t dmaCount = 0xFFFF;

    // Drive-type request answers for DOS drives 1 to 3 (A:, B:, C:); nullopt = refused.
    std::array<std::optional<uint8_t>, 3> deviceTypes{};
    std::vector<uint8_t> deviceRequests;

    // The TransferBuffer and where the platform says it lives.
    std::vector<uint8_t> transfer;
    uint16_t segment = 0x1000;
    uint16_t offset = 0x0000;

    uint8_t bda(uint16_t offset) const;
    void setBda(uint16_t offset, uint8_t value);
    std::vector<uint8_t> writesTo(uint16_t port) const;
    size_t readsOf(uint16_t port) const;
    // Commands whose code (low five bits) is `code`.
    std::vector<std::vector<uint8_t>> commandsWithCode(uint8_t code) const;
    void clearLogs();

    // Called by the binding.
    uint8_t portIn(uint16_t port);
    void portOut(uint16_t port, uint8_t value);

private:
    std::vector<uint8_t> incoming_;
    bool dmaHighByteNext_ = false;
    void execute(const std::vector<uint8_t>& command);
};

// The process-wide machine the binding uses; a fresh one for every test.
Pc& machine();
void reset();

// Length of a command by its first byte, as the controller counts it.
size_t commandLength(uint8_t first);

}  // namespace scripted
