#include "demo/side_compare.h"

#include <algorithm>
#include <cstdio>

namespace sidecmp {
namespace {

using fixture::dsk::FLAG_CRC_ERROR;
using fixture::dsk::FLAG_DELETED_ANY;
using fixture::dsk::FLAG_DOUBLE_DENSITY;
using fixture::dsk::FLAG_SIDE;
using fixture::dsk::SECTOR_SIZE;

bool dataUnknown(const Entry& entry, const Rules& rules) {
    return std::find(rules.dataUnknown.begin(), rules.dataUnknown.end(),
                     std::make_tuple(entry.track, headOf(entry), entry.sector)) !=
           rules.dataUnknown.end();
}

// FNV-1a: a short fingerprint of a sector's data for the listing.
uint32_t fingerprint(const std::vector<uint8_t>& data) {
    uint32_t hash = 2166136261u;
    for (uint8_t b : data) hash = (hash ^ b) * 16777619u;
    return hash;
}

std::string entryText(const Entry* entry) {
    if (!entry) return "-";
    char text[80];
    std::snprintf(text, sizeof text, "S%03u %s %-7s %-3s %08X%s", entry->sector,
                  (entry->flags & FLAG_DOUBLE_DENSITY) ? "MFM" : "FM ",
                  (entry->flags & FLAG_DELETED_ANY) ? "deleted" : "",
                  (entry->flags & FLAG_CRC_ERROR) ? "CRC" : "", fingerprint(entry->data),
                  entry->data.size() == SECTOR_SIZE ? "" : " (short)");
    return text;
}

std::string sideName(const SideKey& key) {
    char text[32];
    std::snprintf(text, sizeof text, "track %u, head %u", key.first, key.second);
    return text;
}

}  // namespace

uint8_t headOf(const Entry& entry) { return (entry.flags & FLAG_SIDE) ? 1 : 0; }

Sides sidesOf(const VirtualDisk& disk) {
    Sides sides;
    for (const Entry& entry : disk.entries) sides[{entry.track, headOf(entry)}].push_back(entry);
    return sides;
}

std::vector<SideKey> sideOrder(const VirtualDisk& disk) {
    std::vector<SideKey> order;
    for (const auto& [key, entries] : sidesOf(disk)) order.push_back(key);
    return order;
}

bool sameEntry(const Entry& a, const Entry& b, const Rules& rules) {
    const uint8_t mask = rules.ignoreCrcFlag ? static_cast<uint8_t>(~FLAG_CRC_ERROR) : 0xFF;
    if (a.track != b.track || a.sector != b.sector || (a.flags & mask) != (b.flags & mask))
        return false;
    if (dataUnknown(a, rules)) return a.data.size() == b.data.size();
    return a.data == b.data;
}

int matchingRotation(const std::vector<Entry>& left, const std::vector<Entry>& right,
                     const Rules& rules) {
    if (left.size() != right.size()) return -1;
    const size_t n = left.size();
    for (size_t shift = 0; shift < std::max<size_t>(n, 1); ++shift) {
        bool all = true;
        for (size_t i = 0; i < n && all; ++i)
            all = sameEntry(left[i], right[(i + shift) % n], rules);
        if (all) return static_cast<int>(shift);
    }
    return -1;
}

bool sameSide(const std::vector<Entry>& left, const std::vector<Entry>& right,
              const Rules& rules) {
    return matchingRotation(left, right, rules) >= 0;
}

std::string difference(const VirtualDisk& left, const VirtualDisk& right, const Rules& rules) {
    const Sides a = sidesOf(left), b = sidesOf(right);
    for (const auto& [key, entries] : a) {
        auto other = b.find(key);
        if (other == b.end()) return sideName(key) + " is missing on the right";
        if (!sameSide(entries, other->second, rules)) return sideName(key) + " differs";
    }
    for (const auto& [key, entries] : b)
        if (!a.count(key)) return sideName(key) + " is extra on the right";
    return "";
}

std::string sideBySide(const VirtualDisk& left, const VirtualDisk& right, const Rules& rules,
                       bool& same) {
    same = true;
    Sides a = sidesOf(left), b = sidesOf(right);
    std::vector<SideKey> keys;
    for (const auto& [key, entries] : a) keys.push_back(key);
    for (const auto& [key, entries] : b)
        if (!a.count(key)) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    std::string text;
    for (const SideKey& key : keys) {
        std::vector<Entry>& l = a[key];
        std::vector<Entry> r = b[key];
        // Turn the right side so that it starts where the left one does.
        int shift = matchingRotation(l, r, rules);
        if (shift < 0 && !l.empty()) {
            auto start = std::find_if(r.begin(), r.end(),
                                      [&](const Entry& e) { return e.sector == l[0].sector; });
            shift = start == r.end() ? 0 : static_cast<int>(start - r.begin());
        }
        if (shift > 0) std::rotate(r.begin(), r.begin() + shift, r.end());
        text += sideName(key) + "\n";
        for (size_t i = 0; i < std::max(l.size(), r.size()); ++i) {
            const Entry* x = i < l.size() ? &l[i] : nullptr;
            const Entry* y = i < r.size() ? &r[i] : nullptr;
            const bool equal = x && y && sameEntry(*x, *y, rules);
            same = same && equal;
            char line[200];
            // '~': alike but for the CRC-error flag, which a rewrite clears.
            const char mark = !equal ? '*' : (x->flags != y->flags ? '~' : ' ');
            std::snprintf(line, sizeof line, "%c  %-36s %s\n", mark,
                          entryText(x).c_str(), entryText(y).c_str());
            text += line;
        }
    }
    return text;
}

std::string wholeSidesOnly(const VirtualDisk& disk, const VirtualDisk& expected,
                           const Rules& rules, size_t& count) {
    count = 0;
    for (const Entry& entry : disk.entries)
        if (entry.data.size() != SECTOR_SIZE) return "an entry's data block is cut short";
    // Entries must fill the table from entry 0 without gaps.
    for (size_t i = 0; i < disk.entries.size(); ++i)
        if (disk.entries[i].index != i) return "the table has a gap before an entry";
    const std::vector<SideKey> want = sideOrder(expected);
    const Sides got = sidesOf(disk), full = sidesOf(expected);
    for (const auto& [key, entries] : got) {
        auto place = std::find(want.begin(), want.end(), key);
        if (place == want.end()) return sideName(key) + " should not be there";
        if (static_cast<size_t>(place - want.begin()) >= got.size())
            return sideName(key) + " is named while an earlier side is not";
        if (!sameSide(full.at(key), entries, rules)) return sideName(key) + " is not whole";
    }
    count = got.size();
    return "";
}

}  // namespace sidecmp
