// The command tail: options, a drive letter and the file name, in place.
#pragma once

#include <stdint.h>

#include "core/sector.h"
#include "shared/program.h"

// What a file name without an extension of its own gets.
constexpr char DEFAULT_EXTENSION[] = ".DSK";

constexpr uint8_t DEFAULT_TRACK_COUNT = 40;
constexpr uint8_t EIGHTY_TRACK_COUNT = 80;  // a 96 tpi diskette
constexpr uint8_t SIDE_TOGGLE_ONE_SIDE = 0;  // FLAG_SIDE for both sides

// What the command line asks for; each program takes `drive` and
// `doubleStepShift` into its DriveContext. trackCount, sideToggle and romMode
// matter to VDREAD only, verify to VDWRITE only.
struct CommandLine {
    const char* fileName;     // NUL-terminated, inside the command tail
    uint8_t drive;            // 0 = A:, from the drive letter
    uint8_t doubleStepShift;  // 1, or 0 after /H
    uint8_t trackCount;
    uint8_t sideToggle;  // XORed into the side flag after each side
    bool romMode;
    bool verify;  // VDWRITE /V: each side read back after it is written
};

// False when the tail holds no file name: the usage text has been printed and
// the program ends with exit code 0.
bool parseCommandLine(Program program, CommandLine& line);
