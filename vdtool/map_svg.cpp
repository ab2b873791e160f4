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

// Each state has a shape as well as a colour: a CRC error is hatched, a
// deleted sector carries a dot, a missing one is an empty outline with a
// cross, and every CRC error or missing sector is flagged outside the disc,
// at its angle, so that one bad sector on a ring of 80 is found at a glance.
constexpr const char* HATCH_ID = "crc-hatch";
constexpr double HATCH_PERIOD = 6;  // pixels between the hatch's stripes
constexpr double HATCH_STRIPE = 2;
constexpr double HATCH_ANGLE = 45;
constexpr double OUTLINE_WIDTH = 2;  // of a missing sector's outline and cross
constexpr unsigned CROSS_STEPS = 16;   // points along each of the cross's arms
constexpr double DOT_ALONG = 0.25;     // where on its arc a deleted sector's dot sits
constexpr double DOT_RADIUS_MAX = 3.5;
constexpr double DOT_OF_RING = 0.3;    // the dot's radius against the ring's height
constexpr double FLAG_GAP = 3;         // between the disc's edge and a flag's point
constexpr double FLAG_LENGTH = 16;
constexpr double FLAG_HALF_WIDTH = 8;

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

// Where a sector lies: its ring and its angles, clockwise from the index.
struct ArcPlace {
    Point centre;
    Ring ring;
    double from, to;
    double along(double fraction) const { return from + (to - from) * fraction; }
};

ArcPlace arcPlaceOf(const DiskView& view, const SideView& side, const SectorView& sector) {
    const double from = degreesOf(sector.position, side.bytesPerRevolution);
    const double to = degreesOf(sector.position + std::max<uint32_t>(sector.length, 1), side.bytesPerRevolution);
    return {discCentre(side.side), ringOf(view, side.track), from, std::min(to, from + LARGEST_ARC)};
}

// The two arms of the cross, corner to corner of the arc, following its curve.
std::string crossPath(const ArcPlace& arc) {
    std::string path;
    for (const bool outward : {false, true}) {
        for (unsigned i = 0; i <= CROSS_STEPS; ++i) {
            const double t = double(i) / CROSS_STEPS;
            const double radius = outward ? arc.ring.inner + (arc.ring.outer - arc.ring.inner) * t
                                          : arc.ring.outer - (arc.ring.outer - arc.ring.inner) * t;
            path += i ? 'L' : 'M';
            path += pointText(polar(arc.centre, radius, arc.along(t)));
        }
    }
    return path;
}

std::string deletedDot(const ArcPlace& arc) {
    const double radius = std::min(DOT_RADIUS_MAX, DOT_OF_RING * (arc.ring.outer - arc.ring.inner));
    const Point at = polar(arc.centre, arc.ring.middle(), arc.along(DOT_ALONG));
    return "<circle class=\"mark\" pointer-events=\"none\" fill=\"" + std::string(INK) + "\" cx=\"" + number(at.x) +
           "\" cy=\"" + number(at.y) + "\" r=\"" + number(radius) + "\"/>\n";
}

std::string sectorArc(const DiskView& view, const SideView& side, const SectorView& sector) {
    const MapState state = stateOf(side, sector);
    const StateStyle& style = styleOf(state);
    const ArcPlace arc = arcPlaceOf(view, side, sector);
    const std::string d = arcPath(arc.centre, arc.ring, arc.from, arc.to);
    const std::string paint = state == MapState::Missing
                                  ? std::string("fill=\"") + MEDIUM + "\" stroke=\"" + style.colour +
                                        "\" stroke-width=\"" + number(OUTLINE_WIDTH) + "\""
                                  : std::string("fill=\"") + style.colour + "\"";
    // A capture's sector not good in every revolution: its class and title say so.
    const std::string unsteady = sector.unsteady() ? " unsteady" : "";
    const std::string note = sector.unsteady() ? ", " + statesWords(sector.revolutions) + " revolutions" : "";
    std::string out = "<path class=\"sector " + std::string(style.name) + unsteady + "\" " + paint + " d=\"" + d +
                      "\"><title>" + sectorName(side, sector) + ": " + style.label + runMarkNote(sector.runMark) + note +
                      "</title></path>\n";
    switch (state) {
        case MapState::CrcError:
            out += "<path class=\"mark\" pointer-events=\"none\" fill=\"url(#" + std::string(HATCH_ID) + ")\" d=\"" +
                   d + "\"/>\n";
            break;
        case MapState::Missing:
            out += "<path class=\"mark\" pointer-events=\"none\" fill=\"none\" stroke=\"" + std::string(style.colour) +
                   "\" stroke-width=\"" + number(OUTLINE_WIDTH) + "\" d=\"" + crossPath(arc) + "\"/>\n";
            break;
        case MapState::Deleted: out += deletedDot(arc); break;
        default: break;
    }
    return out;
}

bool flagged(MapState state) { return state == MapState::CrcError || state == MapState::Missing; }

// A triangle outside the disc pointing at the sector: filled for a CRC
// error, an outline for a missing sector, as on the disc.
std::string flagAt(Point centre, double degrees, MapState state) {
    const StateStyle& style = styleOf(state);
    const double tipRadius = DISC_RADIUS + FLAG_GAP, baseRadius = tipRadius + FLAG_LENGTH;
    const double halfAngle = FLAG_HALF_WIDTH / baseRadius * 180.0 / std::numbers::pi;
    const std::string points = pointText(polar(centre, tipRadius, degrees)) + " " +
                               pointText(polar(centre, baseRadius, degrees - halfAngle)) + " " +
                               pointText(polar(centre, baseRadius, degrees + halfAngle));
    const std::string paint = state == MapState::Missing ? std::string("fill=\"") + PAPER + "\" stroke=\"" + style.colour
                                                         : std::string("fill=\"") + style.colour + "\" stroke=\"" + INK;
    return "<polygon class=\"flag " + std::string(style.name) + "\" " + paint + "\" stroke-width=\"" +
           number(OUTLINE_WIDTH) + "\" points=\"" + points + "\"/>\n";
}

std::string flags(const DiskView& view, unsigned side) {
    std::string out;
    for (unsigned track = 0; track < view.tracks; ++track) {
        const SideView& s = view.at(track, side);
        for (const SectorView& sector : s.sectors) {
            const MapState state = stateOf(s, sector);
            if (!flagged(state)) continue;
            const ArcPlace arc = arcPlaceOf(view, s, sector);
            out += flagAt(arc.centre, arc.along(0.5), state);
        }
    }
    return out;
}

std::string hatchPattern() {
    return "<defs><pattern id=\"" + std::string(HATCH_ID) + "\" patternUnits=\"userSpaceOnUse\" width=\"" +
           number(HATCH_PERIOD) + "\" height=\"" + number(HATCH_PERIOD) + "\" patternTransform=\"rotate(" +
           number(HATCH_ANGLE) + ")\"><rect width=\"" + number(HATCH_STRIPE) + "\" height=\"" + number(HATCH_PERIOD) +
           "\" fill=\"" + INK + "\"/></pattern></defs>\n";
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
    out += flags(view, side);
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
           std::to_string(totals.withoutData + totals.notCopyable) + " missing or not copyable";
}

constexpr const char* READING_NOTE =
    "Sectors run clockwise from the index in the order they pass the head; track 0 is the outer ring.";
constexpr const char* FLAG_NOTE = "Triangles outside the disc flag CRC errors and missing sectors.";

std::string title(const DiskView& view) {
    std::string out = text({MARGIN, 42}, 28, INK, xmlEscaped(view.path), "start", "bold");
    out += text({MARGIN, 72}, 17, INK, kindName(view) + ": " + geometryLine(view));
    out += text({MARGIN, 96}, 15, INK, countsLine(totalsOf(view)));
    out += text({MARGIN, 118}, 13, INK, READING_NOTE);
    return out + text({MARGIN, 135}, 13, INK, FLAG_NOTE);
}

// A state's swatch in the legend, with the shape its sectors have on the disc.
std::string swatch(const StateStyle& style, double x, double y) {
    const std::string box = "x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(SWATCH) +
                            "\" height=\"" + number(SWATCH) + "\"";
    const bool missing = style.state == MapState::Missing;
    std::string out = "<rect class=\"swatch " + std::string(style.name) + "\" " + box + " fill=\"" +
                      (missing ? MEDIUM : style.colour) + "\" stroke=\"" + (missing ? style.colour : INK) + "\"/>\n";
    switch (style.state) {
        case MapState::CrcError:
            out += "<rect class=\"mark\" " + box + " fill=\"url(#" + std::string(HATCH_ID) + ")\"/>\n";
            break;
        case MapState::Missing:
            out += "<path class=\"mark\" fill=\"none\" stroke=\"" + std::string(style.colour) + "\" stroke-width=\"" +
                   number(OUTLINE_WIDTH) + "\" d=\"M" + pointText({x, y}) + "l" + number(SWATCH) + "," + number(SWATCH) +
                   "M" + pointText({x + SWATCH, y}) + "l-" + number(SWATCH) + "," + number(SWATCH) + "\"/>\n";
            break;
        case MapState::Deleted:
            out += "<circle class=\"mark\" fill=\"" + std::string(INK) + "\" cx=\"" + number(x + SWATCH / 2) + "\" cy=\"" +
                   number(y + SWATCH / 2) + "\" r=\"" + number(DOT_RADIUS_MAX) + "\"/>\n";
            break;
        default: break;
    }
    return out;
}

std::string legend() {
    std::string out = "<g class=\"legend\">\n";
    const double top = legendTop();
    for (size_t i = 0; i < stateStyles().size(); ++i) {
        const StateStyle& style = stateStyles()[i];
        const double x = MARGIN + (i % LEGEND_COLUMNS) * LEGEND_COLUMN_WIDTH;
        const double y = top + (i / LEGEND_COLUMNS) * LEGEND_ROW_HEIGHT;
        out += swatch(style, x, y);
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
    out += hatchPattern() + title(view);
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

Point flagPoint(const DiskView& view, unsigned track, unsigned side, size_t index) {
    const SideView& s = view.at(track, side);
    const ArcPlace arc = arcPlaceOf(view, s, s.sectors.at(index));
    return polar(arc.centre, DISC_RADIUS + FLAG_GAP + FLAG_LENGTH * 2 / 3, arc.along(0.5));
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
