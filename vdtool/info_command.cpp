// vdtool info: what a virtual disk or diskette image holds.
#include "vdtool/commands.h"
#include "vdtool/disk_source.h"
#include "vdtool/info.h"

namespace vdtool {
namespace {

const OptionSpec OPTIONS[] = {
    {"json", nullptr, "the same as one JSON document (its fields are in the README)"},
};

const char DESCRIPTION[] =
    "Shows what FILE holds: a virtual disk (.DSK, known by its content or its name) or a\n"
    "diskette image the emulated drive takes (ImageDisk or HFE, known by its content; the\n"
    "title names an HFE file's version). First the geometry (tracks, sides, sectors a side,\n"
    "sector size) and the counts of marks and errors, then one line per track and side: its\n"
    "density (and the rate an image records; for HFE the rate its track's cells show), the\n"
    "interleave, and the sector IDs in the order they pass the head, each followed by its\n"
    "marks (see the legend at the end). A virtual disk records no positions: its order is\n"
    "that of its entries, as VDWRITE formats it. For a virtual disk, the number of findings\n"
    "of 'vdtool check' too.\n";

int run(const ParsedOptions& options, Console& console) {
    DiskView view;
    std::string error;
    if (!loadDiskView(options.operands.front(), view, error)) return hostError(console, error);
    printWarnings(console, view.warnings);
    console.out << (options.has("json") ? infoJson(view) : infoText(view));
    return EXIT_DONE;
}

}  // namespace

Subcommand infoSubcommand() {
    return {"info", "[--json] FILE", "what a virtual disk or diskette image holds, side by side",
            DESCRIPTION, OPTIONS, 1, 1, run};
}

}  // namespace vdtool
