// Whole host files in and out, each failure one line naming the file and
// the reason. A file written replaces the old one whole, or leaves it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdtool {

bool readHostFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& errorLine);
bool writeHostFile(const std::string& path, const std::string& bytes, std::string& errorLine);

}  // namespace vdtool
