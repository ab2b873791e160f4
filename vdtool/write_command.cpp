// vdtool write: VDWRITE's flow on the simulated PC, the image in drive A:.
#include "shell/host_options.h"
#include "vdtool/commands.h"
#include "vdtool/copy_run.h"
#include "vdtool/disk_source.h"
#include "vdtool/host_file.h"
#include "vdtool/virtual_disk_check.h"

namespace vdtool {
namespace {

const OptionSpec OPTIONS[] = {
    {"drive-type", "360|1200|720|1440", "the drive (default 720 for tracks above 41, else 360)"},
    {"verify", nullptr, "VDWRITE /V: each side read back and compared (the default)"},
    {"no-verify", nullptr, "no read-back"},
    {"force", nullptr, "write it despite 'vdtool check' findings"},
    {"clear-crc-errors", nullptr, "write the sectors flagged with a CRC error good, as a real diskette has them"},
    ON_ERROR_OPTION,
    REPORT_OPTION,
    MAP_OPTION,
    FAULT_OPTION,
};

const char DESCRIPTION[] =
    "Writes the virtual disk IN.DSK onto the diskette image OUT-IMAGE (new or existing, in drive\n"
    "A: of the simulated PC) with VDWRITE's own flow, as VDWRITE does on DOS, and verifies each\n"
    "side unless --no-verify. An existing OUT-IMAGE keeps its kind (ImageDisk or HFE, told apart\n"
    "by its content); a new one is HFE when its name ends in .hfe (any case), else ImageDisk.\n"
    "The virtual disk is checked first, as 'vdtool check' does; a file with findings is refused\n"
    "unless --force: each finding on standard error, then \"N findings, not written\", exit code\n"
    "1, OUT-IMAGE untouched. OUT-IMAGE is saved when the run ends normally (exit code 0 or 6).\n"
    "Sectors the virtual disk flags with a CRC error are written and verified as any other, then\n"
    "saved in OUT-IMAGE with their CRC error (ImageDisk: data with an error; HFE: a data CRC that\n"
    "does not match), as the image records the diskette; --clear-crc-errors saves them good, as\n"
    "a diskette written through a PC controller must hold them. The summary names them.\n"
    "On a terminal the program's line is rewritten in place; otherwise each side gets one line\n"
    "when it is done. A summary follows. --map draws OUT-IMAGE as saved, read back by its codec,\n"
    "with the sectors not written drawn missing and those that failed verification as CRC errors.\n"
    "exit codes: 0 every sector good, 6 complete but some sectors not written, not verified or\n"
    "kept with their CRC error, 1 IN.DSK cannot be used (or has findings and no --force),\n"
    "3 aborted, 5 the diskette is write-protected, 130 broken off, 2 a usage error or a file\n"
    "that cannot be read or saved.\n";

// The check that 'vdtool check' makes; its findings on standard error.
bool checkedVirtualDisk(const std::string& path, bool force, Console& console, int& code) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readHostFile(path, bytes, error)) {
        code = hostError(console, error);
        return false;
    }
    if (isDisketteImageInstead(path, bytes)) {
        code = hostError(console, path + ": a diskette image, not a virtual disk");
        return false;
    }
    const std::vector<Finding> findings = checkVirtualDisk(bytes);
    if (findings.empty() || force) return true;
    for (const Finding& finding : findings) console.err << path << ": " << findingLine(finding) << "\n";
    console.err << "vdtool write: " << path << ": " << findings.size()
                << (findings.size() == 1 ? " finding" : " findings")
                << ", not written ('--force' writes it all the same)\n";
    code = EXIT_FILE_UNUSABLE;
    return false;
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
    if (!checkedVirtualDisk(plan.file, options.has("force"), console, code)) return code;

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
