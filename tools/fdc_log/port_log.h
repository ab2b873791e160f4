// A log of a program's port accesses in one text form for both of the PCs the
// DOS programs run on: the simulated PC (dosrun) and QEMU (qemurun). One
// access a line: "out 3F5 46" or "in 3F4 80", port and value in hexadecimal.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fdclog {

struct PortAccess {
    uint16_t port = 0;
    uint8_t value = 0;
    bool write = false;
};

std::string formatPortLog(const std::vector<PortAccess>& accesses);
// False with the reason for a line that is not an access.
bool parsePortLog(const std::string& text, std::vector<PortAccess>& accesses, std::string& error);

bool writeTextFile(const std::string& path, const std::string& text, std::string& error);
bool readTextFile(const std::string& path, std::string& text, std::string& error);

}  // namespace fdclog
