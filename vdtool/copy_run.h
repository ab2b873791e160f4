// One run of VDREAD's or VDWRITE's own flow on the simulated PC, for vdtool
// read and write: drive A: holds the image, the DOS command tail holds the
// switches and a DOS name bound to the host file, the answers to the prompt
// come from --on-error, and the flow is watched for the summary and report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "shared/program.h"
#include "vdtool/capture_census.h"
#include "vdtool/options.h"
#include "vdtool/tool.h"
#include "vdtool/virtual_disk_check.h"

namespace vdtool {

// The drive types by the size vdtool's options name them with.
struct DriveTypeName {
    const char* kilobytes;
    uint8_t dosType;
};
constexpr DriveTypeName DRIVE_TYPE_NAMES[] = {{"360", platform::DRIVE_TYPE_360K},
                                              {"1200", platform::DRIVE_TYPE_1200K},
                                              {"720", platform::DRIVE_TYPE_720K},
                                              {"1440", platform::DRIVE_TYPE_1440K}};
constexpr uint8_t DOS_TYPE_360 = platform::DRIVE_TYPE_360K, DOS_TYPE_1200 = platform::DRIVE_TYPE_1200K,
                  DOS_TYPE_720 = platform::DRIVE_TYPE_720K;
// False when `text` names none.
bool driveTypeOf(const std::string& text, uint8_t& dosType);
std::string driveTypeName(uint8_t dosType);

// The options read and write share.
extern const OptionSpec ON_ERROR_OPTION, REPORT_OPTION, MAP_OPTION, FAULT_OPTION;

struct CopyPlan {
    Program program = Program::Reader;
    std::string image;  // drive A:'s image: the capture, or the image written
    uint8_t driveType = 0;
    // The program's switches.
    bool doubleStep = false;  // /H: a 40-track diskette in an 80-track drive
    bool bothSides = false;   // /2 (VDREAD): a double-sided diskette
    bool rom = false;         // /R (VDREAD): the file is the program file the ROM image goes into
    bool verify = false;      // /V (VDWRITE): each side read back
    bool clearCrcErrors = false;  // write: the virtual disk's CRC-error flags not carried into the image
    std::string file;         // the host file the tail names
    std::string fault;                  // a --fault for drive A: (C.H.R:KIND[:COUNT]), or empty
    bool blankImage = false;            // write: the image starts unformatted (--force over an existing one)
    ForcedWrite forced;                 // write: what --force let through
    std::vector<std::pair<std::string, std::string>> reportOptions;  // for the report
    // What the copy is counted against: a read's capture (not for /R), a
    // write's virtual disk (its entries, and the places of the blocks the
    // file lacks, which VDWRITE writes as zeros).
    std::optional<Census> census;
    RunReach reach;  // a read's tracks, sides, and the cylinder each track is on
    int entries = 0;
    std::vector<std::string> zeroFilled;
};

// The files of the plan and of --report and --map: refused when one is a
// folder, device or FIFO, when two are one, or when the map's name ends
// neither in .svg nor in .png. False with one line, before anything is read.
bool checkCopyFiles(const CopyPlan& plan, const ParsedOptions& options, std::string& errorLine);

// The plan's switches as the DOS command tail spells them.
std::vector<std::string> dosSwitches(const CopyPlan& plan);

// `output` and --report's and --map's files are no folders and their folders
// exist; else one line naming the first that fails, said before the run.
bool checkOutputPlaces(const ParsedOptions& options, const std::string& output, std::string& errorLine);

// Runs the plan with the --on-error, --report, --map of `options`: the
// program's console, the log lines or the line in place, then the summary.
// The exit code.
int runCopy(const CopyPlan& plan, const ParsedOptions& options, Console& console);

}  // namespace vdtool
