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
    "diskette image the emulated drive takes (.IMD). First the geometry (tracks, sides,\n"
    "sectors a side, sector size) and the counts of marks and errors, then one line per\n"
    "track and side: its density (and the rate an image records), the interleave, and\n"
    "the sector IDs in the order they pass the head, each followed by its marks (see the\n"
    "legend at the end). A virtual disk records no positions: its order is that of its\n"
    "entries, as VDWRITE formats it. For a virtual disk, the number of findings of\n"
    "'vdtool check' too.\n";

int run(const ParsedOptions& options, Console& console) {
    DiskView view;
    std::string error;
    if (!loadDiskView(options.operands.front(), view, error)) return hostError(console, error);
    console.out << (options.has("json") ? infoJson(view) : infoText(view));
    return EXIT_OK;
}

}  // namespace

Subcommand infoSubcommand() {
    return {"info", "[--json] FILE", "what a virtual disk or diskette image holds, side by side",
            DESCRIPTION, OPTIONS, 1, 1, run};
}

}  // namespace vdtool
