// Builds virtual disk files for the tests: a table of entries and one
// recognisable data block per entry.
#pragma once

#include <stdint.h>

#include <vector>

#include "image/virtual_disk.h"

namespace fake {

// One entry of the table: the track and sector number of its ID field, its flags.
struct Entry {
    uint8_t track, sector, flags;
};

// Distinct bytes for the data block of every entry index.
inline uint8_t blockByte(uint16_t index, uint16_t i) {
    return static_cast<uint8_t>(index * 37 + i * 3 + 1);
}

inline std::vector<uint8_t> blockOf(uint16_t index) {
    std::vector<uint8_t> block(SECTOR_SIZE);
    for (uint16_t i = 0; i < SECTOR_SIZE; ++i) block[i] = blockByte(index, i);
    return block;
}

inline std::vector<uint8_t> buildVirtualDisk(const std::vector<Entry>& entries,
                                             uint8_t trailing = FREE_ENTRY_BYTE) {
    std::vector<uint8_t> file(SECTOR_TABLE_SIZE, FREE_ENTRY_BYTE);
    file[SECTOR_TABLE_SIZE - 1] = trailing;
    for (uint16_t index = 0; index < entries.size(); ++index) {
        file[entryOffset(index)] = entries[index].track;
        file[entryOffset(index) + 1] = entries[index].sector;
        file[entryOffset(index) + 2] = entries[index].flags;
        const std::vector<uint8_t> block = blockOf(index);
        file.insert(file.end(), block.begin(), block.end());
    }
    return file;
}

}  // namespace fake
