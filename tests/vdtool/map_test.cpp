// vdtool map: the SVG is a well-formed document whatever the file's name, the
// PNG that librsvg renders from it shows each sector in its state's colour at
// the middle of its arc, and the terminal grid comes with and without colour.
#include <cairo.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "tests/vdtool/support.h"
#include "vdtool/disk_source.h"
#include "vdtool/map_svg.h"

namespace {

using vdtest::Folder;

// The state colours, written out here so that a changed palette fails.
constexpr uint32_t GOOD_SINGLE = 0x3d8fd6, GOOD_DOUBLE = 0x2fa84f, DELETED = 0xf0a020, CRC_ERROR = 0xe0302c,
                   MISSING = 0xa040c0, UNFORMATTED = 0x8c8c8c;

struct DocumentRelease {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocumentRelease>;

// Parser complaints land here instead of on the console.
void collectXmlError(void* context, const char* format, ...) { ++*static_cast<int*>(context); (void)format; }

Document parseSvg(const std::string& svg, int& errors) {
    errors = 0;
    xmlSetGenericErrorFunc(&errors, collectXmlError);
    Document doc(xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "map.svg", nullptr, XML_PARSE_NONET));
    xmlSetGenericErrorFunc(nullptr, nullptr);
    return doc;
}

std::string xpathText(xmlDoc* doc, const std::string& expression) {
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc),
                                                                             xmlXPathFreeContext);
    xmlXPathRegisterNs(context.get(), BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(BAD_CAST expression.c_str(), context.get()), xmlXPathFreeObject);
    if (!result) return "(no result)";
    xmlChar* text = xmlXPathCastToString(result.get());
    std::string out = reinterpret_cast<const char*>(text);
    xmlFree(text);
    return out;
}

std::string svgOf(const Folder& folder, const std::string& file) {
    const vdtest::Run run = vdtest::runInProcess({"map", file, "--svg", folder.path("map.svg")});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const vdtest::Bytes bytes = folder.read("map.svg");
    return std::string(bytes.begin(), bytes.end());
}

TEST(VdtoolMap, SvgIsWellFormedAndNamesTheFileWhateverItsName) {
    Folder folder;
    const std::string name = "a <b> & \"c\" 'd' \x01 \xff.imd";
    const std::string path = folder.writeImage(name, vdtest::everyStateDiskette(), vdtest::everyStateExtras());
    ASSERT_FALSE(path.empty());
    int errors = 0;
    Document doc = parseSvg(svgOf(folder, path), errors);
    ASSERT_TRUE(doc) << "not well-formed";
    EXPECT_EQ(errors, 0);
    // The control character and the byte that is no UTF-8 are replaced; the rest reads back as given.
    const std::string shown = folder.path("a <b> & \"c\" 'd' ? \xEF\xBF\xBD.imd");
    EXPECT_EQ(xpathText(doc.get(), "string(/s:svg/s:title)"), shown);
    EXPECT_EQ(xpathText(doc.get(), "count(//s:path[contains(@class,'crc-error')])"), "2");
    EXPECT_EQ(xpathText(doc.get(), "count(//s:path[contains(@class,'deleted')])"), "1");
    EXPECT_EQ(xpathText(doc.get(), "count(//s:path[contains(@class,'missing')])"), "9");
    EXPECT_EQ(xpathText(doc.get(), "count(//s:circle[contains(@class,'unformatted')])"), "3");
    EXPECT_EQ(xpathText(doc.get(), "count(//s:g[@class='side'])"), "2");
    EXPECT_EQ(xpathText(doc.get(), "string(//s:path[contains(@class,'crc-error')]/s:title)"),
              "track 0, side 1, sector 5: CRC error");
}

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// The colour of the pixel under a point, as 0xRRGGBB (the picture is opaque).
uint32_t colourAt(cairo_surface_t* surface, vdtool::Point point) {
    const int x = static_cast<int>(std::floor(point.x)), y = static_cast<int>(std::floor(point.y));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
    return pixel & 0xFFFFFF;
}

struct Probe {
    const char* what;
    unsigned track, side;
    size_t sector;  // in physical order; SIZE_MAX for a point on an unformatted ring
    uint32_t colour;
};
constexpr size_t RING = SIZE_MAX;

void expectColours(const std::string& file, const std::vector<Probe>& probes) {
    Folder folder;
    const std::string png = folder.path("map.png");
    const vdtest::Run run = vdtest::runInProcess({"map", "--png=" + png, file});
    ASSERT_EQ(run.code, 0) << run.err;
    std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(cairo_image_surface_create_from_png(png.c_str()));
    ASSERT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS);
    vdtool::DiskView view;
    std::string error;
    ASSERT_TRUE(vdtool::loadDiskView(file, view, error)) << error;
    const vdtool::Point size = vdtool::mapSize(view);
    EXPECT_EQ(cairo_image_surface_get_width(surface.get()), static_cast<int>(std::ceil(size.x)));
    EXPECT_EQ(cairo_image_surface_get_height(surface.get()), static_cast<int>(std::ceil(size.y)));
    for (const Probe& p : probes) {
        const vdtool::Point at = p.sector == RING ? vdtool::ringPoint(view, p.track, p.side, 90)
                                                  : vdtool::sectorCentre(view, p.track, p.side, p.sector);
        char expected[8], seen[8];
        std::snprintf(expected, sizeof expected, "%06x", p.colour);
        std::snprintf(seen, sizeof seen, "%06x", colourAt(surface.get(), at));
        EXPECT_STREQ(seen, expected) << p.what << " at " << at.x << "," << at.y;
    }
}

TEST(VdtoolMap, PngShowsEachSectorInItsStateColour) {
    Folder folder;
    expectColours(folder.writeImage("every.imd", vdtest::everyStateDiskette(), vdtest::everyStateExtras()),
                  {{"a sector of the single-density side", 0, 0, 0, GOOD_SINGLE},
                   {"the deleted sector 4 of track 0", 0, 0, 6, DELETED},
                   {"a good double-density sector", 0, 1, 0, GOOD_DOUBLE},
                   {"the CRC error on sector 5", 0, 1, 4, CRC_ERROR},
                   {"deleted and a CRC error: the error shows", 0, 1, 5, CRC_ERROR},
                   {"sector 3 without data", 1, 0, 2, MISSING},
                   {"a 512-byte sector", 1, 1, 3, MISSING},
                   {"a sector at 500 kbit/s", 2, 0, 1, MISSING},
                   {"the absent side", 2, 1, RING, UNFORMATTED},
                   {"the track record without sectors", 3, 0, RING, UNFORMATTED}});
    expectColours(folder.write("every.dsk", vdtest::everyStateVirtualDisk()),
                  {{"a single-density entry", 0, 0, 0, GOOD_SINGLE},
                   {"flag 0x20", 0, 0, 1, DELETED},
                   {"flag 0x40", 0, 0, 2, DELETED},
                   {"a CRC flag", 0, 1, 1, CRC_ERROR},
                   {"the block cut by the end of the file", 2, 0, 1, MISSING},
                   {"a side without entries", 1, 1, RING, UNFORMATTED}});
}

TEST(VdtoolMap, AnHfeImageIsDrawnLikeAnyOther) {
    Folder folder;
    expectColours(folder.writeHfe("every.hfe", vdtest::hfeStateDiskette()),
                  {{"the single-density track 0", 0, 0, 3, GOOD_SINGLE},
                   {"a double-density sector", 0, 1, 3, GOOD_DOUBLE},
                   {"the deleted sector 4 of 1.0", 1, 0, 6, DELETED},
                   {"the CRC error on 1.1.3", 1, 1, 4, CRC_ERROR},
                   {"sector 2.0.2 without data", 2, 0, 2, MISSING}});
}

// --map of vdtool read and write: the picture of the file the run made, with
// what the run found that the file alone does not show.
std::string fillOf(xmlDoc* doc, const std::string& title) {
    return xpathText(doc, "string(//s:path[s:title='" + title + "']/@fill)");
}

std::string damagedCapture(const Folder& folder) {
    return folder.writeHfe("damaged.hfe", vdtest::damagedDiskette(9));
}

Document documentAt(const Folder& folder, const std::string& name) {
    const vdtest::Bytes bytes = folder.read(name);
    int errors = 0;
    Document doc = parseSvg(std::string(bytes.begin(), bytes.end()), errors);
    EXPECT_EQ(errors, 0);
    return doc;
}

TEST(VdtoolMap, ReadDrawsTheVirtualDiskStoredWithTheSectorsLeftOut) {
    Folder folder;
    const vdtest::Run run =
        vdtest::runInProcess({"read", "--map=" + folder.path("read.svg"), damagedCapture(folder), folder.path("out.dsk")});
    ASSERT_EQ(run.code, 6) << run.out << run.err;
    Document doc = documentAt(folder, "read.svg");
    ASSERT_TRUE(doc) << "not well-formed";
    EXPECT_EQ(xpathText(doc.get(), "string(/s:svg/s:title)"), folder.path("out.dsk"));
    EXPECT_EQ(xpathText(doc.get(), "count(//s:path[contains(@class,'crc-error')])"), "1");
    EXPECT_EQ(fillOf(doc.get(), "track 5, side 1, sector 7: CRC error"), "#e0302c");
    // Not in the virtual disk, but drawn where the capture had it.
    EXPECT_EQ(fillOf(doc.get(), "track 3, side 0, sector 2: missing or unreadable (not found, left out)"), "#a040c0");
    EXPECT_EQ(xpathText(doc.get(), "count(//s:path[contains(@class,'missing')])"), "1");
    EXPECT_EQ(xpathText(doc.get(), "count(//s:path[contains(@class,'good-double')])"), "718");
}

TEST(VdtoolMap, WriteDrawsTheImageAsSavedWithTheVerifyFailures) {
    Folder folder;
    ASSERT_EQ(vdtest::runInProcess({"read", damagedCapture(folder), folder.path("in.dsk")}).code, 6);
    const std::string image = folder.path("copy.hfe");
    const vdtest::Run run = vdtest::runInProcess(
        {"write", "--fault=2.1.4:read-crc:2", "--map", folder.path("write.svg"), folder.path("in.dsk"), image});
    ASSERT_EQ(run.code, 6) << run.out << run.err;
    Document doc = documentAt(folder, "write.svg");
    ASSERT_TRUE(doc) << "not well-formed";
    EXPECT_EQ(xpathText(doc.get(), "string(/s:svg/s:title)"), image);
    EXPECT_EQ(fillOf(doc.get(), "track 2, side 1, sector 4: CRC error (verify failed)"), "#e0302c");
    // The sector flagged with a CRC error was written with a good one, as a controller writes.
    EXPECT_EQ(fillOf(doc.get(), "track 5, side 1, sector 7: good, double density (MFM)"), "#2fa84f");
    EXPECT_EQ(xpathText(doc.get(), "count(//s:path[contains(@class,'crc-error')])"), "1");
    EXPECT_NE(xpathText(doc.get(), "string(//s:text[contains(.,'HFE version 1')])"), "");

    // An image that a run did not save is not drawn, and the run's code stands.
    const vdtest::Run aborted = vdtest::runInProcess({"write", "--fault=2.1.4:read-crc:2", "--on-error=abort",
                                                      "--map=" + folder.path("no.svg"), folder.path("in.dsk"),
                                                      folder.path("aborted.imd")});
    EXPECT_EQ(aborted.code, 3);
    EXPECT_NE(aborted.err.find(folder.path("no.svg") + ": no map: " + folder.path("aborted.imd") + " was not saved"),
              std::string::npos)
        << aborted.err;
    EXPECT_FALSE(std::filesystem::exists(folder.path("no.svg")));
}

const std::vector<std::string> PLAIN_GRID = {
    "  0.0  F D D F F", "  0.1  M C C", "  1.0  M M", "  1.1  -", "  2.0  M ?", "  2.1  -",
    "legend:  F good, single density (FM)  M good, double density (MFM)  D deleted data mark  C CRC error  "
    "? missing or unreadable  - unformatted"};

std::vector<std::string> gridRows(const std::string& out) {
    std::vector<std::string> lines = vdtest::linesOf(out);
    return std::vector<std::string>(lines.begin() + 2, lines.end());  // past the title lines
}

TEST(VdtoolMap, TerminalGridInPlainLettersAndInColour) {
    Folder folder;
    const std::string file = folder.write("every.dsk", vdtest::everyStateVirtualDisk());
    const vdtest::Run piped = vdtest::runInProcess({"map", file}, false, false);
    EXPECT_EQ(vdtest::linesOf(piped.out).front(),
              file + ": virtual disk, 3 tracks, 2 sides, 2 to 5 sectors a side, 256-byte sectors");
    EXPECT_EQ(gridRows(piped.out), PLAIN_GRID);
    EXPECT_EQ(gridRows(vdtest::runInProcess({"map", file}, true, true).out), PLAIN_GRID);

    const std::vector<std::string> coloured = gridRows(vdtest::runInProcess({"map", file}, true, false).out);
    ASSERT_EQ(coloured.size(), PLAIN_GRID.size());
    EXPECT_EQ(coloured[0], "  0.0  \x1b[30;46mF\x1b[0m \x1b[30;43mD\x1b[0m \x1b[30;43mD\x1b[0m \x1b[30;46mF\x1b[0m "
                           "\x1b[30;46mF\x1b[0m");
    EXPECT_EQ(coloured[1], "  0.1  \x1b[30;42mM\x1b[0m \x1b[30;41mC\x1b[0m \x1b[30;41mC\x1b[0m");
    EXPECT_EQ(coloured[3], "  1.1  \x1b[30;47m-\x1b[0m");
    EXPECT_EQ(coloured[4], "  2.0  \x1b[30;42mM\x1b[0m \x1b[30;45m?\x1b[0m");
}

// The binary itself decides: colour on a terminal, plain through a pipe or with NO_COLOR.
TEST(VdtoolMap, ColourFollowsTheTerminalAndNoColor) {
    Folder folder;
    const std::string file = folder.write("every.dsk", vdtest::everyStateVirtualDisk());
    const std::string crcCell = "\x1b[30;41mC\x1b[0m";
    const vdtest::Run terminal = vdtest::runBinary({"map", file}, {"NO_COLOR="}, vdtest::Output::Terminal);
    EXPECT_EQ(terminal.code, 0);
    EXPECT_NE(terminal.out.find(crcCell), std::string::npos) << terminal.out;
    const vdtest::Run noColor = vdtest::runBinary({"map", file}, {"NO_COLOR=1"}, vdtest::Output::Terminal);
    EXPECT_EQ(noColor.code, 0);
    EXPECT_EQ(gridRows(noColor.out), PLAIN_GRID);
    const vdtest::Run piped = vdtest::runBinary({"map", file}, {"NO_COLOR="});
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(gridRows(piped.out), PLAIN_GRID);
}

TEST(VdtoolMap, APictureThatCannotBeWrittenIsAnError) {
    Folder folder;
    const std::string file = folder.write("every.dsk", vdtest::everyStateVirtualDisk());
    const std::string png = folder.path("no such folder/map.png");
    const vdtest::Run run = vdtest::runInProcess({"map", file, "--png=" + png});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "vdtool: " + png + ": cannot save: cannot create a file in " + folder.path("no such folder") +
                           ": No such file or directory\n");
}

}  // namespace
