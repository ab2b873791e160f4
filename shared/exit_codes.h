// How a run ended, as its exit code tells the caller: the programs' codes,
// the host's own, and vdtool's. One name for each number. The host layer
// reads the same names to decide whether a run's images are kept.
#pragma once

#include <stdint.h>

constexpr uint8_t EXIT_DONE = 0;             // the run reached " -- Done." (or showed its usage text)
constexpr uint8_t EXIT_FILE_UNUSABLE = 1;    // the virtual disk or program file cannot be opened or created
constexpr uint8_t EXIT_HOST_ERROR = 2;       // the host's or vdtool's: a usage error, or a file that cannot be read or written
constexpr uint8_t EXIT_ABORTED = 3;          // the answer A, or the input ended at the prompt
constexpr uint8_t EXIT_WRITE_FAILED = 4;     // a write to the virtual disk or program file failed
constexpr uint8_t EXIT_WRITE_PROTECTED = 5;  // the diskette is write-protected
constexpr uint8_t EXIT_DONE_WITH_FINDINGS = 6;  // vdtool's: done, but sectors kept with errors or left out, or a file with faults
constexpr uint8_t EXIT_CONSOLE_BREAK = 130;  // ended by a console break
