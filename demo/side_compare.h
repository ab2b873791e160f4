// Virtual disks compared side by side, track side by track side, as a user
// would judge a copy: the same sectors with the same marks and data in the
// same cyclic order around each track. Where a reader began its list on a
// side depends on where the head happened to be, so a rotation is no difference.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/fixture/fixture.h"

namespace sidecmp {

using fixture::dsk::Entry;
using fixture::dsk::VirtualDisk;

// (track byte, head) of a side; entries keep their table order within it.
using SideKey = std::pair<uint8_t, uint8_t>;
using Sides = std::map<SideKey, std::vector<Entry>>;

// The head an entry's side flag names: 0 or 1.
uint8_t headOf(const Entry& entry);

Sides sidesOf(const VirtualDisk& disk);

// The order in which a reader meets the sides: by track, head 0 before head 1.
std::vector<SideKey> sideOrder(const VirtualDisk& disk);

struct Rules {
    // The CRC-error flag is left out of the comparison (a sector written anew
    // has lost it); it is still shown.
    bool ignoreCrcFlag = false;
    // Entries whose data are not compared (a sector whose data a reader
    // could not find keeps whatever its buffer held), by (track, head, sector).
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> dataUnknown;
};

bool sameEntry(const Entry& a, const Entry& b, const Rules& rules);

// The rotation of `right` that matches `left` entry for entry, or -1.
int matchingRotation(const std::vector<Entry>& left, const std::vector<Entry>& right,
                     const Rules& rules);

// Both sides equal as cyclic sequences.
bool sameSide(const std::vector<Entry>& left, const std::vector<Entry>& right,
              const Rules& rules);

// Empty when every side of `left` is in `right` and the other way round, each
// equal up to rotation; else the first difference, in words.
std::string difference(const VirtualDisk& left, const VirtualDisk& right, const Rules& rules);

// A listing: one line per sector, the two disks side by side, each side of
// `right` turned to line up with `left`; differing lines marked with '*'.
std::string sideBySide(const VirtualDisk& left, const VirtualDisk& right, const Rules& rules,
                       bool& same);

// The table names only whole sides: every entry has its full data block and
// the sides named are exactly the first `count` sides of `expected`, each
// complete. Empty when so, else what is wrong.
std::string wholeSidesOnly(const VirtualDisk& disk, const VirtualDisk& expected,
                           const Rules& rules, size_t& count);

}  // namespace sidecmp
