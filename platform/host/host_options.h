// The host programs' own command line (the options before the DOS command
// tail) and the simulated PC they describe. The DOS harness shares both.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/program.h"
#include "sim/pc.h"

namespace host {

constexpr int EXIT_HOST_ERROR = 2;
constexpr uint8_t DRIVE_LETTERS = 4;   // A: to D:
using sim::FLOPPY_UNITS;  // A: and B:
constexpr uint8_t TYPE_FIXED_DISK = 5;  // what the drive-type request answers for C:

struct DriveOption {
    std::string image;          // empty: no --drive for this drive
    bool typeGiven = false;
    uint8_t type = 0;
    bool writeProtected = false;
};

struct Options {
    Program program = Program::Reader;
    DriveOption drives[FLOPPY_UNITS];
    std::vector<sim::Fault> faults;
    bool timing = false;
    bool help = false;
    std::vector<std::string> tail;  // the words of the DOS command tail
};

// A caller's own option: true when it took the word.
using ExtraOption = std::function<bool(const std::string& word, std::string& error)>;

// argv[1] on. False with one line naming the option and the reason.
bool parseOptions(Program program, int argc, const char* const* argv, Options& options,
                  std::string& error, const ExtraOption& extra = {});

// The host options, as --help prints them.
// `usage` replaces the first line, `extraOptions` (whole lines) joins the list.
std::string optionsHelp(Program program, const std::string& usage = {},
                        const std::string& extraOptions = {});
const char* programName(Program program);

// The words joined with single spaces, then a carriage return.
std::string joinTail(const std::vector<std::string>& words);

// What the end of a run needs to know of its start.
struct Session {
    Program program = Program::Reader;
    std::string images[FLOPPY_UNITS];  // where each unit's diskette is saved; empty: none
    bool timing = false;
};

// The machine's drive types, diskettes from the images, write protection and
// faults. False with one line naming the file or the option when an image
// cannot be used; the machine is then not to be run.
bool setUpMachine(const Options& options, Session& session, std::string& error);

// Saves every image whose diskette changed, each atomically. False when one
// could not be saved (its line is then on standard error, the file untouched).
bool saveChangedImages(sim::Pc& pc, const Session& session);
// The emulated drive time of the run, when --timing asked for it, on standard error.
void reportTiming(const sim::Pc& pc, const Session& session);

}  // namespace host
