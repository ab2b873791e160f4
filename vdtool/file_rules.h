// What vdtool asks of every file it names before a run touches any: that it
// is a regular file (or none yet), that no two of its files are one, that an
// output's name says the kind it is written in, and that a virtual disk is
// no larger than the largest one.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "image/virtual_disk.h"

namespace vdtool {

// The largest valid virtual disk, every entry used, and a slack of 64 KiB
// for what a foreign tool may have appended: 'check' still reports that as
// data after the last block, and nothing larger is read into memory.
constexpr size_t VIRTUAL_DISK_SLACK = size_t{64} << 10;
constexpr size_t MAX_VIRTUAL_DISK_BYTES =
    SECTOR_TABLE_SIZE + size_t{SECTOR_ENTRY_COUNT} * SECTOR_SIZE + VIRTUAL_DISK_SLACK;

// A file of the run with what it is to the run ("the capture", "the report").
struct NamedFile {
    std::string role;
    std::string path;
    bool written = true;  // false for a file the run only reads, which another read may share
};

// False with one line when a file that exists is a folder, device, FIFO or
// socket: found by its name alone, so that nothing waits on it.
bool refuseSpecialFiles(const std::vector<NamedFile>& files, std::string& errorLine);

// False with one line when two of the files, one of them written, are one: the same inode (through
// a link or another spelling), or, for a file not made yet, the same path
// once made absolute, letter case aside (a case-blind file system would make them one).
bool refuseSameFiles(const std::vector<NamedFile>& files, std::string& errorLine);

// `path` ends in `extension` (".imd"), letter case aside.
bool hasExtension(const std::string& path, const char* extension);

}  // namespace vdtool
