#include "vdtool/merge.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "shared/track_buffer.h"  // the most sectors a side holds
#include "image/virtual_disk.h"
#include "media/track_encoder.h"
#include "media/track_layout.h"

namespace vdtool {
namespace {

using Copies = std::vector<SectorCopy>;

// The indices of the copies in `state`.
std::vector<size_t> copiesIn(const Copies& copies, CopyState state) {
    std::vector<size_t> found;
    for (size_t i = 0; i < copies.size(); ++i)
        if (copies[i].state == state) found.push_back(i);
    return found;
}

// The value most of `values` hold; a tie goes to the one met first.
template <typename T, typename Same = std::equal_to<T>>
size_t majorityIndex(const std::vector<T>& values, Same same = {}) {
    size_t best = 0, bestCount = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t count = static_cast<size_t>(
            std::count_if(values.begin(), values.end(), [&](const T& value) { return same(value, values[i]); }));
        if (count > bestCount) {
            best = i;
            bestCount = count;
        }
    }
    return best;
}

using Data = const std::vector<uint8_t>*;
bool sameData(Data a, Data b) { return *a == *b; }

void settleMark(const Copies& copies, MergedSector& merged) {
    std::vector<bool> marks;
    for (const SectorCopy& copy : copies)
        if (copy.state != CopyState::NoData) marks.push_back(copy.deleted);
    if (marks.empty()) return;
    merged.deleted = marks[majorityIndex(marks)];
    merged.markConflict = std::find(marks.begin(), marks.end(), !merged.deleted) != marks.end();
}

// The chosen variant first, then the others as they are first met.
void listVariants(const Copies& copies, const std::vector<size_t>& good, const std::vector<Data>& datas,
                  size_t chosen, MergedSector& merged) {
    std::vector<Data> seen{datas[chosen]};
    merged.variants.push_back({dataDigest(*datas[chosen]), {}});
    for (size_t k = 0; k < good.size(); ++k) {
        auto at = std::find_if(seen.begin(), seen.end(), [&](Data data) { return sameData(data, datas[k]); });
        if (at == seen.end()) {
            seen.push_back(datas[k]);
            merged.variants.push_back({dataDigest(copies[good[k]].data), {}});
            at = seen.end() - 1;
        }
        merged.variants[static_cast<size_t>(at - seen.begin())].copies.push_back(good[k]);
    }
}

void settleGood(const Copies& copies, const std::vector<size_t>& good, MergedSector& merged) {
    std::vector<Data> datas;
    for (size_t i : good) datas.push_back(&copies[i].data);
    const size_t chosen = majorityIndex(datas, sameData);
    merged.data = *datas[chosen];
    merged.source = copies[good[chosen]].input;
    const bool agreed = std::all_of(datas.begin(), datas.end(), [&](Data data) { return sameData(data, datas[0]); });
    if (agreed) {
        merged.choice = Choice::Agreed;
        merged.why = "the good copies agree";
        return;
    }
    merged.choice = Choice::Conflict;
    merged.why = "good copies differ: the data most of them hold";
    listVariants(copies, good, datas, chosen, merged);
}

// Byte by byte, the value most of the rows hold at each column.
std::vector<uint8_t> byteMajority(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> voted(rows.front().size());
    std::vector<uint8_t> column(rows.size());
    for (size_t at = 0; at < voted.size(); ++at) {
        for (size_t row = 0; row < rows.size(); ++row) column[row] = at < rows[row].size() ? rows[row][at] : 0;
        voted[at] = column[majorityIndex(column)];
    }
    return voted;
}

std::vector<size_t> differingOffsets(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<size_t> offsets;
    for (size_t at = 0; at < rows.front().size(); ++at)
        for (const auto& row : rows)
            if (at >= row.size() || row[at] != rows.front()[at]) {
                offsets.push_back(at);
                break;
            }
    return offsets;
}

// The bad copies that carry their recorded CRC, voted with it; true when the vote checks.
bool voteChecks(const Copies& copies, const std::vector<size_t>& bad, bool doubleDensity, MergedSector& merged) {
    std::vector<std::vector<uint8_t>> rows;
    for (size_t i : bad) {
        if (!copies[i].crc) continue;
        std::vector<uint8_t> row = copies[i].data;
        row.insert(row.end(), copies[i].crc->begin(), copies[i].crc->end());
        rows.push_back(std::move(row));
    }
    // One copy is no vote: it read back bad.
    if (rows.size() < 2) return false;
    std::vector<uint8_t> voted = byteMajority(rows);
    const uint16_t recorded = static_cast<uint16_t>(voted[voted.size() - 2] << 8 | voted.back());
    voted.resize(voted.size() - media::CRC_SIZE);
    const uint16_t crc = media::dataFieldCrc(doubleDensity ? media::Recording::MFM : media::Recording::FM,
                                             merged.deleted ? media::DataMark::Deleted : media::DataMark::Normal,
                                             voted.data(), voted.size());
    if (crc != recorded) return false;
    merged.data = std::move(voted);
    return true;
}

void settleBad(const Copies& copies, const std::vector<size_t>& bad, bool doubleDensity, MergedSector& merged) {
    std::vector<std::vector<uint8_t>> rows;
    for (size_t i : bad) rows.push_back(copies[i].data);
    merged.source = copies[bad.front()].input;
    merged.unstableOffsets = differingOffsets(rows);
    if (voteChecks(copies, bad, doubleDensity, merged)) {
        merged.choice = Choice::RecoveredByVote;
        merged.why = "no good copy: the byte-by-byte vote of the bad copies checks against the recorded CRC";
        return;
    }
    merged.choice = Choice::StillBad;
    merged.crcError = true;
    merged.data = byteMajority(rows);
    merged.why = rows.size() == 1 ? "no good copy: the one bad copy, with its CRC error"
                                  : "no good copy: the byte-by-byte majority of the bad copies, with its CRC error";
}

size_t inputsWithData(const Copies& copies) {
    std::vector<size_t> inputs;
    for (const SectorCopy& copy : copies)
        if (copy.state != CopyState::NoData && std::find(inputs.begin(), inputs.end(), copy.input) == inputs.end())
            inputs.push_back(copy.input);
    return inputs.size();
}

// The read with the most sectors gives the order (the earliest input of those).
const SideRead& orderingRead(const GatheredSide& side) {
    const SideRead* best = &side.reads.front();
    for (const SideRead& read : side.reads)
        if (read.order.size() > best->order.size()) best = &read;
    return *best;
}

// The ordering read's sectors, then each other read's missing ones after
// the sector they follow there.
std::vector<uint8_t> sideOrder(const GatheredSide& side, const SideRead& first) {
    std::vector<uint8_t> order = first.order;
    for (const SideRead& read : side.reads) {
        auto after = order.begin();
        for (uint8_t record : read.order) {
            auto at = std::find(order.begin(), order.end(), record);
            if (at == order.end()) at = order.insert(after, record);
            after = at + 1;
        }
    }
    return order;
}

MergedSide mergeSide(const GatheredSide& side) {
    MergedSide merged;
    merged.track = side.track;
    merged.side = side.side;
    const SideRead& first = orderingRead(side);
    merged.doubleDensity = first.doubleDensity;
    merged.orderFrom = first.input;
    for (const SideRead& read : side.reads)
        if (read.doubleDensity != first.doubleDensity) merged.otherDensity.push_back(read.input);
    for (uint8_t record : sideOrder(side, first)) {
        MergedSector sector = mergeSector(*side.find(record), merged.doubleDensity);
        const bool room = merged.sectors.size() < TRACK_SLOT_COUNT;
        if (sector.choice != Choice::NoData && !room) sector.why = "no room: a side holds 18 sectors";
        if (sector.choice == Choice::NoData || !room) merged.leftOut.push_back(std::move(sector));
        else merged.sectors.push_back(std::move(sector));
    }
    return merged;
}

std::string hexOffset(size_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02zX", offset);
    return text;
}

}  // namespace

const char* choiceName(Choice choice) {
    switch (choice) {
        case Choice::Agreed: return "agreed";
        case Choice::Conflict: return "conflict";
        case Choice::RecoveredByVote: return "recovered_by_vote";
        case Choice::StillBad: return "still_bad";
        case Choice::NoData: return "no_data";
    }
    return "";
}

MergedSector mergeSector(const GatheredSector& gathered, bool doubleDensity) {
    MergedSector merged;
    merged.key = gathered.key;
    merged.gathered = &gathered;
    const Copies& copies = gathered.copies;
    merged.inputsHolding = inputsWithData(copies);
    settleMark(copies, merged);
    const std::vector<size_t> good = copiesIn(copies, CopyState::Good);
    const std::vector<size_t> bad = copiesIn(copies, CopyState::CrcError);
    if (!good.empty()) {
        settleGood(copies, good, merged);
        merged.goodInEveryCopy = good.size() == copies.size() && merged.choice == Choice::Agreed;
    } else if (!bad.empty()) {
        settleBad(copies, bad, doubleDensity, merged);
    } else {
        merged.choice = Choice::NoData;
        merged.why = "no copy has data";
    }
    return merged;
}

MergeResult mergeGathering(const Gathering& gathering) {
    MergeResult result;
    result.fromInput.assign(gathering.inputs.size(), 0);
    for (const GatheredSide& side : gathering.sides) {
        if (side.sectors.empty()) continue;
        result.sides.push_back(mergeSide(side));
        for (const MergedSector& sector : result.sides.back().sectors) ++result.fromInput[sector.source];
    }
    return result;
}

std::vector<uint8_t> virtualDiskOf(const MergeResult& result) {
    SectorTable table;
    clearSectorTable(table);
    std::vector<uint8_t> file(SECTOR_TABLE_SIZE);
    uint16_t index = 0;
    for (const MergedSide& side : result.sides)
        for (const MergedSector& sector : side.sectors) {
            SectorEntry& entry = table.entries[index];
            entry.track = side.track;
            entry.sector = sector.key.record;
            entry.flags = static_cast<uint8_t>((side.doubleDensity ? FLAG_DOUBLE_DENSITY : 0) |
                                               (side.side ? FLAG_SIDE : 0) | (sector.deleted ? FLAG_DELETED : 0) |
                                               (sector.crcError ? FLAG_CRC_ERROR : 0));
            ++index;
            file.resize(dataBlockOffset(index), 0);
            std::copy_n(sector.data.begin(), std::min<size_t>(sector.data.size(), SECTOR_SIZE),
                        file.begin() + dataBlockOffset(static_cast<uint16_t>(index - 1)));
        }
    std::copy_n(tableBytes(table), SECTOR_TABLE_SIZE, file.begin());
    return file;
}

std::string offsetRanges(const std::vector<size_t>& offsets) {
    std::string text;
    for (size_t i = 0; i < offsets.size();) {
        size_t last = i;
        while (last + 1 < offsets.size() && offsets[last + 1] == offsets[last] + 1) ++last;
        if (!text.empty()) text += ' ';
        text += hexOffset(offsets[i]);
        if (last > i) text += "-" + hexOffset(offsets[last]);
        i = last + 1;
    }
    return text;
}

}  // namespace vdtool
