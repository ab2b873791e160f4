// A .COM program on the simulated PC's processor: the Unicorn CPU emulator
// runs it in real mode over the PC's own memory; its ports, its time and
// its interrupts go to the simulated PC, its INT 21h calls to the host's
// operating-system services.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/pc.h"

struct uc_struct;

namespace dosrun {

constexpr uint16_t DEFAULT_LOAD_SEGMENT = 0x1000;
// Above the vector table and the BIOS data area; below the top of memory
// that the program segment prefix reports, with room for the prefix.
constexpr uint16_t LOWEST_LOAD_SEGMENT = 0x0060;
constexpr uint16_t TOP_OF_MEMORY_SEGMENT = 0xA000;
constexpr uint16_t HIGHEST_LOAD_SEGMENT = TOP_OF_MEMORY_SEGMENT - 0x0020;

constexpr size_t PSP_SIZE = 0x100;
constexpr size_t COM_MAX_SIZE = 0x10000 - PSP_SIZE - 2;  // leaves room for the stack word
// The command tail area at 81h: up to 126 characters and the carriage return.
constexpr size_t TAIL_MAX_SIZE = 127;

class Guest {
public:
    Guest(sim::Pc& pc, uint16_t loadSegment);
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    // Builds the program segment prefix with `tail` (the characters after the
    // program name, ended by a carriage return) and loads the program behind it.
    void load(const std::vector<uint8_t>& program, const std::string& tail);

    // Runs the program until it terminates; does not return then (the host's
    // program end saves the images and exits). Returns only when the
    // processor stopped on an error, with the reason.
    std::string run();

    // For the hooks.
    sim::Pc& pc() { return pc_; }
    uint8_t* linear(uint16_t segment, uint16_t offset);
    uint16_t segment() const { return segment_; }
    uc_struct* engine() { return uc_; }
    void stop(const std::string& reason);
    void syncInterruptFlag();

private:
    sim::Pc& pc_;
    uint16_t segment_;
    uc_struct* uc_ = nullptr;
    std::string stopReason_;
};

}  // namespace dosrun
