// vdtool map: the SVG is a well-formed document whatever the file's name, the
// PNG that librsvg renders from it shows each sector in its state's colour at
// the middle of its arc, and the terminal grid comes with and without colour.
#include <cairo.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>

#include "tests/vdtool/support.h"
#include "tools/fixture/fixture.h"
#include "vdtool/disk_source.h"
#include "vdtool/map_svg.h"

namespace {

using vdtest::Folder;

// The state colours, written out here so that a changed palette fails.
constexpr uint32_t GOOD_SINGLE = 0xe1feff, GOOD_DOUBLE = 0x0858be, DELETED = 0xfff798, CRC_ERROR = 0xff1e1e,
                   MISSING = 0xc19aff, UNFORMATTED = 0x838f8a;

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

using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// The pixel at x, y as 0xRRGGBB (the picture is opaque).
uint32_t pixelAt(cairo_surface_t* surface, int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4) & 0xFFFFFF;
}

// The colour a sector shows around a point: the lightest of the few pixels
// around it, past the darker marks and edges its shape draws over it (a CRC
// error's hatch, a missing sector's empty middle around its cross).
uint32_t colourAt(cairo_surface_t* surface, vdtool::Point point) {
    constexpr int REACH = 1;
    const auto lightness = [](uint32_t pixel) {
        return 0.2126 * (pixel >> 16) + 0.7152 * ((pixel >> 8) & 0xFF) + 0.0722 * (pixel & 0xFF);
    };
    const int x = static_cast<int>(std::floor(point.x)), y = static_cast<int>(std::floor(point.y));
    uint32_t lightest = pixelAt(surface, x, y);
    for (int dy = -REACH; dy <= REACH; ++dy)
        for (int dx = -REACH; dx <= REACH; ++dx) {
            const uint32_t pixel = pixelAt(surface, x + dx, y + dy);
            if (lightness(pixel) > lightness(lightest)) lightest = pixel;
        }
    return lightest;
}

enum class Where { Arc, Flag };  // a sector's arc, or its flag outside the disc

struct Probe {
    const char* what;
    unsigned track, side;
    size_t sector;  // in physical order; SIZE_MAX for a point on an unformatted ring
    uint32_t colour;
    Where where = Where::Arc;
};
constexpr size_t RING = SIZE_MAX;

void expectColours(const std::string& file, const std::vector<Probe>& probes) {
    Folder folder;
    const std::string png = folder.path("map.png");
    const vdtest::Run run = vdtest::runInProcess({"map", "--png=" + png, file});
    ASSERT_EQ(run.code, 0) << run.err;
    Surface surface(cairo_image_surface_create_from_png(png.c_str()));
    ASSERT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS);
    vdtool::DiskView view;
    std::string error;
    ASSERT_TRUE(vdtool::loadDiskView(file, view, error)) << error;
    const vdtool::Point size = vdtool::mapSize(view);
    EXPECT_EQ(cairo_image_surface_get_width(surface.get()), static_cast<int>(std::ceil(size.x)));
    EXPECT_EQ(cairo_image_surface_get_height(surface.get()), static_cast<int>(std::ceil(size.y)));
    for (const Probe& p : probes) {
        const vdtool::Point at = p.sector == RING        ? vdtool::ringPoint(view, p.track, p.side, 90)
                                 : p.where == Where::Flag ? vdtool::flagPoint(view, p.track, p.side, p.sector)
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
                   {"sector 2.0.2 without data", 2, 0, 2, MISSING},
                   {"the bad ID field of 2.1.7", 2, 1, 3, MISSING}});
}

// CIE L*a*b* (D65) of an sRGB colour.
struct Lab {
    double l, a, b;
};

Lab labOf(uint32_t rgb) {
    const auto linear = [](uint32_t channel) {
        const double c = (channel & 0xFF) / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double r = linear(rgb >> 16), g = linear(rgb >> 8), b = linear(rgb);
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double degreesOf(double radians) { return radians * 180 / std::numbers::pi; }
double radiansOf(double degrees) { return degrees * std::numbers::pi / 180; }

// CIE Delta E 2000 between two colours.
double deltaE2000(const Lab& one, const Lab& two) {
    const double pow25to7 = std::pow(25.0, 7);
    const double meanC = (std::hypot(one.a, one.b) + std::hypot(two.a, two.b)) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(meanC, 7) / (std::pow(meanC, 7) + pow25to7)));
    const double a1 = (1 + g) * one.a, a2 = (1 + g) * two.a;
    const double c1 = std::hypot(a1, one.b), c2 = std::hypot(a2, two.b);
    const auto hue = [](double b, double a) { return a == 0 && b == 0 ? 0.0 : std::fmod(degreesOf(std::atan2(b, a)) + 360, 360); };
    const double h1 = hue(one.b, a1), h2 = hue(two.b, a2);
    double dh = h2 - h1;
    if (c1 * c2 == 0) dh = 0;
    else if (dh > 180) dh -= 360;
    else if (dh < -180) dh += 360;
    const double dL = two.l - one.l, dC = c2 - c1, dH = 2 * std::sqrt(c1 * c2) * std::sin(radiansOf(dh / 2));
    const double meanL = (one.l + two.l) / 2, meanCp = (c1 + c2) / 2;
    double meanH = h1 + h2;
    if (c1 * c2 != 0) meanH = std::abs(h1 - h2) <= 180 ? (h1 + h2) / 2 : (h1 + h2 + (h1 + h2 < 360 ? 360 : -360)) / 2;
    const double t = 1 - 0.17 * std::cos(radiansOf(meanH - 30)) + 0.24 * std::cos(radiansOf(2 * meanH)) +
                     0.32 * std::cos(radiansOf(3 * meanH + 6)) - 0.20 * std::cos(radiansOf(4 * meanH - 63));
    const double dTheta = 30 * std::exp(-std::pow((meanH - 275) / 25, 2));
    const double rC = 2 * std::sqrt(std::pow(meanCp, 7) / (std::pow(meanCp, 7) + pow25to7));
    const double sL = 1 + 0.015 * std::pow(meanL - 50, 2) / std::sqrt(20 + std::pow(meanL - 50, 2));
    const double sC = 1 + 0.045 * meanCp, sH = 1 + 0.015 * meanCp * t;
    const double rT = -std::sin(radiansOf(2 * dTheta)) * rC;
    return std::sqrt(std::pow(dL / sL, 2) + std::pow(dC / sC, 2) + std::pow(dH / sH, 2) + rT * (dC / sC) * (dH / sH));
}

TEST(VdtoolMap, DeltaE2000MatchesPublishedPairs) {
    // Pairs from the formula's published test data.
    EXPECT_NEAR(deltaE2000({50, 2.6772, -79.7751}, {50, 0, -82.7485}), 2.0425, 1e-4);
    EXPECT_NEAR(deltaE2000({50, -1.3802, -84.2814}, {50, 0, -82.7485}), 1.0000, 1e-4);
    EXPECT_NEAR(deltaE2000({50, 2.5, 0}, {73, 25, -18}), 27.1492, 1e-4);
    EXPECT_NEAR(deltaE2000({2.0776, 0.0795, -1.135}, {0.9033, -0.0636, -0.5514}), 0.9082, 1e-4);
}

// Colour-vision deficiencies as ImageMagick simulates them here: the published
// full-severity simulation matrices, applied to linear RGB.
struct Vision {
    const char* name;
    const char* matrix;  // empty: the picture as it is
};
const Vision VISIONS[] = {
    {"normal vision", ""},
    {"deuteranopia", "0.367322 0.860646 -0.227968 0.280085 0.672501 0.047413 -0.011820 0.042940 0.968881"},
    {"protanopia", "0.152286 1.052583 -0.204868 0.114503 0.786281 0.099216 -0.003882 -0.048116 1.051998"},
    {"tritanopia", "1.255528 -0.076749 -0.178779 -0.078411 0.930809 0.147602 0.004733 0.691367 0.303900"},
};

std::string hexOf(uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb);
    return text;
}

// Every two states at least this far apart, in CIE Delta E 2000, for each vision.
constexpr double STATES_APART = 20;

TEST(VdtoolMap, StatesStayApartUnderColourVisionDeficiencies) {
    Folder folder;
    const std::string file = folder.writeImage("every.imd", vdtest::everyStateDiskette());
    const std::string png = folder.path("map.png");
    ASSERT_EQ(vdtest::runInProcess({"map", "--png=" + png, file}).code, 0);
    vdtool::DiskView view;
    std::string error;
    ASSERT_TRUE(vdtool::loadDiskView(file, view, error)) << error;
    struct StateProbe {
        const char* state;
        vdtool::Point at;
    };
    const StateProbe probes[] = {
        {"good-single", vdtool::sectorCentre(view, 0, 0, 0)}, {"good-double", vdtool::sectorCentre(view, 0, 1, 0)},
        {"deleted", vdtool::sectorCentre(view, 0, 0, 6)},     {"crc-error", vdtool::sectorCentre(view, 0, 1, 4)},
        {"missing", vdtool::sectorCentre(view, 1, 0, 2)},     {"unformatted", vdtool::ringPoint(view, 2, 1, 90)},
    };
    for (const Vision& vision : VISIONS) {
        SCOPED_TRACE(vision.name);
        std::string seen = png;
        if (*vision.matrix) {
            seen = folder.path(std::string(vision.name) + ".png");
            const std::string command = "convert '" + png + "' -colorspace RGB -color-matrix '" + vision.matrix +
                                        "' -colorspace sRGB '" + seen + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        Surface surface(cairo_image_surface_create_from_png(seen.c_str()));
        ASSERT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS);
        for (size_t i = 0; i < std::size(probes); ++i)
            for (size_t j = i + 1; j < std::size(probes); ++j) {
                const uint32_t one = colourAt(surface.get(), probes[i].at), two = colourAt(surface.get(), probes[j].at);
                EXPECT_GE(deltaE2000(labOf(one), labOf(two)), STATES_APART)
                    << probes[i].state << " " << hexOf(one) << " against " << probes[j].state << " " << hexOf(two);
            }
    }
}

TEST(VdtoolMap, OneBadSectorOfEightyTracksIsFlaggedOutsideTheDisc) {
    Folder folder;
    media::Diskette diskette = fixture::makeDiskette({80, 2, 18, 1, 1, 1, media::Recording::MFM, media::RecordedRate::K250, 5});
    fixture::findSector(diskette, 79, 1, 7)->state = media::SectorState::CrcError;
    const std::string file = folder.writeImage("eighty.imd", diskette);
    expectColours(file, {{"the flag of the CRC error on the innermost track", 79, 1, 6, CRC_ERROR, Where::Flag}});
    int errors = 0;
    Document doc = parseSvg(svgOf(folder, file), errors);
    EXPECT_EQ(xpathText(doc.get(), "count(//s:polygon[contains(@class,'flag')])"), "1");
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
    EXPECT_EQ(fillOf(doc.get(), "track 5, side 1, sector 7: CRC error"), "#ff1e1e");
    // Not in the virtual disk, but drawn where the capture had it.
    EXPECT_EQ(xpathText(doc.get(), "string(//s:path[s:title='track 3, side 0, sector 2: missing or not copyable "
                                   "(not found, left out)']/@stroke)"),
              "#c19aff");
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
    EXPECT_EQ(fillOf(doc.get(), "track 2, side 1, sector 4: CRC error (verify failed)"), "#ff1e1e");
    // The sector the virtual disk flags with a CRC error is saved with it.
    EXPECT_EQ(fillOf(doc.get(), "track 5, side 1, sector 7: CRC error"), "#ff1e1e");
    EXPECT_EQ(xpathText(doc.get(), "count(//s:path[contains(@class,'crc-error')])"), "2");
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
    "? missing or not copyable  - unformatted"};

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
    EXPECT_EQ(run.err, "vdtool map: " + png + ": cannot save: cannot create a file in " + folder.path("no such folder") +
                           ": No such file or directory\n");
}

}  // namespace
