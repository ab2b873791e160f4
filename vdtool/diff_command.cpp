// vdtool diff: two reads of a diskette (virtual disks or diskette images)
// compared sector by sector.
#include <algorithm>

#include "vdtool/commands.h"
#include "vdtool/json_writer.h"
#include "vdtool/sector_copies.h"

namespace vdtool {
namespace {

constexpr size_t A = 0, B = 1;

const OptionSpec OPTIONS[] = {
    {"json", nullptr, "print the differences as one JSON document"},
};

const char DESCRIPTION[] =
    "Compares A and B (virtual disks or diskette images: ImageDisk or HFE, in any mix) sector\n"
    "by sector, each side's sectors by their number: one line per difference: the data (with\n"
    "the count of bytes that differ), the deleted mark, the CRC state (good, CRC error, no\n"
    "data), the ID field's other bytes, a sector only in A or only in B, a side whose\n"
    "sectors pass the head in another order, and a second sector of one number on a side.\n"
    "exit codes: 0 the same, 6 they differ, 2 a usage error or a file that cannot be read.\n";

struct Difference {
    std::string place;  // "3.0.7", or "3.0" for a side
    std::string kind;   // data, mark, crc_state, id, only_in_a, only_in_b, order
    std::string detail;
};

const char* markName(bool deleted) { return deleted ? "deleted" : "normal"; }

const char* stateWords(CopyState state) {
    switch (state) {
        case CopyState::Good: return "good";
        case CopyState::CrcError: return "CRC error";
        case CopyState::NoData: return "no data";
    }
    return "";
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t count = std::max(a.size(), b.size()) - std::min(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) count += a[i] != b[i];
    return count;
}

std::string idText(const SectorCopy& copy) {
    return "C " + std::to_string(copy.idCylinder) + " H " + std::to_string(copy.idHead) + " N " +
           std::to_string(copy.sizeCode);
}

void compareCopies(const std::string& place, const SectorCopy& a, const SectorCopy& b, std::vector<Difference>& out) {
    if (a.idCylinder != b.idCylinder || a.idHead != b.idHead || a.sizeCode != b.sizeCode)
        out.push_back({place, "id", idText(a) + " in A, " + idText(b) + " in B"});
    if (a.state != b.state)
        out.push_back({place, "crc_state", std::string(stateWords(a.state)) + " in A, " + stateWords(b.state) + " in B"});
    if (a.state == CopyState::NoData || b.state == CopyState::NoData) return;
    if (a.deleted != b.deleted)
        out.push_back({place, "mark", std::string(markName(a.deleted)) + " in A, " + markName(b.deleted) + " in B"});
    const size_t count = differingBytes(a.data, b.data);
    if (count > 0) out.push_back({place, "data", std::to_string(count) + (count == 1 ? " byte differs" : " bytes differ")});
}

// The first read of the sector in the input: a capture of several revolutions holds more.
const SectorCopy* firstCopyOf(const GatheredSector& sector, size_t input) {
    for (const SectorCopy& copy : sector.copies)
        if (copy.input == input) return &copy;
    return nullptr;
}

const SideRead* readOf(const GatheredSide& side, size_t input) {
    for (const SideRead& read : side.reads)
        if (read.input == input) return &read;
    return nullptr;
}

std::string orderText(const std::vector<uint8_t>& order) {
    std::string text;
    for (uint8_t record : order) {
        if (!text.empty()) text += ' ';
        text += std::to_string(record);
    }
    return text;
}

// `order` without the sectors the other side lacks.
std::vector<uint8_t> common(const std::vector<uint8_t>& order, const std::vector<uint8_t>& other) {
    std::vector<uint8_t> kept;
    for (uint8_t record : order)
        if (std::find(other.begin(), other.end(), record) != other.end()) kept.push_back(record);
    return kept;
}

void compareSide(const GatheredSide& side, std::vector<Difference>& out) {
    for (const GatheredSector& sector : side.sectors) {
        const std::string place = placeName(sector.key);
        const SectorCopy* a = firstCopyOf(sector, A);
        const SectorCopy* b = firstCopyOf(sector, B);
        if (a && b) compareCopies(place, *a, *b, out);
        else out.push_back({place, a ? "only_in_a" : "only_in_b", ""});
    }
    const SideRead* a = readOf(side, A);
    const SideRead* b = readOf(side, B);
    if (!a || !b) return;
    const std::vector<uint8_t> orderA = common(a->order, b->order), orderB = common(b->order, a->order);
    if (orderA != orderB)
        out.push_back({std::to_string(side.track) + "." + std::to_string(side.side), "order",
                       "A " + orderText(a->order) + "; B " + orderText(b->order)});
}

std::string lineOf(const Difference& difference) {
    static const std::pair<const char*, const char*> WORDS[] = {
        {"data", "data differ"}, {"mark", "mark differs"}, {"crc_state", "CRC state differs"},
        {"id", "ID field differs"}, {"only_in_a", "only in A"}, {"only_in_b", "only in B"},
        {"order", "order differs"}, {"duplicate", "not compared"}};
    std::string line = difference.place + ": ";
    for (const auto& [kind, words] : WORDS)
        if (difference.kind == kind) line += words;
    return difference.detail.empty() ? line : line + ": " + difference.detail;
}

size_t sectorCount(const Gathering& gathering) {
    size_t count = 0;
    for (const GatheredSide& side : gathering.sides) count += side.sectors.size();
    return count;
}

std::string jsonOf(const Gathering& gathering, const std::vector<Difference>& differences) {
    JsonWriter json;
    json.beginObject();
    json.key("a").value(gathering.inputs[A].path);
    json.key("b").value(gathering.inputs[B].path);
    json.key("same").value(differences.empty());
    json.key("sectors").value(static_cast<int64_t>(sectorCount(gathering)));
    json.key("differences").beginArray();
    for (const Difference& difference : differences) {
        json.beginObject();
        json.key("place").value(difference.place);
        json.key("kind").value(difference.kind);
        json.key("detail").value(difference.detail);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.text();
}

int run(const ParsedOptions& options, Console& console) {
    Gathering gathering;
    std::string error;
    if (!gatherInputs(options.operands, GatherRules::Everything, gathering, error)) return hostError(console, error);
    for (const GatheredInput& input : gathering.inputs) printWarnings(console, input.warnings);
    std::vector<Difference> differences;
    for (const GatheredSide& side : gathering.sides) compareSide(side, differences);
    // A second sector of one number on a side has no partner to compare with.
    for (size_t input : {A, B})
        for (const std::string& line : gathering.inputs[input].passedOver)
            differences.push_back({line.substr(0, line.find(':')), "duplicate",
                                   line.substr(line.find(':') + 2) + (input == A ? ", in A" : ", in B")});
    if (options.has("json")) {
        console.out << jsonOf(gathering, differences);
    } else {
        for (const Difference& difference : differences) console.out << lineOf(difference) << "\n";
        console.out << (differences.empty() ? "same: " : "differ: ") << sectorCount(gathering) << " sectors, "
                    << differences.size() << (differences.size() == 1 ? " difference\n" : " differences\n");
    }
    return differences.empty() ? EXIT_DONE : EXIT_DONE_WITH_FINDINGS;
}

}  // namespace

Subcommand diffSubcommand() {
    return {"diff", "A B [--json]", "two reads of a diskette compared sector by sector", DESCRIPTION, OPTIONS, 2, 2,
            run};
}

}  // namespace vdtool
