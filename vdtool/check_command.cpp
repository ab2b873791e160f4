// vdtool check: is this a virtual disk that VDWRITE writes as it is meant?
#include "vdtool/commands.h"
#include "vdtool/disk_source.h"
#include "vdtool/disk_view.h"
#include "vdtool/host_file.h"
#include "vdtool/virtual_disk_check.h"

namespace vdtool {
namespace {

const char DESCRIPTION[] =
    "Checks that FILE is a valid virtual disk, as VDREAD writes one. Each finding is one\n"
    "line with the entry it concerns (or 'file'): a file shorter than the 8704-byte table,\n"
    "an entry whose data block lies beyond the end of the file, the same track, side and\n"
    "sector twice (a PC controller cannot address two copies), a track above 79, more\n"
    "than 18 sectors on a side, flag bits outside the known ones, used entries after the\n"
    "first free one, data after the last block, a side whose entries differ in density.\n"
    "exit codes: 0 no findings, 6 findings, 2 the file cannot be read or is a diskette image.\n";

int run(const ParsedOptions& options, Console& console) {
    const std::string& path = options.operands.front();
    const std::string shown = printable(path);  // a name is shown, never obeyed by the terminal
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readVirtualDisk(path, bytes, error)) return hostError(console, error);
    if (isDisketteImageInstead(path, bytes))
        return hostError(console, shown + ": a diskette image, not a virtual disk ('vdtool info' shows it)");
    const std::vector<Finding> findings = checkVirtualDisk(bytes);
    for (const Finding& finding : findings) console.out << shown << ": " << findingLine(finding) << "\n";
    if (findings.empty()) {
        const SectorTable table = readSectorTable(bytes);
        size_t used = 0;
        for (const SectorEntry& entry : table.entries) used += entryIsUsed(entry);
        console.out << shown << ": no findings, " << used << " entries\n";
        return EXIT_DONE;
    }
    console.out << shown << ": " << findings.size() << (findings.size() == 1 ? " finding\n" : " findings\n");
    return EXIT_DONE_WITH_FINDINGS;
}

}  // namespace

Subcommand checkSubcommand() {
    return {"check", "FILE.DSK", "the validity of a virtual disk: one line per finding, exit code 6 for any",
            DESCRIPTION, {}, 1, 1, run};
}

}  // namespace vdtool
