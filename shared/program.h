// Which of the two programs runs (its command line and the host's own
// options both differ by it), and each one's flow.
#pragma once

#include <stdint.h>

enum class Program : uint8_t { Reader, Writer };

// Each program provides its flow as NAME::programMain() in a namespace of its
// own, so that one host tool can link both; a build's start-up runs its
// program's (VD_PROGRAM_NAMESPACE names it) and ends with the exit code it returns.
namespace vdread {
uint8_t programMain();
}
namespace vdwrite {
uint8_t programMain();
}
