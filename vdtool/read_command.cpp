// vdtool read: VDREAD's flow on the simulated PC, the capture in drive A:.
#include <algorithm>
#include <map>

#include "vdtool/commands.h"
#include "vdtool/copy_run.h"
#include "vdtool/disk_source.h"
#include "vdtool/host_file.h"

namespace vdtool {
namespace {

// The last cylinder a 360 KB drive's head reaches; more is a 96-tpi diskette.
constexpr unsigned LAST_48TPI_CYLINDER_COUNT = 42;
constexpr const char* FORTY = "40";
constexpr const char* EIGHTY = "80";

const OptionSpec OPTIONS[] = {
    {"drive-type", "360|1200|720|1440", "the drive (default: from the capture)"},
    {"sides", "1|2", "default 2 when head 1 holds sectors"},
    {"tracks", "40|80", "default 80 above 42 cylinders"},
    {"rom", "PROGRAM", "VDREAD /R: the ROM image into PROGRAM (no OUT.DSK)"},
    ON_ERROR_OPTION,
    REPORT_OPTION,
    MAP_OPTION,
    FAULT_OPTION,
};

const char DESCRIPTION[] =
    "Reads the diskette image CAPTURE (ImageDisk or HFE, told apart by its content; in drive A:\n"
    "of the simulated PC) into the virtual disk OUT.DSK with VDREAD's own flow, as VDREAD does on\n"
    "DOS. The geometry comes from the capture: up to 42 cylinders a 360 KB drive (type 0)\n"
    "whatever the rate; sectors on even cylinders alone, up to 82 (a 40-track diskette written\n"
    "in an 80-track drive), a 1.2 MB drive stepping twice; more cylinders recorded at 300 kbit/s\n"
    "a 1.2 MB drive with /H; more at 250 kbit/s a 720 KB drive; both sides when any track of head 1 holds sectors. On a terminal\n"
    "the program's line is rewritten in place; otherwise each side gets one line when it is\n"
    "done. A summary follows. --map draws OUT.DSK as 'vdtool map' does, with the sectors not\n"
    "found and left out drawn missing in their places.\n"
    "A failure is answered Ignore unless --on-error says otherwise (the capture does not change\n"
    "between attempts). The end shows a grid of every sector of the capture, one row per track,\n"
    "then the count: \"copied N of M sectors\" (M: every sector of the capture, any size), and\n"
    "each reason for the rest: left out (not found or no data), not copyable (another size,\n"
    "another track or head, over 18 on a side, a rate the drive cannot read, a track or side\n"
    "the run does not reach, a second copy of an ID with other data), passed over (the side's\n"
    "analysis failed), not stored (the run ended first). A side on which the capture holds no\n"
    "sector ID is blank: it counts neither way. A capture with no sector the virtual disk can\n"
    "hold is refused before the run (exit code 1, no file made).\n"
    "exit codes: 0 every sector of the capture copied and none with errors, 6 not all copied or\n"
    "some kept with errors, 1 nothing to copy or OUT.DSK cannot be created, 3 aborted, 4 a\n"
    "write to OUT.DSK failed, 130 broken off, 2 a usage error or a file that cannot be read.\n";

struct CaptureGeometry {
    unsigned cylinders = 0;
    bool rate300 = false;  // most tracks recorded at 300 kbit/s
    bool bothSides = false;
    // Sectors on even cylinders alone, up to 78: a 40-track diskette written
    // in an 80-track drive, which a 1.2 MB drive reads by stepping twice.
    bool doubleStepped = false;
    bool tpi96 = false;  // the capture's cylinders are an 80-track drive's
};

CaptureGeometry geometryOf(const media::Diskette& diskette) {
    CaptureGeometry geometry;
    std::map<media::RecordedRate, int> rates;
    bool oddCylinder = false;
    for (const auto& [place, track] : diskette.tracks) {
        if (track.sectors.empty()) continue;
        oddCylinder = oddCylinder || place.first % 2 != 0;
        geometry.cylinders = std::max(geometry.cylinders, static_cast<unsigned>(place.first) + 1);
        if (place.second == 1) geometry.bothSides = true;
        ++rates[track.rate];
    }
    geometry.rate300 = rates[media::RecordedRate::K300] > rates[media::RecordedRate::K250];
    geometry.tpi96 = diskette.tpi == media::TrackDensity::Tpi96;
    geometry.doubleStepped = !oddCylinder && geometry.cylinders > LAST_48TPI_CYLINDER_COUNT &&
                             geometry.cylinders <= 2 * LAST_48TPI_CYLINDER_COUNT;
    return geometry;
}

bool choose(const ParsedOptions& options, const char* name, const char* first, const char* second,
            std::string& value, std::string& error) {
    if (!options.has(name)) return true;
    value = options.value(name);
    if (value == first || value == second) return true;
    error = std::string("--") + name + " takes " + first + " or " + second;
    return false;
}

// The drive type and the switches; false with a usage error for a
// combination VDREAD cannot be asked for.
bool planGeometry(const ParsedOptions& options, const CaptureGeometry& geometry, CopyPlan& plan,
                  std::string& error) {
    const bool many = geometry.cylinders > LAST_48TPI_CYLINDER_COUNT && !geometry.doubleStepped;
    uint8_t type = geometry.doubleStepped ? DOS_TYPE_1200
                   : !many                ? DOS_TYPE_360
                   : geometry.rate300     ? DOS_TYPE_1200
                                          : DOS_TYPE_720;
    if (options.has("drive-type") && !driveTypeOf(options.value("drive-type"), type)) {
        error = "--drive-type takes 360, 1200, 720 or 1440";
        return false;
    }
    std::string tracks = many ? EIGHTY : FORTY, sides = geometry.bothSides ? "2" : "1";
    if (!choose(options, "tracks", FORTY, EIGHTY, tracks, error) || !choose(options, "sides", "1", "2", sides, error))
        return false;
    const bool eightyTrackDrive = type != DOS_TYPE_360 && type != DOS_TYPE_1200;
    if (eightyTrackDrive) {
        // VDREAD reads every 3.5-inch drive's diskette as 80 tracks on both sides.
        if ((options.has("tracks") && tracks != EIGHTY) || (options.has("sides") && sides != "2")) {
            error = "a " + driveTypeName(type) + " KB drive is read as 80 tracks on both sides";
            return false;
        }
        tracks = EIGHTY;
        sides = "2";
    } else if (type == DOS_TYPE_360 && tracks == EIGHTY) {
        error = "a 360 KB drive has 40 tracks (--drive-type=1200 reads 80)";
        return false;
    }
    plan.driveType = type;
    plan.doubleStep = !eightyTrackDrive && tracks == EIGHTY;
    plan.bothSides = !eightyTrackDrive && sides == "2";
    RunReach& reach = plan.reach;
    reach.tracks = tracks == EIGHTY ? 80 : 40;
    reach.sides = sides == "2" ? 2 : 1;
    // A 1.2 MB drive steps twice for 40 tracks: on a capture of 96-tpi cylinders, track t is cylinder 2t.
    reach.cylinderStep = type == DOS_TYPE_1200 && !plan.doubleStep && geometry.tpi96 ? 2 : 1;
    plan.reportOptions.emplace_back("drive_type", driveTypeName(type));
    plan.reportOptions.emplace_back("tracks", tracks);
    plan.reportOptions.emplace_back("sides", sides);
    return true;
}

int run(const ParsedOptions& options, Console& console) {
    const Subcommand* self = findSubcommand("read");
    const bool rom = options.has("rom");
    if (rom && options.operands.size() != 1)
        return usageError(console, self, "with --rom the ROM image goes into PROGRAM: no OUT.DSK");
    if (!rom && options.operands.size() != 2) return usageError(console, self, "a file is missing");
    if (rom && options.has(MAP_OPTION.name)) return usageError(console, self, "--rom stores no diskette to draw");

    CopyPlan plan;
    plan.program = Program::Reader;
    plan.image = options.operands[0];
    plan.rom = rom;
    plan.file = rom ? options.value("rom") : options.operands[1];
    plan.fault = options.value(FAULT_OPTION.name);
    media::Diskette diskette;
    media::ImdExtras extras;
    std::string error;
    std::vector<std::string> warnings;  // the run's own load prints them
    if (!checkCopyFiles(plan, options, error)) return hostError(console, error);
    if (!loadDisketteImage(plan.image, diskette, extras, error, warnings)) {
        if (!rom && isVirtualDiskInstead(plan.image))
            return hostError(console, plan.image + ": a virtual disk, not a capture; the capture comes first: " +
                                          rightOrder("read", options.operands[1], plan.image));
        return hostError(console, error);
    }
    if (!planGeometry(options, geometryOf(diskette), plan, error)) return usageError(console, self, error);
    if (!checkOutputPlaces(options, plan.file, error)) return hostError(console, error);
    if (!rom) {
        plan.census = takeCensus(diskette, plan.reach);
        // Nothing to copy: no run, and no file made or touched.
        const std::string why = nothingCopyable(*plan.census, diskette);
        if (!why.empty()) return commandError(console, plan.image + ": " + why, EXIT_FILE_UNUSABLE);
    }
    plan.reportOptions.insert(plan.reportOptions.begin(), {{"capture", plan.image}, {rom ? "rom" : "output", plan.file}});
    return runCopy(plan, options, console);
}

}  // namespace

Subcommand readSubcommand() {
    return {"read", "[OPTION]... CAPTURE OUT.DSK", "a capture (diskette image) into a virtual disk, by VDREAD's flow",
            DESCRIPTION, OPTIONS, 1, 2, run};
}

}  // namespace vdtool
