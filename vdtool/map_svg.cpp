#include "vdtool/map_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "vdtool/map_style.h"

namespace vdtool {
namespace {

// The disc and its band of tracks, in pixels.
constexpr double DISC_RADIUS = 450;
constexpr double BAND_OUTER = 0.96 * DISC_RADIUS;  // the outer edge of track 0
constexpr double BAND_WIDTH = 0.64 * DISC_RADIUS;  // what 40 or more tracks share
constexpr unsigned FEWEST_TRACKS_DRAWN = 40;       // fewer keep the width of 40
constexpr double HUB_RADIUS = 0.2 * DISC_RADIUS;
constexpr double RING_GAP = 0.12;  // of the track pitch, between neighbouring rings
constexpr double MARGIN = 40;
constexpr double TITLE_HEIGHT = 150;
constexpr double CAPTION_HEIGHT = 50;
constexpr double LEGEND_ROW_HEIGHT = 30;
constexpr unsigned LEGEND_COLUMNS = 3;
constexpr double LEGEND_COLUMN_WIDTH = 330;
constexpr double SWATCH = 18;
constexpr double FULL_TURN = 360.0;
constexpr double LARGEST_ARC = 359.9;  // a whole circle is no arc

// Track numbers sit in the gap after the index, where no sector lies.
constexpr double LABEL_DEGREES = 4.2;
constexpr double LABEL_FONT_MAX = 12;
constexpr double LABEL_SPACING_MIN = 11;  // pixels between labelled rings
constexpr unsigned LABEL_STEPS[] = {1, 2, 5, 10, 20, 50};

constexpr const char* PAPER = "#ffffff";
constexpr const char* MEDIUM = "#2a2624";  // the oxide between the sectors
constexpr const char* INK = "#202020";
constexpr const char* LABEL_INK = "#f2f2f2";
constexpr const char* HUB_RING = "#d9d4cc";

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

unsigned ringsOf(const DiskView& view) { return std::max(view.tracks, FEWEST_TRACKS_DRAWN); }
double pitchOf(const DiskView& view) { return BAND_WIDTH / ringsOf(view); }

Point discCentre(unsigned side) {
    return {MARGIN + DISC_RADIUS + side * (2 * DISC_RADIUS + MARGIN), TITLE_HEIGHT + DISC_RADIUS};
}

double legendTop() { return discCentre(0).y + DISC_RADIUS + CAPTION_HEIGHT; }

// The radii of a track's arcs, inside its ring's share of the band.
struct Ring {
    double inner, outer;
    double middle() const { return (inner + outer) / 2; }
};

Ring ringOf(const DiskView& view, unsigned track) {
    const double pitch = pitchOf(view);
    const double outer = BAND_OUTER - track * pitch;
    return {outer - pitch * (1 - RING_GAP / 2), outer - pitch * RING_GAP / 2};
}

// Clockwise from the top, where the index is.
Point polar(Point centre, double radius, double degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    return {centre.x + radius * std::sin(radians), centre.y - radius * std::cos(radians)};
}

double degreesOf(uint32_t bytes, uint32_t bytesPerRevolution) {
    return FULL_TURN * bytes / bytesPerRevolution;
}

std::string pointText(Point p) { return number(p.x) + "," + number(p.y); }

// The ring's band from one angle to the other: out along the outer edge, back along the inner.
std::string arcPath(Point centre, const Ring& ring, double from, double to) {
    const double span = std::min(to - from, LARGEST_ARC);
    const int large = span > FULL_TURN / 2;
    const Point a = polar(centre, ring.outer, from), b = polar(centre, ring.outer, from + span);
    const Point c = polar(centre, ring.inner, from + span), d = polar(centre, ring.inner, from);
    char path[256];
    std::snprintf(path, sizeof path, "M%.2f,%.2fA%.2f,%.2f 0 %d 1 %.2f,%.2fL%.2f,%.2fA%.2f,%.2f 0 %d 0 %.2f,%.2fZ", a.x,
                  a.y, ring.outer, ring.outer, large, b.x, b.y, c.x, c.y, ring.inner, ring.inner, large, d.x, d.y);
    return path;
}

std::string sectorName(const SideView& side, const SectorView& sector) {
    return "track " + std::to_string(side.track) + ", side " + std::to_string(side.side) + ", sector " +
           std::to_string(sector.record);
}

// " (verify failed)": what the run that drew the map found of the sector.
std::string runMarkNote(RunMark mark) {
    const char* words = runMarkWords(mark);
    return words ? std::string(" (") + words + ")" : "";
}

std::string sectorArc(const DiskView& view, const SideView& side, const SectorView& sector) {
    const StateStyle& style = styleOf(stateOf(side, sector));
    const double from = degreesOf(sector.position, side.bytesPerRevolution);
    const double to = degreesOf(sector.position + std::max<uint32_t>(sector.length, 1), side.bytesPerRevolution);
    return "<path class=\"sector " + std::string(style.name) + "\" fill=\"" + style.colour + "\" d=\"" +
           arcPath(discCentre(side.side), ringOf(view, side.track), from, to) + "\"><title>" +
           sectorName(side, sector) + ": " + style.label + runMarkNote(sector.runMark) + "</title></path>\n";
}

std::string unformattedRing(const DiskView& view, const SideView& side) {
    const Ring ring = ringOf(view, side.track);
    const Point centre = discCentre(side.side);
    return "<circle class=\"track unformatted\" fill=\"none\" stroke=\"" +
           std::string(styleOf(MapState::Unformatted).colour) + "\" stroke-width=\"" + number(ring.outer - ring.inner) +
           "\" cx=\"" + number(centre.x) + "\" cy=\"" + number(centre.y) + "\" r=\"" + number(ring.middle()) +
           "\"><title>track " + std::to_string(side.track) + ", side " + std::to_string(side.side) +
           ": unformatted</title></circle>\n";
}

std::string text(Point at, double size, const char* fill, const std::string& content, const char* anchor = "start",
                 const char* weight = "normal") {
    return "<text x=\"" + number(at.x) + "\" y=\"" + number(at.y) + "\" font-size=\"" + number(size) + "\" fill=\"" +
           fill + "\" text-anchor=\"" + anchor + "\" font-weight=\"" + weight + "\">" + content + "</text>\n";
}

unsigned labelStep(const DiskView& view) {
    for (unsigned step : LABEL_STEPS)
        if (step * pitchOf(view) >= LABEL_SPACING_MIN) return step;
    return LABEL_STEPS[std::size(LABEL_STEPS) - 1];
}

std::string trackLabels(const DiskView& view, unsigned side) {
    const unsigned step = labelStep(view);
    const double size = std::min(LABEL_FONT_MAX, 0.9 * step * pitchOf(view));
    std::string out;
    for (unsigned track = 0; track < view.tracks; track += step) {
        Point at = polar(discCentre(side), ringOf(view, track).middle(), LABEL_DEGREES);
        at.y += size * 0.35;  // the baseline, so the digits sit on the ring's middle
        out += text(at, size, LABEL_INK, std::to_string(track), "middle");
    }
    return out;
}

std::string disc(const DiskView& view, unsigned side) {
    const Point centre = discCentre(side);
    const std::string cx = number(centre.x), cy = number(centre.y);
    std::string out = "<g class=\"side\" id=\"side-" + std::to_string(side) + "\">\n";
    out += "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"" + number(DISC_RADIUS) + "\" fill=\"" + MEDIUM + "\"/>\n";
    out += "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"" + number(HUB_RADIUS) + "\" fill=\"" + PAPER +
           "\" stroke=\"" + HUB_RING + "\" stroke-width=\"10\"/>\n";
    for (unsigned track = 0; track < view.tracks; ++track) {
        const SideView& s = view.at(track, side);
        if (!s.formatted()) out += unformattedRing(view, s);
        for (const SectorView& sector : s.sectors) out += sectorArc(view, s, sector);
    }
    out += trackLabels(view, side);
    const Point index = polar(centre, DISC_RADIUS + 6, 0);
    out += "<path d=\"M" + pointText(index) + "l-7,-12h14z\" fill=\"" + INK + "\"/>\n";
    out += text({index.x + 12, index.y - 2}, 14, INK, "index");
    out += text({centre.x, centre.y + DISC_RADIUS + 30}, 18, INK, "side " + std::to_string(side), "middle", "bold");
    return out + "</g>\n";
}

std::string countsLine(const Totals& totals) {
    return std::to_string(totals.sectors) + " sectors: " + std::to_string(totals.deleted) + " deleted, " +
           std::to_string(totals.crcErrors) + " with a CRC error, " +
           std::to_string(totals.withoutData + totals.notCopyable) + " missing or unreadable";
}

constexpr const char* READING_NOTE =
    "Sectors run clockwise from the index in the order they pass the head; track 0 is the outer ring.";

std::string title(const DiskView& view) {
    std::string out = text({MARGIN, 42}, 28, INK, xmlEscaped(view.path), "start", "bold");
    out += text({MARGIN, 72}, 17, INK, kindName(view) + ": " + geometryLine(view));
    out += text({MARGIN, 96}, 15, INK, countsLine(totalsOf(view)));
    return out + text({MARGIN, 118}, 13, INK, READING_NOTE);
}

std::string legend() {
    std::string out = "<g class=\"legend\">\n";
    const double top = legendTop();
    for (size_t i = 0; i < stateStyles().size(); ++i) {
        const StateStyle& style = stateStyles()[i];
        const double x = MARGIN + (i % LEGEND_COLUMNS) * LEGEND_COLUMN_WIDTH;
        const double y = top + (i / LEGEND_COLUMNS) * LEGEND_ROW_HEIGHT;
        out += "<rect class=\"swatch " + std::string(style.name) + "\" x=\"" + number(x) + "\" y=\"" + number(y) +
               "\" width=\"" + number(SWATCH) + "\" height=\"" + number(SWATCH) + "\" fill=\"" + style.colour +
               "\" stroke=\"" + INK + "\"/>\n";
        out += text({x + SWATCH + 8, y + SWATCH - 4}, 15, INK, style.label);
    }
    return out + "</g>\n";
}

}  // namespace

Point mapSize(const DiskView& view) {
    const double rows = std::ceil(double(stateStyles().size()) / LEGEND_COLUMNS);
    const double width = view.sides * (2 * DISC_RADIUS + MARGIN) + MARGIN;
    return {std::max(width, 2 * MARGIN + LEGEND_COLUMNS * LEGEND_COLUMN_WIDTH),
            legendTop() + rows * LEGEND_ROW_HEIGHT + MARGIN / 2};
}

std::string mapSvg(const DiskView& view) {
    const Point size = mapSize(view);
    const std::string w = number(size.x), h = number(size.y);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                      "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"DejaVu Sans, sans-serif\">\n";
    out += "<title>" + xmlEscaped(view.path) + "</title>\n";
    out += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"" + PAPER + "\"/>\n";
    out += title(view);
    for (unsigned side = 0; side < view.sides; ++side) out += disc(view, side);
    out += legend();
    return out + "</svg>\n";
}

Point sectorCentre(const DiskView& view, unsigned track, unsigned side, size_t index) {
    const SideView& s = view.at(track, side);
    const SectorView& sector = s.sectors.at(index);
    const double middle = sector.position + std::max<uint32_t>(sector.length, 1) / 2.0;
    return polar(discCentre(side), ringOf(view, track).middle(), FULL_TURN * middle / s.bytesPerRevolution);
}

Point ringPoint(const DiskView& view, unsigned track, unsigned side, double degrees) {
    return polar(discCentre(side), ringOf(view, track).middle(), degrees);
}

std::string xmlEscaped(const std::string& raw) {
    std::string out;
    for (char c : printable(raw)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace vdtool
