// Whole host files in and out, each failure one line naming the file and
// the reason. A file written replaces the old one whole, or leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vdtool {

// Only a regular file of at most `maxSize` bytes is read.
bool readHostFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& errorLine,
                  size_t maxSize = SIZE_MAX);
// The first `count` bytes of a regular file (all of a shorter one).
bool readHostFileStart(const std::string& path, size_t count, std::vector<uint8_t>& bytes, std::string& errorLine);
// A file read as a virtual disk: at most MAX_VIRTUAL_DISK_BYTES.
bool readVirtualDisk(const std::string& path, std::vector<uint8_t>& bytes, std::string& errorLine);
bool writeHostFile(const std::string& path, const std::string& bytes, std::string& errorLine);

}  // namespace vdtool
