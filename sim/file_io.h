// Whole image files in and out, for every image codec: a read that refuses
// what is not a regular file or is larger than any image, and a save that
// replaces the file whole or not at all.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

// False with `reason` (without the file's name) when the file cannot be
// opened or read, is not a regular file, or holds more than `maxSize` bytes.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason,
                   size_t maxSize = SIZE_MAX);

// Writes a temporary file in the same folder and renames it over `path`, so
// that a failed or interrupted save leaves whatever was there untouched.
// Through a symbolic link the file it names is replaced; the new file keeps
// the permissions of the one it replaces. False with `reason`.
bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& reason);

}  // namespace sim
