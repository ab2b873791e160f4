// The host programs' own command line (the options before the DOS command
// tail) and the simulated PC they describe. The DOS harness shares both.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "media/imd.h"
#include "platform/platform.h"
#include "shared/exit_codes.h"  // every exit code, as the end of a run reads them
#include "shared/program.h"
#include "sim/pc.h"

namespace host {

constexpr uint8_t DRIVE_LETTERS = 4;   // A: to D:

struct DriveOption {
    std::string image;          // empty: no --drive for this drive
    bool typeGiven = false;
    uint8_t type = 0;
    bool writeProtected = false;
    // The writer's diskette starts unformatted whatever the image file holds,
    // so that the file saved is the new diskette alone, never mixed with the old.
    bool blank = false;
};

struct Options {
    Program program = Program::Reader;
    DriveOption drives[FLOPPY_UNITS];
    std::vector<sim::Fault> faults;
    bool timing = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> tail;  // the words of the DOS command tail
    bool tailAfterDashes = false;   // "--" ended the host options
    // The drive type for an image that does not exist yet (vdwrite), unless --type gives one.
    uint8_t newImageType = platform::DRIVE_TYPE_360K;
};

// A caller's own option: true when it took the word.
using ExtraOption = std::function<bool(const std::string& word, std::string& error)>;

// argv[1] on. False with one line naming the option and the reason.
bool parseOptions(Program program, int argc, const char* const* argv, Options& options,
                  std::string& error, const ExtraOption& extra = {});

// Adds the fault `value` (X:C.H.R:KIND[:COUNT], as --fault= takes it) to
// `options`. False with the line --fault would give.
bool addFault(const std::string& value, Options& options, std::string& error);

// The host options, as --help prints them.
// `usage` replaces the first line, `extraOptions` (whole lines) joins the list.
std::string optionsHelp(Program program, const std::string& usage = {},
                        const std::string& extraOptions = {});
const char* programName(Program program);
// "vdread (vdtools) 1.0", as --version prints it.
std::string versionLine(Program program);

// The words joined with single spaces, then a carriage return.
std::string joinTail(const std::vector<std::string>& words);

// What the end of a run needs to know of its start.
struct Session {
    Program program = Program::Reader;
    std::string images[FLOPPY_UNITS];  // where each unit's diskette is saved; empty: none
    media::ImdExtras imageExtras[FLOPPY_UNITS];  // what each image held beyond its diskette
    bool timing = false;
    // The name the run's messages start with, as the user typed it: empty for
    // the program's own (vdtool gives "vdtool read").
    std::string tool;
    // What the images' readers let pass, one line each ("FILE: warning: ..."),
    // for whoever starts the run to print.
    std::vector<std::string> warnings;
};
// The name a session's messages start with.
std::string messageName(const Session& session);

// The drive type for a new image that this virtual disk is written onto: 0
// when the disk names no track past the last cylinder of a 360 KB drive (41),
// also when it cannot be read (the program then says so); else 2.
uint8_t newImageTypeFor(const std::string& virtualDiskPath);

// Drive types, diskettes from the images, write protection and faults. False
// with one line naming the file or the option when an image cannot be used;
// the machine is then not to be run.
bool setUpMachine(const Options& options, Session& session, std::string& error);

// Refuses an output file (the reader's virtual disk, or its program file
// with /R) that is, through links and whatever its letter case, the image in
// a drive: the run would write over the capture it reads.
bool checkOutputFile(const Session& session, const std::string& outputPath, std::string& error);

// Saves every image whose diskette changed, each atomically. False when one
// could not be saved (its line is then on standard error, the file untouched).
bool saveChangedImages(sim::Pc& pc, const Session& session);

// The one rule of which runs keep their work: a run that ended normally
// (reached " -- Done.", Ignored failures included, which vdtool tells by
// EXIT_DONE_WITH_FINDINGS) saves its changed images; any other end leaves
// every image as it was.
bool endedNormally(uint8_t exitCode);
// Why a run that ended so keeps its images, in a few words.
std::string whyNotSaved(uint8_t exitCode);
// Saves the changed images when the run ended normally; otherwise keeps them
// and says so on standard error, one line for each that changed. The exit
// code to end with: 2 when a save failed.
uint8_t saveOrKeepImages(sim::Pc& pc, const Session& session, uint8_t exitCode);
// The emulated drive time of the run, when --timing asked for it, on standard error.
void reportTiming(const sim::Pc& pc, const Session& session);

}  // namespace host
