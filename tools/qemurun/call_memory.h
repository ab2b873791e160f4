// The guest's memory as one DOS call under QEMU sees it: what the call
// reads is fetched from the guest when asked for, and what it changed goes
// back when the call ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "tools/dos_service/dos_service.h"
#include "tools/qemurun/qemu.h"

namespace qemurun {

class CallMemory : public dosservice::GuestMemory {
public:
    explicit CallMemory(Qemu& qemu) : qemu_(qemu) {}

    uint8_t* bytes(uint16_t segment, uint16_t offset, size_t count) override;
    const char* text(uint16_t segment, uint16_t offset, char terminator) override;
    // Writes every changed byte back into the guest.
    void writeBack();

private:
    struct View {
        uint32_t linear;
        std::vector<uint8_t> fetched;
        std::vector<uint8_t> bytes;  // what the call sees and may change
    };
    View& fetch(uint32_t linear, size_t count);

    Qemu& qemu_;
    std::vector<std::unique_ptr<View>> views_;
};

}  // namespace qemurun
