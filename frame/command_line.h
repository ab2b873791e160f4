// The command tail: options, a drive letter and the file name, in place.
#pragma once

#include <stdint.h>

enum class Program : uint8_t { Writer, Reader };

constexpr uint8_t DEFAULT_TRACK_COUNT = 40;
constexpr uint8_t HIGH_DENSITY_TRACK_COUNT = 80;
constexpr uint8_t SIDE_TOGGLE_ONE_SIDE = 0;
constexpr uint8_t SIDE_TOGGLE_BOTH_SIDES = 0x10;  // FLAG_SIDE, XORed in after each side

// What the command line sets besides `drive` and `doubleStepShift` of the
// DriveContext. The last three matter to VDREAD only.
struct CommandLine {
    const char* fileName;  // NUL-terminated, inside the command tail
    uint8_t trackCount;
    uint8_t sideToggle;
    bool romMode;
};

// Fills the settings and the DriveContext's `drive` and `doubleStepShift`.
// False when the tail holds no file name: the usage text has been printed and
// the program ends with exit code 0.
bool parseCommandLine(Program program, CommandLine& line);
