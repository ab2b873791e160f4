// The hard disk qemurun boots QEMU from: the boot sector with its sector
// counts filled in, the shim, then the program segment prefix with the
// .COM program behind it, each from a sector boundary on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/dos_service/dos_service.h"

namespace qemurun {

// The largest .COM: the prefix, the program and the stack word fill its segment.
constexpr size_t SEGMENT_SIZE = 0x10000;
constexpr size_t STACK_WORD_SIZE = 2;
constexpr size_t COM_MAX_SIZE = SEGMENT_SIZE - dosservice::PSP_SIZE - STACK_WORD_SIZE;

// `tail` ends with a carriage return and holds at most 127 bytes.
std::vector<uint8_t> bootImage(const std::vector<uint8_t>& program, const std::string& tail);

}  // namespace qemurun
