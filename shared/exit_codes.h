// How a run of either program ended, as its exit code tells the caller. The
// host layer reads the same names to decide whether a run's images are kept.
#pragma once

#include <stdint.h>

constexpr uint8_t EXIT_DONE = 0;             // the run reached " -- Done."
constexpr uint8_t EXIT_USAGE = EXIT_DONE;    // the usage text was shown
constexpr uint8_t EXIT_FILE_UNUSABLE = 1;    // the virtual disk or program file cannot be opened or created
constexpr uint8_t EXIT_ABORTED = 3;          // the answer A, or the input ended at the prompt
constexpr uint8_t EXIT_WRITE_FAILED = 4;     // a write to the virtual disk or program file failed
constexpr uint8_t EXIT_WRITE_PROTECTED = 5;  // the diskette is write-protected
constexpr uint8_t EXIT_CONSOLE_BREAK = 130;  // ended by a console break
