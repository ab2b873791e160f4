// vdtool map: the picture of a diskette, as SVG, PNG or a grid on the terminal.
#include "vdtool/commands.h"
#include "vdtool/disk_source.h"
#include "vdtool/file_rules.h"
#include "vdtool/map_file.h"
#include "vdtool/map_grid.h"
#include "vdtool/map_svg.h"

namespace vdtool {
namespace {

const OptionSpec OPTIONS[] = {
    {"svg", "MAP.svg", "write the picture as SVG"},
    {"png", "MAP.png", "write the picture as PNG"},
};

const char DESCRIPTION[] =
    "Draws FILE (a virtual disk, or a diskette image: ImageDisk or HFE): a disc per side as\n"
    "it turns, track 0 outside, one ring per track, each sector an arc in its place around\n"
    "the track (as the emulated drive lays a loaded track out, in the file's order), coloured\n"
    "and shaped by its state: good single density, good double density, deleted data mark\n"
    "(a dot), CRC error (hatched), missing or not copyable (an outline with a cross),\n"
    "unformatted; each CRC error and missing sector flagged outside the disc; with the track\n"
    "numbers, a legend, the file's name and geometry. Without --svg or --png: the same as a grid on standard output, one row per\n"
    "track and side, one letter per sector, coloured on a terminal unless NO_COLOR is set.\n";

// Each name says its kind; no picture is drawn over FILE or over the other.
bool checkPictureNames(const ParsedOptions& options, std::string& error) {
    std::vector<NamedFile> files{{"the file drawn", options.operands.front(), false}};
    for (const char* kind : {"svg", "png"}) {
        if (!options.has(kind)) continue;
        const std::string path = options.value(kind);
        const std::string extension = std::string(".") + kind;
        if (!isPictureName(path, extension.c_str())) {
            error = "--" + std::string(kind) + "=" + path + ": the name does not end in " + extension;
            return false;
        }
        files.push_back({"the " + std::string(kind == std::string("svg") ? "SVG" : "PNG") + " picture", path});
    }
    return refuseSpecialFiles(files, error) && refuseSameFiles(files, error);
}

bool writePicture(const ParsedOptions& options, const DiskView& view, std::string& error) {
    const std::string svg = mapSvg(view);
    for (const char* kind : {"svg", "png"})
        if (options.has(kind) && !savePicture(options.value(kind), svg, error)) return false;
    return true;
}

int run(const ParsedOptions& options, Console& console) {
    DiskView view;
    std::string error;
    if (!checkPictureNames(options, error)) return hostError(console, error);
    if (!loadDiskView(options.operands.front(), view, error)) return hostError(console, error);
    printWarnings(console, view.warnings);
    if (!options.has("svg") && !options.has("png")) {
        console.out << mapGrid(view, console.outIsTerminal && !console.noColor);
        return EXIT_DONE;
    }
    return writePicture(options, view, error) ? EXIT_DONE : hostError(console, error);
}

}  // namespace

Subcommand mapSubcommand() {
    return {"map", "FILE [--svg=MAP.svg] [--png=MAP.png]", "a picture of the diskette: SVG, PNG, or a grid on the terminal",
            DESCRIPTION, OPTIONS, 1, 1, run};
}

}  // namespace vdtool
