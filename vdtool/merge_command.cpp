// vdtool merge: several reads of one diskette into one virtual disk, each
// sector the best copy any of them holds, and every disagreement named.
#include <cstdint>

#include "media/file_io.h"
#include "vdtool/commands.h"
#include "vdtool/file_rules.h"
#include "vdtool/host_file.h"
#include "vdtool/map_file.h"
#include "vdtool/merge_report.h"
#include "vdtool/virtual_disk_check.h"

namespace vdtool {
namespace {

constexpr size_t FEWEST_INPUTS = 2;
constexpr size_t MOST_OPERANDS = SIZE_MAX;

const OptionSpec OPTIONS[] = {
    {"report", "FILE.json", "write every copy of every sector and the choice made, as JSON"},
    {"map", "MAP.svg|MAP.png", "write the picture of the merged disk, its conflicts, votes and unstable sectors marked"},
};

const char DESCRIPTION[] =
    "Merges two or more reads of the same diskette (virtual disks and diskette images:\n"
    "ImageDisk, HFE or flux captures, each revolution of a flux track a read of its own, in\n"
    "any mix) into the virtual disk OUT.DSK, written whole or not at all.\n"
    "For each side and sector every copy is gathered. Good copies that agree are the sector;\n"
    "good copies that differ are a conflict: the data most of them hold is kept (a tie: the\n"
    "earliest input) and every variant is listed. With no good copy, a byte-by-byte vote of\n"
    "the bad copies that checks against the CRC recorded on the medium (where an input keeps\n"
    "it) is stored good and reported as recovered; otherwise the sector keeps its CRC error,\n"
    "its data the byte-by-byte majority, and is unstable where the bad copies differ. Copies\n"
    "that disagree on the deleted mark are a conflict of their own, settled by majority. A\n"
    "side keeps the physical order and density of the input that read most of it (inputs\n"
    "that read it in the other density are named); sectors that only some inputs hold are\n"
    "taken from them. Sectors a virtual disk cannot hold (not 256 bytes, an ID naming\n"
    "another track or side, beyond track 79) are named and passed over.\n"
    "exit codes: 0 merged, every sector settled; 6 merged, with conflicts (of data, mark or\n"
    "density), sectors kept with CRC errors, or sectors left out or passed over; 2 a usage\n"
    "error or a file that cannot be read or written.\n";

// An existing file that is not a virtual disk is more likely an input named last by mistake.
bool outputMayBeReplaced(const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    std::string ignored;
    if (!readHostFile(path, bytes, ignored)) return true;
    if (checkVirtualDisk(bytes, 1).empty()) return true;
    error = path + ": exists and is not a virtual disk; not replaced (the output comes last)";
    return false;
}

bool saveOutputs(const ParsedOptions& options, const Gathering& gathering, const MergeResult& result,
                 const MergeTally& tally, const std::string& outPath, std::string& error) {
    const std::vector<uint8_t> disk = virtualDiskOf(result);
    std::string reason;
    if (!media::replaceFile(outPath, disk, reason)) {
        error = outPath + ": " + reason;
        return false;
    }
    if (options.has("report") &&
        !writeHostFile(options.value("report"), mergeReportJson(gathering, result, tally, outPath), error))
        return false;
    return !options.has("map") || writeMergeMap(result, outPath, disk, options.value("map"), error);
}

// The rules of every vdtool run: no folder, device or FIFO, no two files one,
// a map named for its kind.
bool checkMergeFiles(const ParsedOptions& options, const std::vector<std::string>& inputs, const std::string& outPath,
                     std::string& error) {
    std::vector<NamedFile> files;
    for (const std::string& input : inputs) files.push_back({"an input", input, false});
    files.push_back({"the merged virtual disk", outPath});
    if (options.has("report")) files.push_back({"the report", options.value("report")});
    if (options.has("map")) {
        if (!isPictureName(options.value("map"))) {
            error = "--map=" + options.value("map") + ": the name ends neither in .svg (SVG) nor in .png (PNG)";
            return false;
        }
        files.push_back({"the map", options.value("map")});
    }
    return refuseSpecialFiles(files, error) && refuseSameFiles(files, error);
}

int run(const ParsedOptions& options, Console& console) {
    std::vector<std::string> inputs = options.operands;
    const std::string outPath = inputs.back();
    inputs.pop_back();
    std::string error;
    if (!checkMergeFiles(options, inputs, outPath, error) || !outputMayBeReplaced(outPath, error))
        return hostError(console, error);
    Gathering gathering;
    if (!gatherInputs(inputs, GatherRules::VirtualDiskOnly, gathering, error)) return hostError(console, error);
    for (const GatheredInput& input : gathering.inputs) printWarnings(console, input.warnings);
    const MergeResult result = mergeGathering(gathering);
    const MergeTally tally = tallyOf(gathering, result);
    if (!saveOutputs(options, gathering, result, tally, outPath, error)) return hostError(console, error);
    console.out << mergeSummary(gathering, result, tally, outPath);
    return tally.clean() ? EXIT_DONE : EXIT_DONE_WITH_FINDINGS;
}

}  // namespace

Subcommand mergeSubcommand() {
    return {"merge", "IN... OUT.DSK [--report=FILE.json] [--map=MAP.svg|MAP.png]",
            "several reads of one diskette into one virtual disk, every conflict named",
            DESCRIPTION, OPTIONS, FEWEST_INPUTS + 1, MOST_OPERANDS, run};
}

}  // namespace vdtool
