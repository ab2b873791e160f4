// Which of the two programs runs: its command line and the host's own
// options both differ by it.
#pragma once

#include <stdint.h>

enum class Program : uint8_t { Reader, Writer };
