// vdtool write: VDWRITE's flow on the simulated PC, the image in drive A:.
#include <sys/stat.h>

#include "shell/host_options.h"
#include "vdtool/commands.h"
#include "vdtool/copy_run.h"
#include "vdtool/disk_source.h"
#include "vdtool/file_rules.h"
#include "vdtool/host_file.h"
#include "vdtool/virtual_disk_check.h"

namespace vdtool {
namespace {

const OptionSpec OPTIONS[] = {
    {"drive-type", "360|1200|720|1440", "the drive (default 720 for tracks above 41, else 360)"},
    {"verify", nullptr, "VDWRITE /V: each side read back and compared (the default)"},
    {"no-verify", nullptr, "no read-back"},
    {"force", nullptr, "write despite 'vdtool check' findings; replace an existing OUT-IMAGE whole"},
    {"clear-crc-errors", nullptr, "write the sectors flagged with a CRC error good, as a real diskette has them"},
    ON_ERROR_OPTION,
    REPORT_OPTION,
    MAP_OPTION,
    FAULT_OPTION,
};

const char DESCRIPTION[] =
    "Writes the virtual disk IN.DSK onto the diskette image OUT-IMAGE (in drive A: of the\n"
    "simulated PC) with VDWRITE's own flow, as VDWRITE does on DOS, and verifies each\n"
    "side unless --no-verify. OUT-IMAGE is a new diskette: HFE when its name ends in .hfe,\n"
    "ImageDisk when it ends in .imd (any case), no other name. One that exists is refused unless\n"
    "--force, which replaces it whole (never merged with its old tracks) when it holds the kind\n"
    "its name says. The virtual disk is checked first, as 'vdtool check' does; a file with\n"
    "findings is refused unless --force: each finding on standard error, then \"N findings, not\n"
    "written\", exit code 1, OUT-IMAGE untouched. With --force the summary counts what it let\n"
    "through and the run ends with 6 at best. OUT-IMAGE is saved when the run ends normally.\n"
    "A virtual disk with no entries is refused: \"nothing to write\", exit code 1, no image made.\n"
    "Sectors the virtual disk flags with a CRC error are written and verified as any other, then\n"
    "saved in OUT-IMAGE with their CRC error (ImageDisk: data with an error; HFE: a data CRC that\n"
    "does not match), as the image records the diskette; --clear-crc-errors saves them good, as\n"
    "a diskette written through a PC controller must hold them. The summary names them.\n"
    "On a terminal the program's line is rewritten in place; otherwise each side gets one line\n"
    "when it is done. The grid of every sector as written and a summary follow, the count\n"
    "first (\"copied N of M sectors\", M the entries; blocks a short file lacks are written as\n"
    "zeros and listed). --map draws OUT-IMAGE as saved, read back by its codec,\n"
    "with the sectors not written drawn missing and those that failed verification as CRC errors.\n"
    "exit codes: 0 every entry written good, 6 some not written, not verified, written as zeros\n"
    "or kept with their CRC error, 1 IN.DSK cannot be used (no entries, or findings and no\n"
    "--force), 3 aborted, 5 the diskette is write-protected, 130 broken off, 2 a usage error or\n"
    "a file that cannot be read or saved.\n";

// What the write is counted against: the entries used, and those whose
// blocks lie past the end of the file (VDWRITE writes them as zeros).
void countEntries(const std::vector<uint8_t>& bytes, CopyPlan& plan) {
    const SectorTable table = readSectorTable(bytes);
    for (uint16_t index = 0; index < SECTOR_ENTRY_COUNT; ++index) {
        const SectorEntry& entry = table.entries[index];
        if (!entryIsUsed(entry)) continue;
        ++plan.entries;
        if (!dataBlockIsWhole(bytes.size(), index))
            plan.zeroFilled.push_back(std::to_string(entry.track) + "." + std::to_string((entry.flags & FLAG_SIDE) ? 1 : 0) +
                                      "." + std::to_string(entry.sector));
    }
}

constexpr const char* IMD_EXTENSION = ".imd";
constexpr const char* HFE_EXTENSION = ".hfe";

// The check that 'vdtool check' makes; its findings on standard error.
// With --force the run goes on, and the plan says what it lets through.
bool checkedVirtualDisk(CopyPlan& plan, bool force, Console& console, int& code) {
    const std::string& path = plan.file;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readVirtualDisk(path, bytes, error)) {
        code = hostError(console, error);
        return false;
    }
    if (isDisketteImageInstead(path, bytes)) {
        code = hostError(console, path + ": a diskette image, not a virtual disk; the virtual disk comes first: " +
                                      rightOrder("write", plan.image, path));
        return false;
    }
    countEntries(bytes, plan);
    if (plan.entries == 0) {
        code = commandError(console, path + ": nothing to write", EXIT_FILE_UNUSABLE);
        return false;
    }
    const std::vector<Finding> findings = checkVirtualDisk(bytes);
    if (findings.empty()) return true;
    if (force) {
        plan.forced = forcedWriteOf(bytes, findings.size());
        return true;
    }
    for (const Finding& finding : findings) console.err << path << ": " << findingLine(finding) << "\n";
    console.err << console.tool << ": " << path << ": " << findings.size()
                << (findings.size() == 1 ? " finding" : " findings")
                << ", not written ('--force' writes it all the same)\n";
    code = EXIT_FILE_UNUSABLE;
    return false;
}

// A new diskette image, in the kind its name says. One that exists is
// replaced whole with --force, never merged with the tracks it holds, and
// only when it is of the kind its name says.
bool checkedOutputImage(const std::string& path, bool force, CopyPlan& plan, Console& console, int& code) {
    const bool hfeName = hasExtension(path, HFE_EXTENSION);
    if (!hfeName && !hasExtension(path, IMD_EXTENSION)) {
        code = usageError(console, findSubcommand("write"),
                          "'" + path + "': OUT-IMAGE ends in .imd (ImageDisk) or .hfe (HFE)");
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return true;
    if (!force) {
        code = hostError(console, path + ": exists; 'vdtool write' makes a new diskette image "
                                         "('--force' replaces it whole)");
        return false;
    }
    media::Diskette diskette;
    media::ImdExtras extras;
    std::string ignored;
    std::vector<std::string> warnings;  // the kind is all this look asks
    const bool loaded = loadDisketteImage(path, diskette, extras, ignored, warnings);
    if (loaded && (diskette.loadedFrom == media::ImageFormat::Hfe) != hfeName) {
        code = hostError(console, path + ": holds " + (hfeName ? "an ImageDisk" : "an HFE") +
                                      " image, not the kind its name says; not replaced");
        return false;
    }
    // A write-protected diskette goes into the drive as it is, for VDWRITE to find it so.
    plan.blankImage = !(loaded && diskette.writeProtected);
    return true;
}

int run(const ParsedOptions& options, Console& console) {
    const Subcommand* self = findSubcommand("write");
    if (options.has("verify") && options.has("no-verify"))
        return usageError(console, self, "--verify and --no-verify together");
    CopyPlan plan;
    plan.program = Program::Writer;
    plan.file = options.operands[0];
    plan.image = options.operands[1];
    plan.fault = options.value(FAULT_OPTION.name);
    int code = EXIT_DONE;
    std::string error;
    if (!checkCopyFiles(plan, options, error)) return hostError(console, error);
    const bool force = options.has("force");
    if (!checkedVirtualDisk(plan, force, console, code) || !checkedOutputImage(plan.image, force, plan, console, code))
        return code;
    if (!checkOutputPlaces(options, plan.image, error)) return hostError(console, error);

    const bool eightyTracks = host::newImageTypeFor(plan.file) != DOS_TYPE_360;
    uint8_t type = eightyTracks ? DOS_TYPE_720 : DOS_TYPE_360;
    if (options.has("drive-type") && !driveTypeOf(options.value("drive-type"), type))
        return usageError(console, self, "--drive-type takes 360, 1200, 720 or 1440");
    if (type == DOS_TYPE_360 && eightyTracks)
        return usageError(console, self, "the virtual disk names tracks above 41, which a 360 KB drive cannot reach");
    plan.driveType = type;
    // Only a 1.2 MB drive steps twice for a 40-track diskette.
    plan.doubleStep = type == DOS_TYPE_1200 && eightyTracks;
    const bool verify = !options.has("no-verify");
    plan.verify = verify;
    plan.clearCrcErrors = options.has("clear-crc-errors");
    plan.reportOptions = {{"input", plan.file},
                          {"output", plan.image},
                          {"drive_type", driveTypeName(type)},
                          {"verify", verify ? "true" : "false"},
                          {"force", options.has("force") ? "true" : "false"},
                          {"clear_crc_errors", plan.clearCrcErrors ? "true" : "false"}};
    return runCopy(plan, options, console);
}

}  // namespace

Subcommand writeSubcommand() {
    return {"write", "[OPTION]... IN.DSK OUT-IMAGE", "a virtual disk onto a diskette image, by VDWRITE's flow",
            DESCRIPTION, OPTIONS, 2, 2, run};
}

}  // namespace vdtool
